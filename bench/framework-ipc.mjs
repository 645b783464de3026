// Figures of the real window's command channel: start-up, call latency and
// raw-body throughput (16 MiB blocks, as the page's save channel sends them).
// Run after building: node bench/framework-ipc.mjs [blocks]
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from '../tests/e2e/harness.mjs';

const blocks = Number(process.argv[2] ?? 16);
const MiB = 1024 * 1024;
const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN);

const t0 = performance.now();
const app = await startApp();
const startup = performance.now() - t0;
const dir = mkdtempSync(join(tmpdir(), 'bk-bench-'));
try {
  const calls = 200;
  const latency = await app.executeAsync(`const [n, done] = arguments;
    (async () => {
      const t = performance.now();
      for (let i = 0; i < n; i++) await __BILDKARTOTHEK__.core.invoke('save_abort');
      done((performance.now() - t) / n);
    })();`, calls);

  await app.exec(`window.__begin = null;
    __BILDKARTOTHEK__.core.invoke('save_begin', { kind: 'pdf' }).then((v) => { window.__begin = v; });`);
  await app.typeIntoDialog('PDF-Protokoll speichern', join(dir, 'bench.pdf'));
  while (!(await app.exec('return window.__begin'))) await sleep(50);

  const seconds = await app.executeAsync(`const [blocks, size, done] = arguments;
    (async () => {
      const block = new Uint8Array(size);
      block.set(new TextEncoder().encode('%PDF-1.7\\n'));
      const t = performance.now();
      for (let i = 0; i < blocks; i++) {
        if (i === blocks - 1) block.set(new TextEncoder().encode('\\n%%EOF\\n'), size - 7);
        await __BILDKARTOTHEK__.core.invoke('save_chunk', block);
        if (i === 0) block.fill(32, 0, 9);
      }
      const f = performance.now();
      await __BILDKARTOTHEK__.core.invoke('save_finish');
      const end = performance.now();
      done([(end - t) / 1000, (end - f) / 1000]);
    })().catch((e) => done('failed: ' + e));`, blocks, 16 * MiB);
  if (!Array.isArray(seconds)) throw new Error(seconds);
  const [total, finish] = seconds;
  const written = statSync(join(dir, 'bench.pdf')).size;

  console.log(`start-up to a ready page:        ${startup.toFixed(0)} ms`);
  console.log(`command round trip (save_abort):  ${latency.toFixed(2)} ms (mean of ${calls})`);
  console.log(`raw blocks through the channel:   ${(written / MiB).toFixed(0)} MiB in ${total.toFixed(2)} s = ${(written / MiB / total).toFixed(0)} MiB/s`);
  console.log(`  of which save_finish (fsync):   ${finish.toFixed(2)} s`);
  console.log(`  per 16 MiB block:               ${((total - finish) * 1000 / blocks).toFixed(1)} ms`);
  console.log(`host process peak memory:         ${(peakKiB(app.appPid) / 1024).toFixed(0)} MiB`);
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
}
