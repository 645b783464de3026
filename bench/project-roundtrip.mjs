// Saves and opens a project of real 12-megapixel photos in the real window and
// prints each figure beside its baseline from the same run, the two measured
// in turn, several times:
//   "Speichern" beside `dd conv=fsync` of the saved file on the same disk;
//   opening the saved file over the open project beside the work opening
//     must do: the same photos decoded upright (createImageBitmap,
//     imageOrientation "from-image"), each drawn as a preview of the program's
//     size and read back as a JPEG, plus one read of the project file from
//     disk (O_DIRECT, past the page cache).
// The project file's cached pages are dropped before each open and each read,
// so both read it from disk. Resident memory of the host, web and network
// process is sampled every 100 ms: its peak in each phase and what it holds
// once the phase has settled.
//
//   node bench/project-roundtrip.mjs [--quick] [--count=N] [--saves=N] [--opens=N] [--binary=PATH]
//   (after building; --binary: another automation build of the program, to compare two versions)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { startApp } from '../tests/e2e/harness.mjs';
import { photos } from './lib/photos.mjs';
import { cacheDir, median, phaseMemory, printTable, quick } from './lib/tools.mjs';

const option = (name, fallback) => Number(process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1] ?? fallback);
const count = option('count', quick ? 40 : 500);
const saves = option('saves', quick ? 2 : 3);
const opens = option('opens', quick ? 2 : 3);
const MiB = 1024 * 1024;
const INPUT = 'bench-files';
// The program's preview: longest edge and JPEG quality (src/app/intake.js).
const PREVIEW_EDGE = 760;
const PREVIEW_QUALITY = 0.88;

const secs = (ms) => (ms / 1000).toFixed(2);
const rate = (bytes, ms) => (bytes / MiB / (ms / 1000)).toFixed(0);
const mib = (bytes) => (bytes / MiB).toFixed(0);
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
// In the page's clock, the save from its first photo (the busy dialog's bar
// gets its first value once the dialog has answered and head and manifest
// are written) to "Datei gespeichert.".
const watchSave = `
  const bar = document.querySelector('#busy progress');
  const message = document.getElementById('message');
  const times = { first: null, end: null };
  window.__benchSave = times;
  const seen = new MutationObserver(() => {
    const now = performance.now();
    if (times.first === null && bar.hasAttribute('value')) times.first = now;
    if (times.end === null && message.textContent === 'Datei gespeichert.') {
      times.end = now;
      seen.disconnect();
    }
  });
  seen.observe(bar, { attributes: true, attributeFilter: ['value'] });
  seen.observe(message, { childList: true, characterData: true, subtree: true });`;
// Closed and emptied, so that the next save's message is its own.
const dismiss = (app) => app.exec("document.getElementById('dismiss').click(); document.getElementById('message').textContent = '';");

// Page side: what opening must do with each photo and no more, one after
// another: the upright decode, the preview drawn at the program's size with
// its smoothing, and read back as the program reads it (a JPEG), which is
// also what lets the engine let go of the decoded frame.
const decodeOnly = `
  const [input, edge, quality, done] = arguments;
  (async () => {
    const start = performance.now();
    for (const file of document.getElementById(input).files) {
      const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
      const scale = Math.min(1, edge / Math.max(bitmap.width, bitmap.height));
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      const ctx = canvas.getContext('2d');
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      bitmap.close();
      const preview = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
      canvas.width = 0;
      canvas.height = 0;
      if (!preview) throw new Error('no preview');
    }
    return performance.now() - start;
  })().then((ms) => done({ ms }), (error) => done({ error: String(error) }));`;

