// Adding and opening photos of 12 megapixels as a user does, each beside the
// engine's bare work on the same photos:
// - "Fotos hinzufügen": the photos put on the picker's input, from its change
//   event until the busy dialog closes; beside decoding the same files with
//   createImageBitmap and drawing each at preview size with a read-back of
//   that canvas, which is what the program must do at the least. Without the
//   read-back WebKitGTK keeps every decoded frame until the next one, so a
//   decode-only loop measures the engine's memory, not the decoder.
// - "Öffnen": a project file of the same photos opened through the project
//   picker, beside decoding each part straight from the picked file, with the
//   same draw and read-back.
// - Beside both, the whole of what the program must do with each photo: copy
//   it into memory, decode, draw at preview size, read back, encode the
//   preview (see bareWork). This is the fair baseline; the two
//   above leave out the copy and the preview's encoding.
// - The preview steps for each photo (decode, draw at 760 px, encode as the
//   program does: WebP where the engine has the encoder, else JPEG on white),
//   once with createImageBitmap and once with the page's upright decoder,
//   taking turns photo by photo.
// Every method gets a fresh browser or window and the methods take turns,
// repetition after repetition, so that a change of load on a shared machine
// falls on all alike; the table gives min and median, the ratios min over min
// and median over median. Headless chromium, and the real WebKitGTK window
// when it can start. Prints figures; fails (exit status 1) when a measurement
// could not be made, never on a time.
//   node bench/intake.mjs [--quick] [--no-window] [--count=100] [--reps=3]
import { writeFileSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { photos } from './lib/photos.mjs';
import { chromium, webkitWindow, windowMissing } from './lib/engines.mjs';
import { cacheDir, mib, printTable, quick } from './lib/tools.mjs';

const option = (name, fallback) => Number(process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1] ?? fallback);
const n = option('count', quick ? 20 : 100);
const reps = option('reps', quick ? 2 : 3);
const INPUT = 'bench-files';
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

// Page side, before the file is picked: note when the picker reports it and
// when the busy dialog of the task closes.
async function watchTask(picker) {
  const marks = (globalThis.__benchTask = {});
  document.addEventListener('change', (event) => {
    if (event.target.id === picker) marks.start = performance.now();
  }, true);
  document.getElementById('busy').addEventListener('close', () => { marks.end = performance.now(); });
}

async function taskDone() {
  const marks = globalThis.__benchTask;
  while (marks.end === undefined) await new Promise((done) => setTimeout(done, 20));
  return { ms: marks.end - marks.start, tiles: document.getElementById('photos').children.length,
    notice: document.getElementById('notification').hidden ? '' : document.getElementById('message').textContent };
}

