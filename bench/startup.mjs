// Time from start to a drawn window: the real program (build/host/bildkartothek)
// beside a bare WebKitGTK window showing a trivial page with the engine's
// painting set as the program sets it (bench_bare_window),
// started in turn, repeatedly, on a private Xvfb and timed by bench_startup_probe,
// which polls the screen every 20 ms. "mapped" is the first frame that is not
// the empty screen, "drawn" the first with the page's text on it. One start of
// each is a warm-up and not counted; the profile stays, as it does for a user.
// Prints figures; fails on none.
//   node bench/startup.mjs [--quick] [--runs=N]
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { buildDir, printTable, quick } from './lib/tools.mjs';

const run = promisify(execFile);
const runs = Number(process.argv.find((a) => a.startsWith('--runs='))?.split('=')[1] ?? (quick ? 3 : 10));
const probe = join(buildDir, 'host', 'bench_startup_probe');
const programs = [
  ['BildKartothek', join(buildDir, 'host', 'bildkartothek')],
  ['bare WebKitGTK window', join(buildDir, 'host', 'bench_bare_window')],
];

// A line of a child's output that says it is ready.
function firstLine(stream) {
  return new Promise((ok, fail) => {
    let text = '';
    stream.on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(text.split('\n')[0].trim());
    });
    stream.on('end', () => fail(new Error('ended before it was ready')));
  });
}

async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = ':' + await firstLine(xvfb.stdio[3]);
  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const bus = await firstLine(dbus.stdout);
  const stop = async () => {
    for (const child of [dbus, xvfb]) {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((ok) => child.once('exit', ok));
        child.kill('SIGTERM');
        await gone;
      }
    }
  };
  return { env: { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' }, stop };
}

function profile(home) {
  const dirs = { HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: join(home, '.runtime') };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dirs;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

const rows = [];
const missing = [probe, ...programs.map(([, p]) => p)].filter((p) => !existsSync(p));
if (missing.length) {
  console.log(`start-up: not measured: missing ${missing.join(', ')} (cmake --build build --target bildkartothek bench_bare_window bench_startup_probe)`);
  process.exitCode = 1;
} else {
  const display = await startDisplay();
  // The programs start in turn, so that a change of load on the machine
  // falls on both alike; each keeps its own profile between its starts.
  const state = programs.map(([name, program]) => {
    const home = mkdtempSync(join(tmpdir(), 'bk-bench-start-'));
    const env = { ...process.env, ...display.env, ...profile(home) };
    delete env.WAYLAND_DISPLAY;
    return { name, program, home, env, mapped: [], drawn: [], failure: '' };
  });
  try {
    for (let i = 0; i <= runs; i++) {
      for (const p of state) {
        if (p.failure) continue;
        try {
          const { stdout } = await run(probe, ['20000', p.program], { env: p.env });
          const m = /mapped (-?\d+) drawn (-?\d+)/.exec(stdout);
          if (!m || Number(m[2]) < 0) p.failure = `kein gezeichnetes Fenster nach 20 s (${stdout.trim()})`;
          else if (i > 0) { p.mapped.push(Number(m[1])); p.drawn.push(Number(m[2])); }
        } catch (error) {
          p.failure = String(error.message ?? error).split('\n')[0];
        }
      }
    }
  } finally {
    await display.stop();
    for (const p of state) rmSync(p.home, { recursive: true, force: true });
  }
  const bare = state.at(-1);
  for (const p of state) {
    if (p.failure) process.exitCode = 1;
    const ratio = (f) => (p.failure || bare.failure ? '-' : `${(f(p.drawn) / f(bare.drawn)).toFixed(2)}×`);
    const least = (xs) => Math.min(...xs);
    rows.push(p.failure ? [p.name, '-', '-', '-', '-', '-', '-', '-', `nicht gemessen: ${p.failure}`]
      : [p.name, p.drawn.length, median(p.mapped), median(p.drawn), least(p.drawn), Math.max(...p.drawn),
        ratio(least), ratio(median), '']);
  }
  printTable('Start to a drawn window under Xvfb (ms from the start of the process; screen polled every 20 ms; ' +
    'the two programs started in turn)',
    ['program', 'runs', 'mapped median', 'drawn median', 'drawn min', 'drawn max', '÷ bare, min', '÷ bare, median', ''],
    rows);
}
