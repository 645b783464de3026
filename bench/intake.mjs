// Adding 100 photos of 12 megapixels through the photo picker, as a user picks
// them: from the picker's change event until the busy dialog closes, beside
// decoding the same files with createImageBitmap alone. Then the intake's own
// steps for each photo (decode, draw the preview, encode it) once with
// createImageBitmap and once with the page's upright decoder, whose EXIF
// inspection and check for a failed decode come on top; the two take turns
// photo by photo, so that the load of a shared machine falls on both alike, and
// their difference is what the upright decoder adds per photo. Headless
// chromium, and the real WebKitGTK window when it can start. Prints figures;
// fails on none.
//   node bench/intake.mjs [--quick] [--no-window] [--count=100]
import { photos } from './lib/photos.mjs';
import { chromium, webkitWindow, windowMissing } from './lib/engines.mjs';
import { mib, printTable, quick, secs } from './lib/tools.mjs';

const n = Number(process.argv.find((a) => a.startsWith('--count='))?.split('=')[1] ?? (quick ? 20 : 100));
const PICKER = 'photo-files';
const INPUT = 'bench-files';

// Page side, before the files are picked: note when the picker reports them and
// when the busy dialog of the batch closes.
async function watchBatch(picker) {
  const marks = (globalThis.__benchIntake = {});
  document.addEventListener('change', (event) => {
    if (event.target.id === picker) marks.start = performance.now();
  }, true);
  document.getElementById('busy').addEventListener('close', () => { marks.end = performance.now(); });
}

async function batchDone() {
  const marks = globalThis.__benchIntake;
  while (marks.end === undefined) await new Promise((done) => setTimeout(done, 20));
  return { ms: marks.end - marks.start, tiles: document.getElementById('photos').children.length,
    notice: document.getElementById('announcement').textContent };
}

async function decodeOnly({ input }) {
  const start = performance.now();
  for (const file of document.getElementById(input).files) {
    const bitmap = await createImageBitmap(file);
    bitmap.close();
  }
  return { ms: performance.now() - start };
}

// Each photo from a fresh in-memory Blob, as the intake holds it (the upright
// decoder keeps what it learnt per Blob), decoded, drawn at 760 px and encoded.
async function previewsInTurn({ input }) {
  const { displayBitmap } = await import(new URL('image-meta.js', location.href).href);
  const time = { plain: 0, upright: 0 };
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
    await new Promise((done) => canvas.toBlob(done, 'image/webp', 0.88));
    canvas.width = canvas.height = 0;
    time[key] += performance.now() - start;
  };
  for (const file of document.getElementById(input).files) {
    await preview('plain', (blob) => createImageBitmap(blob, { imageOrientation: 'from-image' }), file);
    await preview('upright', displayBitmap, file);
  }
  return time;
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

const viaPicker = (files) => async (engine) => {
  await engine.run(watchBatch, PICKER);
  await engine.setFiles(PICKER, files);
  const result = await engine.run(batchDone);
  const note = result.tiles === files.length ? '' : `nur ${result.tiles} von ${files.length} aufgenommen`;
  return { ms: result.ms, note };
};
const decoding = (how) => (files) => async (engine) => {
  await engine.addInput(INPUT);
  await engine.setFiles(INPUT, files);
  return engine.run(how, { input: INPUT });
};

const engines = [['chromium', chromium]];
const missing = process.argv.includes('--no-window') ? 'abgeschaltet (--no-window)' : windowMissing();
if (missing) console.log(`WebKitGTK window: not measured: ${missing}`);
else engines.push(['WebKitGTK window', webkitWindow]);

const { paths } = await photos(n, (t) => console.log(t)).catch((error) => {
  console.log(`not measured: no test photos: ${error.message}`);
  process.exit(1);
});
const rows = [];
for (const [name, open] of engines) {
  const methods = [['addPhotos via the picker', viaPicker], ['createImageBitmap only', decoding(decodeOnly)],
    ['previews in turn', decoding(previewsInTurn)]];
  for (const [method, how] of methods) {
    let found;
    try {
      const r = await measure(open, how(paths));
      const row = (label, ms, note = '') => [n, name, label, secs(ms), secs(ms / n, 3), mib(r.idle), mib(r.peak), note];
      found = r.ms !== undefined ? [row(method, r.ms, r.note)] : [row('createImageBitmap + preview', r.plain),
        row('displayBitmap + preview', r.upright, `${(r.upright - r.plain) / n >= 0 ? '+' : ''}${((r.upright - r.plain) / n).toFixed(1)} ms/photo`)];
    } catch (error) {
      found = [[n, name, method, '-', '-', '-', '-', `nicht gemessen: ${String(error.message ?? error).split('\n')[0]}`]];
    }
    for (const row of found) {
      rows.push(row);
      console.log(`  ${row.filter((c) => c !== '').join(' | ')}`);
    }
  }
}
printTable('Adding photos of 12 megapixels (peak = largest RSS of the page\'s content process, sampled every 50 ms)',
  ['photos', 'engine', 'method', 's total', 's/photo', 'idle MiB', 'peak MiB', ''], rows);