// The engine's bare work on each photo: decode it upright and read back a
// drawing of it at preview size. With `whole`, everything the program must do
// with it and nothing more: first copy its bytes into memory (a picked file or
// a project's part is kept as a snapshot) and decode that copy; after the
// read-back (the check for a decode that failed unseen) encode the preview in
// its format: WebP, or JPEG on white once the engine has answered WebP with
// something else. Parts (offset and size in the one picked file) stand for
// the photos of a project file.
async function bareWork({ input, parts, whole }) {
  const files = document.getElementById(input).files;
  const images = parts ? parts.map(([at, size]) => files[0].slice(at, at + size)) : [...files];
  const encode = (canvas, type) => new Promise((done) => canvas.toBlob(done, type, 0.88));
  let webp = true;
  const start = performance.now();
  for (const image of images) {
    const source = whole ? new Blob([await image.arrayBuffer()], { type: 'image/jpeg' }) : image;
    const bitmap = await createImageBitmap(source, { imageOrientation: 'from-image' });
    const scale = Math.min(1, 760 / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    ctx.getImageData(0, 0, canvas.width, canvas.height);
    if (whole) {
      const thumb = webp ? await encode(canvas, 'image/webp') : null;
      webp &&= thumb?.type === 'image/webp';
      if (!webp) {
        ctx.globalCompositeOperation = 'destination-over';
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        await encode(canvas, 'image/jpeg');
      }
    }
    canvas.width = canvas.height = 0;
  }
  return { ms: performance.now() - start };
}

// Each photo from a fresh in-memory Blob, as the intake holds it (the upright
// decoder keeps what it learnt per Blob), decoded, drawn at 760 px and
// encoded in the preview's format: WebP, or JPEG on white once the engine has
// answered WebP with something else.
async function previewsInTurn({ input }) {
  const { displayBitmap } = await import(new URL('image-meta.js', location.href).href);
  const time = { plain: 0, upright: 0 };
  let webp = true;
  const encode = (canvas, type) => new Promise((done) => canvas.toBlob(done, type, 0.88));
  const preview = async (key, decode, file) => {
    const blob = new Blob([await file.arrayBuffer()], { type: file.type });
    const start = performance.now();
    const bitmap = await decode(blob);
    const scale = 760 / Math.max(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(bitmap.width * scale);
    canvas.height = Math.round(bitmap.height * scale);
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    const thumb = webp ? await encode(canvas, 'image/webp') : null;
    webp &&= thumb?.type === 'image/webp';
    if (!webp) {
      ctx.globalCompositeOperation = 'destination-over';
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      await encode(canvas, 'image/jpeg');
    }
    canvas.width = canvas.height = 0;
    time[key] += performance.now() - start;
  };
  for (const file of document.getElementById(input).files) {
    await preview('plain', (blob) => createImageBitmap(blob, { imageOrientation: 'from-image' }), file);
    await preview('upright', displayBitmap, file);
  }
  return { ...time, format: webp ? 'WebP' : 'JPEG' };
}

async function measure(open, how) {
  const engine = await open();
  try {
    const idle = engine.memory().stop().largest;
    const sampler = engine.memory();
    const result = await how(engine);
    return { ...result, idle, peak: sampler.stop().largest };
  } finally {
    await engine.close();
  }
}

// The program's own task, started by putting files on one of its pickers.
const viaPicker = (picker, files, expected) => async (engine) => {
  await engine.run(watchTask, picker);
  await engine.setFiles(picker, files);
  const result = await engine.run(taskDone);
  if (result.tiles !== expected) throw new Error(`${result.tiles} von ${expected} Fotos auf der Tafel. ${result.notice}`);
  return { ms: result.ms };
};
const onOwnInput = (how, files, arg = {}) => async (engine) => {
  await engine.addInput(INPUT);
  await engine.setFiles(INPUT, files);
  return engine.run(how, { input: INPUT, ...arg });
};

// A project file of the current format holding the photos, and where each part lies in it.
function projectFile(path, files) {
  const bytes = files.map((file) => readFileSync(file));
  const manifest = Buffer.from(JSON.stringify({
    format: 'BildKartothek', version: 2, project: 'Messung', location: '', date: '', author: '', logo: null,
    perPage: 4, quality: 'standard',
    photos: bytes.map((b) => ({ type: 'image/jpeg', size: b.length, caption: '', date: '', marks: [] })),
  }));
  const head = Buffer.alloc(20);
  head.write('BildKartothek/2\n', 'latin1');
  head.writeUInt32LE(manifest.length, 16);
  writeFileSync(path, Buffer.concat([head, manifest, ...bytes, Buffer.from('\nBildKartothek.\n', 'latin1')]));
  let at = 20 + manifest.length;
  return bytes.map((b) => { const part = [at, b.length]; at += b.length; return part; });
}

const engines = [['chromium', chromium]];
let failed = false;
const missing = process.argv.includes('--no-window') ? null : windowMissing();
if (missing) {
  console.log(`WebKitGTK window: not measured: ${missing}`);
  failed = true;
} else if (!process.argv.includes('--no-window')) engines.push(['WebKitGTK window', webkitWindow]);

const { paths, bytes } = await photos(n, (t) => console.log(t)).catch((error) => {
  console.log(`not measured: no test photos: ${error.message}`);
  process.exit(1);
});
const project = join(cacheDir, 'intake-open.bildkartothek');
const parts = projectFile(project, paths);
console.log(`${n} JPEGs of 4000 × 3000 (${(bytes / n / 1048576).toFixed(1)} MiB each on average), ${reps} repetitions; `
  + 'peak = largest RSS of the page\'s content process, sampled every 50 ms');

const methods = [
  ['addPhotos via the picker', () => viaPicker('photo-files', paths, n)],
  ['decode + read-back', () => onOwnInput(bareWork, paths)],
  ['copy + decode + preview', () => onOwnInput(bareWork, paths, { whole: true })],
  ['open the project file', () => viaPicker('project-file', [project], n)],
  ['decode parts + read-back', () => onOwnInput(bareWork, [project], { parts })],
  ['copy parts + decode + preview', () => onOwnInput(bareWork, [project], { parts, whole: true })],
  ['previews in turn', () => onOwnInput(previewsInTurn, paths)],
];
// What each program figure is measured against.
const ratios = [
  ['adding ÷ copy + decode + preview', 'addPhotos via the picker', 'copy + decode + preview'],
  ['adding ÷ decode + read-back', 'addPhotos via the picker', 'decode + read-back'],
  ['adding ÷ createImageBitmap + preview', 'addPhotos via the picker', 'createImageBitmap + preview'],
  ['opening ÷ copy parts + decode + preview', 'open the project file', 'copy parts + decode + preview'],
  ['opening ÷ decode parts + read-back', 'open the project file', 'decode parts + read-back'],
  ['displayBitmap ÷ createImageBitmap, with preview', 'displayBitmap + preview', 'createImageBitmap + preview'],
];

const rows = [];
const ratioRows = [];
try {
  for (const [name, open] of engines) {
    const runs = new Map();
    const note = (label, r) => {
      if (!runs.has(label)) runs.set(label, []);
      runs.get(label).push(r);
    };
    for (let r = 0; r < reps; r++) {
      for (const [method, how] of methods) {
        try {
          const result = await measure(open, how());
          const memory = { idle: result.idle, peak: result.peak };
          if (result.ms !== undefined) note(method, { ms: result.ms, ...memory });
          else {
            note('createImageBitmap + preview', { ms: result.plain, ...memory, format: result.format });
            note('displayBitmap + preview', { ms: result.upright, ...memory, format: result.format });
          }
          console.log(`  ${name} | ${method} | #${r + 1}: ${((result.ms ?? result.upright) / n).toFixed(1)} ms/photo`);
        } catch (error) {
          failed = true;
          note(method, { error: String(error.message ?? error).split('\n')[0] });
          console.log(`  ${name} | ${method} | #${r + 1}: nicht gemessen: ${runs.get(method).at(-1).error}`);
        }
      }
    }
    const perPhoto = new Map();
    for (const [label, list] of runs) {
      const good = list.filter((r) => !r.error);
      if (!good.length) {
        rows.push([n, name, label, '-', '-', '-', '-', '-', `nicht gemessen: ${list[0].error}`]);
        continue;
      }
      const ms = good.map((r) => r.ms / n);
      perPhoto.set(label, { min: Math.min(...ms), median: median(ms) });
      rows.push([n, name, label, `${good.length}/${list.length}`, Math.min(...ms).toFixed(1), median(ms).toFixed(1),
        mib(good[0].idle), mib(Math.max(...good.map((r) => r.peak))), good[0].format ? `preview as ${good[0].format}` : '']);
    }
    for (const [label, program, baseline] of ratios) {
      const p = perPhoto.get(program);
      const b = perPhoto.get(baseline);
      if (p && b) ratioRows.push([name, label, `${(p.min / b.min).toFixed(2)}×`, `${(p.median / b.median).toFixed(2)}×`,
        `${p.median >= b.median ? '+' : ''}${(p.median - b.median).toFixed(1)}`]);
    }
  }
} finally {
  rmSync(project, { force: true });
}
printTable('Adding and opening photos of 12 megapixels, per photo', ['photos', 'engine', 'method', 'runs', 'ms min',
  'ms median', 'idle MiB', 'peak MiB', ''], rows);
printTable('Program ÷ baseline (min over min, median over median)', ['engine', 'figure', 'min', 'median',
  'ms/photo more (median)'], ratioRows);
if (failed) {
  console.log('\nnot every figure was measured (see above)');
  process.exitCode = 1;
}
