// Produces reports of 20 and 200 photos with the PDF writer in headless
// chromium and prints the time per photo and the peak memory while writing.
// The writer holds one decoded photo and one canvas at a time, so the peaks
// should stay flat as the photo count grows. Prints figures; never fails on them.
//   node bench/pdf.mjs [counts…]      (build the page first: node tools/build-page.mjs)
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { openApp, outputDir } from '../tests/browser/harness.mjs';

const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!counts.length) counts.push(20, 200);
const dir = join(outputDir, 'bench-pdf');
mkdirSync(dir, { recursive: true });

// Two camera-sized photos with some structure, so that JPEG encoding has work to do.
const photos = [
  ['a.jpg', ['-size', '4000x3000', 'gradient:#204080-#e0c080', '-fill', '#c03020', '-draw', 'circle 2000,1500 2600,2100',
    '-fill', '#20a040', '-draw', 'rectangle 300,300 1400,2200', '-quality', '90']],
  ['b.jpg', ['-size', '3000x4000', 'gradient:#e0e0e0-#303030', '-fill', '#2050c0', '-draw', 'ellipse 1500,2000 900,600 0,360',
    '-quality', '90']],
].map(([name, args]) => {
  execFileSync('convert', [...args, join(dir, name)]);
  return readFileSync(join(dir, name)).toString('base64');
});

// Resident memory of the chromium processes started by this one: the largest
// renderer, and all of them together.
function rss(root) {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch { /* gone */ }
  }
  const out = { renderer: 0, total: 0 };
  const walk = (pid) => {
    try {
      const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (/chrom/i.test(cmd)) out.total += kb * 1024;
      if (cmd.includes('--type=renderer')) out.renderer = Math.max(out.renderer, kb * 1024);
    } catch { /* gone */ }
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

const MiB = (n) => (n / 1048576).toFixed(1).padStart(7) + ' MiB';

const app = await openApp();
const cdp = await app.context.newCDPSession(app.page);
await cdp.send('Performance.enable');
const results = [];

for (const n of counts) {
  await cdp.send('HeapProfiler.collectGarbage');
  const peak = { heap: 0, renderer: 0, total: 0 };
  const sample = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    peak.heap = Math.max(peak.heap, metrics.find((m) => m.name === 'JSHeapUsedSize').value);
    const now = rss(process.pid);
    peak.renderer = Math.max(peak.renderer, now.renderer);
    peak.total = Math.max(peak.total, now.total);
  };
  await sample();
  const base = { ...peak };
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      await sample().catch(() => {});
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  const { ms, bytes } = await app.page.evaluate(async ([n, photos]) => {
    const { createPDF } = await import('/pdf.js');
    const sources = photos.map((b64) => new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/jpeg' }));
    const marks = [
      { type: 'rect', color: 'red', x1: 0.1, y1: 0.1, x2: 0.4, y2: 0.5 },
      { type: 'ellipse', color: 'yellow', x1: 0.5, y1: 0.2, x2: 0.9, y2: 0.6 },
      { type: 'arrow', color: 'red', x1: 0.2, y1: 0.9, x2: 0.6, y2: 0.6 },
    ];
    // Each photo its own Blob object over shared bytes, as a report holds them.
    const list = Array.from({ length: n }, (_, i) => ({
      blob: sources[i % sources.length].slice(0, undefined, 'image/jpeg'),
      caption: `Foto ${i + 1}: Mängel an der Fassade, Nordseite`, date: '2026-12-14', marks,
    }));
    let bytes = 0;
    const start = performance.now();
    await createPDF({ project: 'Messung', perPage: 4, quality: 'standard', photos: list }, async (piece) => {
      bytes += piece.byteLength;
    });
    return { ms: performance.now() - start, bytes };
  }, [n, photos]);
  sampling = false;
  await sampler;
  results.push({ n, ms, bytes, peak, base });
  console.log(`${String(n).padStart(4)} photos: ${(ms / n).toFixed(1).padStart(7)} ms/photo, ${MiB(bytes)} PDF; ` +
    `peak JS heap ${MiB(peak.heap)} (start ${MiB(base.heap)}), renderer RSS ${MiB(peak.renderer)}, all processes ${MiB(peak.total)}`);
}
if (results.length > 1) {
  const [a, b] = [results[0], results.at(-1)];
  console.log(`peak growth from ${a.n} to ${b.n} photos: JS heap ${MiB(b.peak.heap - a.peak.heap)}, ` +
    `renderer RSS ${MiB(b.peak.renderer - a.peak.renderer)}, all processes ${MiB(b.peak.total - a.peak.total)}`);
}
await app.close();
