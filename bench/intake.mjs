// Adding 100 photos of 12 megapixels through the photo picker, as a user picks
// them: from the picker's change event until the busy dialog closes, beside
// decoding the same files with createImageBitmap alone. Headless chromium, and
// the real WebKitGTK window when it can start. Prints figures; fails on none.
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
const decoding = (files) => async (engine) => {
  await engine.addInput(INPUT);
  await engine.setFiles(INPUT, files);
  return engine.run(decodeOnly, { input: INPUT });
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
  for (const [method, how] of [['addPhotos via the picker', viaPicker], ['createImageBitmap only', decoding]]) {
    let row;
    try {
      const r = await measure(open, how(paths));
      row = [n, name, method, secs(r.ms), secs(r.ms / n, 3), mib(r.idle), mib(r.peak), r.note ?? ''];
    } catch (error) {
      row = [n, name, method, '-', '-', '-', '-', `nicht gemessen: ${String(error.message ?? error).split('\n')[0]}`];
    }
    rows.push(row);
    console.log(`  ${row.filter((c) => c !== '').join(' | ')}`);
  }
}
printTable('Adding photos of 12 megapixels (peak = largest RSS of the page\'s content process, sampled every 50 ms)',
  ['photos', 'engine', 'method', 's total', 's/photo', 'idle MiB', 'peak MiB', ''], rows);
