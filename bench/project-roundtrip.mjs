// Saves and opens a project of real 12-megapixel photos in the real window and
// prints each figure beside its baseline from the same run:
//   "Speichern" beside `dd conv=fsync` of the saved file on the same disk,
//     the two measured in turn, several times;
//   opening beside the engine's bare upright decode of the same photos
//     (createImageBitmap, imageOrientation "from-image") plus one read of the
//     project file from disk (O_DIRECT, past the page cache).
// The project file's cached pages are dropped before it is opened, so that
// opening reads it from disk as the baseline does.
//
//   node bench/project-roundtrip.mjs [--quick] [--count=N] [--saves=N] [--binary=PATH]   (after building;
//   --binary: another automation build of the program, to compare two versions on one machine)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { startApp } from '../tests/e2e/harness.mjs';
import { photos } from './lib/photos.mjs';
import { cacheDir, printTable, quick } from './lib/tools.mjs';

const option = (name, fallback) => Number(process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1] ?? fallback);
const count = option('count', quick ? 40 : 500);
const saves = option('saves', quick ? 2 : 3);
const MiB = 1024 * 1024;
const INPUT = 'bench-files';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const secs = (ms) => (ms / 1000).toFixed(2);
const rate = (bytes, ms) => (bytes / MiB / (ms / 1000)).toFixed(0);
const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN);
const webProcesses = (pid) => {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
      .filter((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
  } catch {
    return [];
  }
};
const timed = (fn) => { const t = performance.now(); fn(); return performance.now() - t; };
// The file's pages leave the page cache (it has been synced by then).
const dropCache = (file) => execFileSync('dd', [`if=${file}`, 'iflag=nocache', 'count=0', 'status=none']);

async function until(app, script, timeoutMs = 1800000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await app.exec(script);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${script}`);
    await sleep(20);
  }
}
const idle = (app) => until(app, "return !document.getElementById('busy').open");
const notice = (app) => app.exec(
  "const n = document.getElementById('notification'); return n.hidden ? '' : document.getElementById('message').textContent");
// Closed and emptied, so that the next save's message is its own.
const dismiss = (app) => app.exec("document.getElementById('dismiss').click(); document.getElementById('message').textContent = '';");

// Page side: the picked files decoded upright one after another, as the
// engine does it unaided.
const decodeOnly = `
  const [input, done] = arguments;
  (async () => {
    const start = performance.now();
    for (const file of document.getElementById(input).files) {
      const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
      bitmap.close();
    }
    return performance.now() - start;
  })().then((ms) => done({ ms }), (error) => done({ error: String(error) }));`;

const dir = mkdtempSync(join(cacheDir, 'project-roundtrip-'));
let app;
try {
  const { paths, bytes: photoBytes } = await photos(count, (t) => console.log(t));
  console.log(`project: ${count} JPEGs of 4000 × 3000, ${(photoBytes / MiB).toFixed(0)} MiB of photo bytes; ` +
    `files in ${cacheDir} (${execFileSync('df', ['--output=source,fstype', cacheDir], { encoding: 'utf8' }).split('\n')[1].trim()})`);

  const binary = process.argv.find((a) => a.startsWith('--binary='))?.slice('--binary='.length);
  app = await startApp(binary ? { binary } : {});
  await app.ready();
  await idle(app);
  let t = performance.now();
  await (await app.driver.findElement(By.id('photo-files'))).sendKeys(paths.join('\n'));
  await until(app, `return document.getElementById('count').textContent === '${count}'
    && !document.getElementById('busy').open`);
  const added = performance.now() - t;

  // Saves and plain copies in turn, each into a new file on the same disk.
  const saved = [];
  const copied = [];
  let target = null;
  for (let k = 0; k < saves; k++) {
    const next = join(dir, `bench-${k}.bildkartothek`);
    await (await app.driver.findElement(By.id('save'))).click();
    await app.typeIntoDialog('BildKartothek-Projekt speichern', next);
    t = performance.now();
    await until(app, "return !document.getElementById('notification').hidden && document.getElementById('message').textContent === 'Datei gespeichert.'");
    saved.push(performance.now() - t);
    await dismiss(app);
    const copy = join(dir, `copy-${k}.bildkartothek`);
    copied.push(timed(() => execFileSync('dd', [`if=${next}`, `of=${copy}`, 'bs=16M', 'conv=fsync', 'status=none'])));
    rmSync(copy);
    if (target) rmSync(target);
    target = next;
  }
  const size = statSync(target).size;

  // Opened over the same project: nothing is unsaved, so no question comes.
  dropCache(target);
  t = performance.now();
  await (await app.driver.findElement(By.id('project-file'))).sendKeys(target);
  await until(app, "return document.getElementById('busy').open");
  await idle(app);
  const opened = performance.now() - t;
  const after = await app.exec("return document.getElementById('count').textContent");
  const text = await notice(app);
  if (after !== String(count) || text) throw new Error(`opening ended with ${after} photos and "${text}"`);

  // The baseline of opening: the same photos decoded, and one read from disk.
  await app.exec(`const input = Object.assign(document.createElement('input'), { type: 'file', multiple: true, id: '${INPUT}', hidden: true });
    document.body.append(input);`);
  await (await app.driver.findElement(By.id(INPUT))).sendKeys(paths.join('\n'));
  await app.driver.manage().setTimeouts({ script: 3600 * 1000 });
  const decode = await app.executeAsync(decodeOnly, INPUT);
  if (decode.error) throw new Error(`decoding alone failed: ${decode.error}`);
  dropCache(target);
  const read = timed(() => execFileSync('dd', [`if=${target}`, 'of=/dev/null', 'bs=16M', 'iflag=direct', 'status=none']));

  const rows = [
    ['adding the photos (picker)', secs(added), rate(photoBytes, added), '', '', ''],
    ...saved.map((ms, k) => [`"Speichern" #${k + 1} (after the dialog)`, secs(ms), rate(size, ms),
      `dd conv=fsync #${k + 1}`, secs(copied[k]), (copied[k] / ms).toFixed(2)]),
    ['"Speichern", median', secs(median(saved)), rate(size, median(saved)), 'dd conv=fsync, median',
      secs(median(copied)), (median(copied) / median(saved)).toFixed(2)],
    ['opening the project', secs(opened), rate(size, opened), 'decode alone + read (O_DIRECT)',
      `${secs(decode.ms)} + ${secs(read)}`, (opened / (decode.ms + read)).toFixed(2)],
  ];
  printTable(`Project file of ${(size / MiB).toFixed(0)} MiB in the real window (save: dd time ÷ save time, ` +
    'higher is better; open: open time ÷ baseline, lower is better)',
    ['step', 's', 'MiB/s', 'baseline', 'baseline s', 'ratio'], rows);
  console.log(`host process peak memory: ${(peakKiB(app.appPid) / 1024).toFixed(0)} MiB`);
  for (const pid of webProcesses(app.appPid)) console.log(`web process peak memory:  ${(peakKiB(pid) / 1024).toFixed(0)} MiB`);
} finally {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
}
