// Photos of 12 megapixels dropped on the real WebKitGTK window from another
// program (the host reads each file when the page asks for it), beside the
// same photos picked through the file input; and one drop_read of a file at
// the 32 MiB limit, from the page's call until its bytes are in the page.
// Prints figures; fails on none.
//   node bench/drop.mjs [--quick] [--count=20]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { photos } from './lib/photos.mjs';
import { windowBinary, windowMissing } from './lib/engines.mjs';
import { printTable, quick, secs } from './lib/tools.mjs';

const n = Number(process.argv.find((a) => a.startsWith('--count='))?.split('=')[1] ?? (quick ? 5 : 20));
const missing = windowMissing();
if (missing) {
  console.log(`not measured: ${missing}`);
  process.exit(0);
}
const { startApp } = await import('../tests/e2e/harness.mjs');
const { startDragSource, dragFromSource, fileUris, middleOf } = await import('../tests/e2e/drop-support.mjs');
const { By } = await import('selenium-webdriver');

// From the batch's start (the host's announcement, or the picker's change
// event) until its busy dialog closes.
const watch = `window.__bench = {};
  __BILDKARTOTHEK__.event.listen('foto-drop', () => { __bench.start = performance.now(); });
  document.addEventListener('change', (e) => { if (e.target.id === 'photo-files') __bench.start = performance.now(); }, true);
  document.getElementById('busy').addEventListener('close', () => { __bench.end = performance.now(); });`;
const batchDone = `const done = arguments[0];
  (async () => {
    while (__bench.end === undefined) await new Promise((r) => setTimeout(r, 20));
    return { ms: __bench.end - __bench.start, tiles: document.getElementById('photos').children.length };
  })().then(done);`;

async function inWindow(how) {
  const app = await startApp({ binary: windowBinary });
  try {
    await app.driver.manage().setTimeouts({ script: 3600 * 1000 });
    await app.exec(watch);
    return await how(app);
  } finally {
    await app.close();
  }
}

const { paths: files } = await photos(n, (line) => console.log(line));
const dropped = await inWindow(async (app) => {
  const source = await startDragSource(app, 'uris', fileUris(files));
  try {
    await dragFromSource(app, source, await middleOf(app, 'workspace'));
  } finally {
    await source.close();
  }
  return app.executeAsync(batchDone);
});
const picked = await inWindow(async (app) => {
  await (await app.driver.findElement(By.id('photo-files'))).sendKeys(files.join('\n'));
  return app.executeAsync(batchDone);
});
const note = (r) => (r.tiles === n ? '' : `only ${r.tiles} of ${n} taken`);
printTable(`${n} photos of 12 megapixels into the real window (WebKitGTK), from the batch's start to its end`,
  ['way in', 's total', 'ms/photo', ''], [
    ['dropped (the host reads, one drop_read per file)', secs(dropped.ms), (dropped.ms / n).toFixed(0), note(dropped)],
    ['picked (file input)', secs(picked.ms), (picked.ms / n).toFixed(0), note(picked)],
  ]);

// One file at the limit, read three times.
const dir = mkdtempSync(join(tmpdir(), 'bk-bench-drop-'));
try {
  const big = join(dir, 'grenze.bin');
  writeFileSync(big, randomBytes(32 * 1024 * 1024));
  const reads = await inWindow(async (app) => {
    await app.exec(`__BILDKARTOTHEK__.event.listen('foto-drop', (e) => { __bench.batch = e.payload[0]; });`);
    const source = await startDragSource(app, 'uris', fileUris([big]));
    try {
      await dragFromSource(app, source, await middleOf(app, 'workspace'));
    } finally {
      await source.close();
    }
    await app.executeAsync(batchDone);
    const out = [];
    for (let i = 0; i < 3; i += 1) {
      out.push(await app.executeAsync(`const done = arguments[0]; const t = performance.now();
        __BILDKARTOTHEK__.core.invoke('drop_read', { batch: __bench.batch, index: 0 })
          .then((b) => done({ ms: performance.now() - t, bytes: b.byteLength }), (e) => done({ ms: NaN, error: String(e) }));`));
    }
    return out;
  });
  printTable('drop_read of a file of 32 MiB, from the call until its bytes are in the page', ['run', 'ms', 'MiB/s', ''],
    reads.map((r, i) => [String(i + 1), r.ms.toFixed(0), (32 / (r.ms / 1000)).toFixed(0), r.error ?? '']));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