mkdirSync(cacheDir, { recursive: true });
const dir = mkdtempSync(join(cacheDir, 'project-roundtrip-'));
let app;
let memory;
try {
  const { paths, bytes: photoBytes } = await photos(count, (t) => console.log(t));
  console.log(`project: ${count} JPEGs of 4000 × 3000, ${mib(photoBytes)} MiB of photo bytes; ` +
    `files in ${cacheDir} (${execFileSync('df', ['--output=source,fstype', cacheDir], { encoding: 'utf8' }).split('\n')[1].trim()})`);

  const binary = process.argv.find((a) => a.startsWith('--binary='))?.slice('--binary='.length);
  app = await startApp(binary ? { binary } : {});
  await app.ready();
  await idle(app);
  await app.driver.manage().setTimeouts({ script: 3600 * 1000 });
  memory = phaseMemory(app.appPid);
  memory.phase('started, idle');
  await memory.settle();

  memory.phase(`adding ${count} photos`);
  let t = performance.now();
  await (await app.driver.findElement(By.id('photo-files'))).sendKeys(paths.join('\n'));
  await until(app, `return document.getElementById('count').textContent === '${count}'
    && !document.getElementById('busy').open`);
  const added = performance.now() - t;
  await memory.settle();

  // Saves and plain copies in turn, each into a new file on the same disk.
  const saved = [];
  const inPage = [];
  const copied = [];
  let target = null;
  for (let k = 0; k < saves; k++) {
    const next = join(dir, `bench-${k}.bildkartothek`);
    await app.exec(watchSave);
    await (await app.driver.findElement(By.id('save'))).click();
    await app.typeIntoDialog('BildKartothek-Projekt speichern', next);
    memory.phase(`"Speichern" #${k + 1}`);
    t = performance.now();
    await until(app, "return !document.getElementById('notification').hidden && document.getElementById('message').textContent === 'Datei gespeichert.'");
    saved.push(performance.now() - t);
    const { first, end } = await app.exec('return window.__benchSave');
    inPage.push(end - first);
    await memory.settle();
    await dismiss(app);
    const copy = join(dir, `copy-${k}.bildkartothek`);
    copied.push(timed(() => execFileSync('dd', [`if=${next}`, `of=${copy}`, 'bs=16M', 'conv=fsync', 'status=none'])));
    rmSync(copy);
    if (target) rmSync(target);
    target = next;
  }
  const size = statSync(target).size;

  // The baseline's own input, beside the program's.
  await app.exec(`const input = Object.assign(document.createElement('input'), { type: 'file', multiple: true, id: '${INPUT}', hidden: true });
    document.body.append(input);`);
  await (await app.driver.findElement(By.id(INPUT))).sendKeys(paths.join('\n'));

  // Opened over the open project (nothing is unsaved, so no question comes),
  // in turn with the baseline. After each open the network process is
  // followed until it holds one project's photo bytes again.
  const before = memory.now().network;
  const opened = [];
  const decoded = [];
  const read = [];
  const released = [];
  for (let k = 0; k < opens; k++) {
    dropCache(target);
    memory.phase(`opening over the open project #${k + 1}`);
    t = performance.now();
    await (await app.driver.findElement(By.id('project-file'))).sendKeys(target);
    await until(app, "return document.getElementById('busy').open");
    await idle(app);
    const end = performance.now();
    opened.push(end - t);
    const after = await app.exec("return document.getElementById('count').textContent");
    const text = await notice(app);
    if (after !== String(count) || text) throw new Error(`opening ended with ${after} photos and "${text}"`);
    // Back to at most the open project's level before the open plus an eighth
    // of its photo bytes, or never within a minute.
    const limit = before + photoBytes / 8;
    let back = null;
    while (performance.now() - end < 60000) {
      if (memory.now().network <= limit) { back = performance.now() - end; break; }
      await sleep(100);
    }
    released.push(back);
    await memory.settle();

    memory.phase(`baseline of opening #${k + 1}`);
    const decode = await app.executeAsync(decodeOnly, INPUT, PREVIEW_EDGE, PREVIEW_QUALITY);
    if (decode.error) throw new Error(`the baseline failed: ${decode.error}`);
    decoded.push(decode.ms);
    dropCache(target);
    read.push(timed(() => execFileSync('dd', [`if=${target}`, 'of=/dev/null', 'bs=16M', 'iflag=direct', 'status=none'])));
    await memory.settle();
  }
  const baseOpen = decoded.map((ms, k) => ms + read[k]);
  const least = (xs) => Math.min(...xs);
  const startUp = saved.map((ms, k) => ms - inPage[k]);

  const rows = [
    ['adding the photos (picker)', secs(added), rate(photoBytes, added), '', '', ''],
    ...saved.map((ms, k) => [`"Speichern" #${k + 1} (from the Return)`, secs(ms), rate(size, ms),
      `dd conv=fsync #${k + 1}`, secs(copied[k]), (ms / copied[k]).toFixed(2)]),
    ['"Speichern", min', secs(least(saved)), rate(size, least(saved)), 'dd conv=fsync, min',
      secs(least(copied)), (least(saved) / least(copied)).toFixed(2)],
    ['"Speichern", median', secs(median(saved)), rate(size, median(saved)), 'dd conv=fsync, median',
      secs(median(copied)), (median(saved) / median(copied)).toFixed(2)],
    ...inPage.map((ms, k) => [`  #${k + 1} from its first photo`, secs(ms), rate(size, ms),
      `dd conv=fsync #${k + 1}`, secs(copied[k]), (ms / copied[k]).toFixed(2)]),
    ['  from the first photo, min', secs(least(inPage)), rate(size, least(inPage)), 'dd conv=fsync, min',
      secs(least(copied)), (least(inPage) / least(copied)).toFixed(2)],
    ['  from the first photo, median', secs(median(inPage)), rate(size, median(inPage)), 'dd conv=fsync, median',
      secs(median(copied)), (median(inPage) / median(copied)).toFixed(2)],
    // Return to the first photo: mostly GTK's file chooser, which holds its
    // "Speichern" button pressed for 250 ms twice (once for the Return, once
    // after checking the typed name) before it answers.
    ...startUp.map((ms, k) => [`  #${k + 1} Return to first photo`, secs(ms), '', '', '', '']),
    ['  Return to first photo, min', secs(least(startUp)), '', '', '', ''],
    ['  Return to first photo, median', secs(median(startUp)), '', '', '', ''],
    ...(opens === 0 ? [] : [...opened.map((ms, k) => [`opening #${k + 1}`, secs(ms), rate(size, ms), `decode+preview + read #${k + 1}`,
      `${secs(decoded[k])} + ${secs(read[k])}`, (ms / baseOpen[k]).toFixed(2)]),
    ['opening, min', secs(least(opened)), rate(size, least(opened)), 'baseline, min', secs(least(baseOpen)),
      (least(opened) / least(baseOpen)).toFixed(2)],
    ['opening, median', secs(median(opened)), rate(size, median(opened)), 'baseline, median', secs(median(baseOpen)),
      (median(opened) / median(baseOpen)).toFixed(2)]]),
  ];
  printTable(`Project file of ${mib(size)} MiB in the real window (ratio: program time ÷ baseline time; ` +
    '1 is the baseline\'s speed)', ['step', 's', 'MiB/s', 'baseline', 'baseline s', 'ratio'], rows);

  printTable('Resident memory per phase, MiB (peak while it ran; steady once it had settled)',
    ['phase', 'host peak', 'host steady', 'web peak', 'web steady', 'network peak', 'network steady', 'settled after s'],
    memory.phases.map((p) => [p.name, mib(p.peak.host), mib(p.steady.host), mib(p.peak.web), mib(p.steady.web),
      mib(p.peak.network), mib(p.steady.network), (p.settledMs / 1000).toFixed(0)]));
  if (opens > 0) console.log(`\nnetwork process before the opens: ${mib(before)} MiB; after each open back to at most ` +
    `${mib(before + photoBytes / 8)} MiB (one project's level plus an eighth of its photo bytes) after: ` +
    released.map((ms) => (ms === null ? 'not within 60 s' : `${secs(ms)} s`)).join(', '));
} finally {
  memory?.stop();
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
}
