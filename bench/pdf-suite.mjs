// The PDF of 20, 100 and 500 photos of 12 megapixels at the three qualities:
// seconds per photo and peak memory of the page's content process, beside
//   (a) the same decode, scale and JPEG encode in the same engine without the
//       PDF writer (the engine's own upright decode, one canvas, toBlob), and
//   (b) ImageMagick scaling and encoding the same photos to the same edge and
//       quality (mogrify, one photo at a time), wrapped one per page in a PDF.
// Engines: headless chromium, and the real WebKitGTK window when it can start.
// Prints figures; fails on none.
//   node bench/pdf-suite.mjs [--quick] [--no-window] [--counts=20,100] [--qualities=compact,high] [--reps=3]
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { photos } from './lib/photos.mjs';
import { chromium, webkitWindow, windowMissing } from './lib/engines.mjs';
import { writeJpegPdf } from './lib/jpeg-pdf.mjs';
import { cacheDir, imageMagick, mib, printTable, quick, sampleRss, secs } from './lib/tools.mjs';

const option = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1].split(',');
const counts = (option('counts') ?? (quick ? ['20'] : ['20', '100', '500'])).map(Number);
// The writer's own levels; read in the page should the module ever need one to load.
async function levels() {
  try {
    return (await import('../src/pdf.js')).qualityLevels;
  } catch {
    const engine = await chromium();
    try {
      return await engine.run(async () => (await import(new URL('pdf.js', document.baseURI).href)).qualityLevels);
    } finally {
      await engine.close();
    }
  }
}
const qualityLevels = await levels();
const qualities = option('qualities') ?? (quick ? ['standard'] : Object.keys(qualityLevels));
const INPUT = 'bench-files';

// Page side: the report writer on the picked files, with a caption, a date and
// three marks on each photo; the bytes are counted and dropped.
async function writer({ input, quality }) {
  const { createPDF } = await import(new URL('pdf.js', document.baseURI).href);
  const marks = [
    { type: 'rect', color: 'red', x1: 0.1, y1: 0.1, x2: 0.4, y2: 0.5 },
    { type: 'ellipse', color: 'yellow', x1: 0.5, y1: 0.2, x2: 0.9, y2: 0.6 },
    { type: 'arrow', color: 'red', x1: 0.2, y1: 0.9, x2: 0.6, y2: 0.6 },
  ];
  const list = [...document.getElementById(input).files].map((blob, i) => ({
    blob, marks, caption: `Foto ${i + 1}: Riss im Putz an der Nordfassade, Achse C`, date: '2026-12-14',
  }));
  let bytes = 0;
  const start = performance.now();
  await createPDF({ project: 'Messung', location: 'Baustelle Nord', date: '2026-12-14', author: 'Prüfer',
    perPage: 2, quality, photos: list }, async (piece) => { bytes += piece.byteLength; });
  return { ms: performance.now() - start, bytes };
}

// Page side: only the picture work, as the engine does it unaided.
async function canvasOnly({ input, edge, jpeg }) {
  let bytes = 0;
  const start = performance.now();
  for (const file of document.getElementById(input).files) {
    const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
    const ratio = Math.min(1, edge / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * ratio));
    canvas.height = Math.max(1, Math.round(bitmap.height * ratio));
    const ctx = canvas.getContext('2d', { alpha: false });
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/jpeg', jpeg));
    bytes += (await blob.arrayBuffer()).byteLength;
    canvas.width = 0;
    canvas.height = 0;
  }
  return { ms: performance.now() - start, bytes };
}

async function inPage(open, method, files, arg) {
  const engine = await open();
  try {
    await engine.addInput(INPUT);
    await engine.setFiles(INPUT, files);
    const memory = engine.memory();
    const idle = memory.stop();
    const sampler = engine.memory();
    const { ms, bytes } = await engine.run(method, { input: INPUT, ...arg });
    return { ms, bytes, idle: idle.largest, peak: sampler.stop().largest };
  } finally {
    await engine.close();
  }
}

