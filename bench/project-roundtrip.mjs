// Saves and opens a project of about 2 GiB through the real window and
// prints its throughput beside a plain copy of the same bytes on the same disk.
//
//   node bench/project-roundtrip.mjs [photos=63] [MiB per photo=32]   (after building)
//   node bench/project-roundtrip.mjs --quick                           (8 photos of 8 MiB)
//
// The photos are small PNG pictures padded to their size with a private
// ancillary chunk, so that the figures measure moving bytes, not decoding.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { startApp } from '../tests/e2e/harness.mjs';

const quick = process.argv.includes('--quick');
const args = process.argv.slice(2).filter((a) => a !== '--quick').map(Number);
const count = args[0] || (quick ? 8 : 63);
const perPhotoMiB = args[1] || (quick ? 8 : 32);
const MiB = 1024 * 1024;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A picture padded to exactly `size` bytes by a "pdDg" chunk before IEND.
function paddedPng(base, size) {
  const iend = base.length - 12;
  const data = randomBytes(size - base.length - 12);
  const chunk = Buffer.alloc(12 + data.length);
  chunk.writeUInt32BE(data.length, 0);
  chunk.write('pdDg', 4, 'latin1');
  data.copy(chunk, 8);
  chunk.writeUInt32BE(crc32(chunk.subarray(4, 8 + data.length)), 8 + data.length);
  return Buffer.concat([base.subarray(0, iend), chunk, base.subarray(iend)]);
}

const seconds = (t) => (performance.now() - t) / 1000;
const rate = (bytes, s) => `${(bytes / MiB).toFixed(0)} MiB in ${s.toFixed(2)} s = ${(bytes / MiB / s).toFixed(0)} MiB/s`;
const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN);
const webProcesses = (pid) => {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
      .filter((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
  } catch {
    return [];
  }
};

async function until(app, script, timeoutMs = 900000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await app.exec(script);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${script}`);
    await sleep(50);
  }
}
const idle = (app) => until(app, "return !document.getElementById('busy').open");
const message = (app) => app.exec(
  "const n = document.getElementById('notification'); return n.hidden ? '' : document.getElementById('message').textContent");

const dir = mkdtempSync(join(tmpdir(), 'bk-bench-project-'));
let app;
try {
  const basePath = join(dir, 'base.png');
  execFileSync('convert', ['-size', '800x600', 'gradient:#1e3a5f-#9fb8c8', basePath]);
  const base = readFileSync(basePath);
  const files = [];
  for (let i = 0; i < count; i++) {
    const path = join(dir, `foto-${String(i + 1).padStart(3, '0')}.png`);
    writeFileSync(path, paddedPng(base, perPhotoMiB * MiB - (i === 0 ? 0 : i)));
    files.push(path);
  }
  const photoBytes = files.reduce((n, f) => n + statSync(f).size, 0);
  console.log(`project: ${count} photos, ${(photoBytes / MiB).toFixed(0)} MiB of photo bytes`);

  app = await startApp();
  await app.ready();
  await idle(app);
  let t = performance.now();
  await (await app.driver.findElement(By.id('photo-files'))).sendKeys(files.join('\n'));
  await until(app, `return document.getElementById('count').textContent === '${count}'
    && !document.getElementById('busy').open`);
  const added = seconds(t);

  const target = join(dir, 'bench.bildkartothek');
  await (await app.driver.findElement(By.id('save'))).click();
  await app.typeIntoDialog('BildKartothek-Projekt speichern', target);
  t = performance.now();
  await until(app, "return document.getElementById('message').textContent === 'Datei gespeichert.'");
  const saved = seconds(t);
  const size = statSync(target).size;

  // Opened over the same project: nothing is unsaved, so no question comes.
  t = performance.now();
  await (await app.driver.findElement(By.id('project-file'))).sendKeys(target);
  await until(app, "return document.getElementById('busy').open");
  await idle(app);
  const opened = seconds(t);
  const after = await app.exec("return document.getElementById('count').textContent");
  const notice = await message(app);
  if (after !== String(count) || notice) throw new Error(`opening ended with ${after} photos and "${notice}"`);

  const copy = join(dir, 'copy.bildkartothek');
  t = performance.now();
  execFileSync('dd', [`if=${target}`, `of=${copy}`, 'bs=16M', 'conv=fsync', 'status=none']);
  const copied = seconds(t);
  t = performance.now();
  execFileSync('sh', ['-c', `cat '${copy}' > /dev/null`]);
  const read = seconds(t);

  console.log(`adding the photos (picker):         ${rate(photoBytes, added)}`);
  console.log(`"Speichern" (after the dialog):     ${rate(size, saved)}`);
  console.log(`opening the project:                ${rate(size, opened)}`);
  console.log(`plain copy, same disk (dd, fsync):  ${rate(size, copied)}`);
  console.log(`plain read of the copy (cat):       ${rate(size, read)}`);
  console.log(`host process peak memory:           ${(peakKiB(app.appPid) / 1024).toFixed(0)} MiB`);
  for (const pid of webProcesses(app.appPid)) {
    console.log(`web process peak memory:            ${(peakKiB(pid) / 1024).toFixed(0)} MiB`);
  }
} finally {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
}
