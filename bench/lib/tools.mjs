// What every benchmark shares: where things are, which tools exist, process
// memory from /proc, and the table the figures are printed in.
import { execFileSync } from 'node:child_process';
import { existsSync, openSync, readSync, closeSync, readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = join(root, 'build');
export const cacheDir = join(buildDir, 'bench-cache');
export const quick = process.argv.includes('--quick');

export function which(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

function isScript(path) {
  const fd = openSync(path, 'r');
  try {
    const head = Buffer.alloc(2);
    readSync(fd, head, 0, 2, 0);
    return head.toString() === '#!';
  } catch {
    return true;
  } finally {
    closeSync(fd);
  }
}

// The real ImageMagick: `magick` where it exists, else a `convert` that is a
// program rather than a wrapper script around one (wrappers skew the figures).
export function imageMagick() {
  for (const candidate of [which('magick'), '/usr/bin/convert', which('convert')]) {
    if (candidate && existsSync(candidate) && !isScript(candidate)) return candidate;
  }
  return null;
}

// Resident memory in bytes of pid and its descendants, those whose command
// line matches `match` (all when absent): the largest one and their sum.
export function treeRss(rootPid, match) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const out = { largest: 0, sum: 0, pids: [] };
  const walk = (pid) => {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!match || match.test(cmd)) {
        const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
        out.largest = Math.max(out.largest, kb * 1024);
        out.sum += kb * 1024;
        out.pids.push(pid);
      }
    } catch { /* gone */ }
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(rootPid);
  return out;
}

// Samples treeRss every 50 ms until stopped; stop() gives the peaks.
export function sampleRss(rootPid, match) {
  const peak = { largest: 0, sum: 0 };
  const take = () => {
    const now = treeRss(rootPid, match);
    peak.largest = Math.max(peak.largest, now.largest);
    peak.sum = Math.max(peak.sum, now.sum);
  };
  take();
  const timer = setInterval(take, 50);
  return { stop() { clearInterval(timer); take(); return { ...peak }; } };
}

export const mib = (bytes) => (bytes / 1048576).toFixed(0);
export const secs = (ms, digits = 2) => (ms / 1000).toFixed(digits);

// Prints rows (arrays of cells) under a header, each column as wide as its widest
// cell; figures are right-aligned, a last column of notes only when one has text.
export function printTable(title, header, rows) {
  let cells = [header, ...rows].map((r) => header.map((_, i) => String(r[i] ?? '')));
  if (cells.slice(1).every((r) => r.at(-1) === '')) cells = cells.map((r) => r.slice(0, -1));
  const widths = cells[0].map((_, i) => Math.max(...cells.map((r) => r[i].length)));
  const figure = (c) => /^(-|[+\d.,×%]+)$/.test(c);
  const line = (r) => r.map((c, i) => (figure(c) ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join('  ').trimEnd();
  console.log(`\n${title}`);
  console.log(line(cells[0]));
  console.log(widths.map((w) => '-'.repeat(w)).join('  '));
  for (const r of cells.slice(1)) console.log(line(r));
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The program's three processes: the host, and WebKit's web and network
// processes (its children), by the names the kernel gives them.
const ROLES = { web: 'WebKitWebProces', network: 'WebKitNetworkPr' };
function rolePids(hostPid) {
  const pids = { host: [hostPid], web: [], network: [] };
  let children = [];
  try {
    children = execFileSync('pgrep', ['-P', String(hostPid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch { /* none */ }
  for (const pid of children) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const [role, name] of Object.entries(ROLES)) if (comm === name) pids[role].push(Number(pid));
    } catch { /* gone */ }
  }
  return pids;
}

const rssOf = (pid) => {
  try {
    return 1024 * Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};

// Resident memory of host, web and network process, sampled every stepMs and
// told apart by phase: phase(name) starts one, settle() ends it once the
// processes hold still and records its peak and that steady value.
export function phaseMemory(hostPid, stepMs = 100) {
  let pids = rolePids(hostPid);
  const now = () => Object.fromEntries(Object.entries(pids).map(([role, list]) => [role, list.reduce((s, p) => s + rssOf(p), 0)]));
  const phases = [];
  let current = null;
  let last = now();
  const take = () => {
    last = now();
    if (current) for (const role of Object.keys(last)) current.peak[role] = Math.max(current.peak[role], last[role]);
  };
  const timer = setInterval(take, stepMs);
  return {
    now: () => { take(); return { ...last }; },
    phase(name) {
      pids = rolePids(hostPid);
      take();
      current = { name, peak: { ...last }, steady: null, settledMs: 0 };
      phases.push(current);
      return current;
    },
    // Waits until no process has moved by more than `still` bytes over one
    // second, at most maxMs; the last value is the phase's steady one.
    async settle(maxMs = 5000, still = 8 * 1048576) {
      const start = Date.now();
      let before = this.now();
      for (;;) {
        await new Promise((r) => { setTimeout(r, 1000); });
        const after = this.now();
        const moved = Object.keys(after).some((role) => Math.abs(after[role] - before[role]) > still);
        before = after;
        if (!moved || Date.now() - start >= maxMs) break;
      }
      current.steady = before;
      current.settledMs = Date.now() - start;
      current = null;
    },
    phases,
    stop() { clearInterval(timer); },
  };
}