async function withImageMagick(files, { edge, jpeg }) {
  const magick = imageMagick();
  if (!magick) throw new Error('ImageMagick fehlt');
  const out = join(cacheDir, 'magick-out');
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  // mogrify is convert's one-photo-at-a-time form; `magick mogrify` where there is `magick`.
  const [program, first] = magick.endsWith('magick') ? [magick, ['mogrify']] : [magick.replace(/convert[^/]*$/, 'mogrify'), []];
  const start = performance.now();
  const child = spawn(program, [...first, '-path', out, '-format', 'jpg', '-auto-orient', '-strip',
    '-resize', `${edge}x${edge}>`, '-quality', String(Math.round(jpeg * 100)), ...files], { stdio: ['ignore', 'ignore', 'pipe'] });
  const memory = sampleRss(child.pid);
  let errors = '';
  child.stderr.on('data', (d) => { errors += d; });
  const code = await new Promise((done) => child.on('close', done));
  const peak = memory.stop().largest;
  if (code !== 0) throw new Error(`mogrify: ${errors.trim() || `status ${code}`}`);
  const pdf = join(out, 'bericht.pdf');
  const scaled = readdirSync(out).filter((f) => f.endsWith('.jpg')).sort().map((f) => join(out, f));
  const bytes = writeJpegPdf(scaled, pdf);
  const ms = performance.now() - start;
  rmSync(out, { recursive: true, force: true });
  return { ms, bytes, idle: 0, peak };
}

const engines = [['chromium', chromium]];
const missing = process.argv.includes('--no-window') ? 'abgeschaltet (--no-window)' : windowMissing();
if (missing) console.log(`WebKitGTK window: not measured: ${missing}`);
else engines.push(['WebKitGTK window', webkitWindow]);

const { paths, bytes: photoBytes } = await photos(Math.max(...counts), (t) => console.log(t)).catch((error) => {
  console.log(`not measured: no test photos: ${error.message}`);
  process.exit(1);
});
console.log(`photos: ${paths.length} JPEGs of 4000 × 3000, ${(photoBytes / paths.length / 1048576).toFixed(1)} MiB each on average; ` +
  `PDF writer at 2 photos per page with captions and 3 marks per photo; peak = largest RSS of the page's content process, sampled every 50 ms`);

// Each case's methods run in turn, repetition after repetition, so that a
// change of load on the machine falls on all of them alike.
const reps = Number(option('reps')?.[0] ?? 3);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const rows = [];
const attempt = async (fn) => { try { return await fn(); } catch (error) { return { error: String(error.message ?? error).split('\n')[0] }; } };

for (const n of counts) {
  const files = paths.slice(0, n);
  for (const quality of qualities) {
    const level = qualityLevels[quality];
    const methods = [];
    for (const [name, open] of engines) {
      methods.push([name, 'PDF writer', () => inPage(open, writer, files, { quality })]);
      methods.push([name, 'decode+scale+JPEG only', () => inPage(open, canvasOnly, files, level)]);
    }
    methods.push(['ImageMagick', 'mogrify + PDF wrap', () => withImageMagick(files, level)]);
    const results = methods.map(() => []);
    for (let r = 0; r < reps; r++) {
      for (let m = 0; m < methods.length; m++) {
        const result = await attempt(methods[m][2]);
        results[m].push(result);
        const [engine, method] = methods[m];
        console.log(`  ${n} | ${quality} | ${engine} | ${method} | #${r + 1}: ${result.error ? `nicht gemessen: ${result.error}` : `${secs(result.ms)} s`}`);
      }
    }
    const good = results.map((list) => list.filter((r) => !r.error));
    const med = good.map((list) => (list.length ? median(list.map((r) => r.ms)) : NaN));
    for (let m = 0; m < methods.length; m++) {
      const [engine, method] = methods[m];
      const list = good[m];
      if (!list.length) {
        rows.push([n, quality, engine, method, '-', '-', '-', '-', '-', '-', '-', `nicht gemessen: ${results[m][0].error}`]);
        continue;
      }
      const ms = list.map((r) => r.ms);
      // The writer beside the canvas-only work in the same engine.
      const base = method === 'PDF writer' ? med[m + 1] : NaN;
      rows.push([n, quality, engine, method, `${list.length}/${reps}`, secs(Math.min(...ms)), secs(med[m]), secs(med[m] / n, 3),
        Number.isFinite(base) ? `${(med[m] / base).toFixed(2)}×` : '-',
        list[0].idle ? mib(list[0].idle) : '-', mib(Math.max(...list.map((r) => r.peak))), mib(list[0].bytes),
        list.length < reps ? `nicht gemessen: ${results[m].find((r) => r.error).error}` : '']);
    }
  }
}

printTable(`PDF of 12-megapixel photos (${reps} repetitions each, the methods in turn; writer ÷ canvas: median beside median)`,
  ['photos', 'quality', 'engine', 'method', 'runs', 's min', 's median', 's/photo', 'writer ÷ canvas', 'idle MiB', 'peak MiB',
    'output MiB', ''], rows);
