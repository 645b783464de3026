// The save channel in the real window: the page's command calls open the
// host's GTK save dialog, which is answered from outside; blocks go through
// the real command channel and must land in the chosen file byte for byte,
// the old file replaced only at the end and no temporary file left over.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  MiB, PROJECT_END, PROJECT_HEAD, answerDialog, assertClean, cancelDialog, click, dismissNotice, eventually,
  expectedBytes, idle, notice, scratch, sendBlocks, tempFiles,
} from './save-support.mjs';
import { startApp } from './harness.mjs';

const NOTHING_OPEN = 'Kein Speichervorgang aktiv. Bitte erneut speichern.';

describe('saving through the real save dialog', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.close(); });

  // The blocks of one file: sizes around the page's 16 MiB buffer and the
  // host's 64 MiB largest block, through the real request bodies.
  const cases = [
    {
      kind: 'pdf', name: 'Bericht.pdf',
      blocks: [
        { head: '%PDF-1.6\n%', size: 1000, seed: 1 },
        { size: 1, seed: 2 },
        { size: 16 * MiB, seed: 3 },
        { size: 64 * MiB, seed: 4 },
        { size: 77777, seed: 5, tail: '\n%%EOF\n' },
      ],
    },
    {
      kind: 'bildkartothek', name: 'Baustelle.bildkartothek', old: 'the previous project',
      blocks: [
        { head: PROJECT_HEAD, size: 16, seed: 6 },
        { size: 3 * MiB + 17, seed: 7 },
        { head: PROJECT_END, size: 16 },
      ],
    },
  ];
  for (const { kind, name, old, blocks } of cases) {
    test(`a ${kind} file sent in blocks is the chosen file, byte for byte`, async (t) => {
      const dir = scratch(t);
      const target = join(dir, name);
      if (old) writeFileSync(target, old, { mode: 0o600 });  // private text stays private
      const begin = app.invoke('save_begin', { kind });
      await answerDialog(app, kind, target, { replace: Boolean(old) });
      assert.deepEqual(await begin, { ok: true, value: true });
      const [temp, ...more] = tempFiles(dir);
      assert.ok(temp && more.length === 0, `one temporary file beside the target: ${tempFiles(dir)}`);
      assert.equal(statSync(join(dir, temp)).mode & 0o777, 0o600, 'the temporary file is private');

      const results = await sendBlocks(app, blocks);
      assert.deepEqual(results, blocks.map(() => ({ ok: true, value: null })));
      const expected = expectedBytes(blocks);
      assert.equal(statSync(join(dir, temp)).size, expected.length, 'every block appended to the temporary file');
      if (old) assert.equal(readFileSync(target, 'utf8'), old, 'the old file stays until the save finishes');
      else assert.equal(existsSync(target), false, 'the target is created only when the save finishes');

      assert.deepEqual(await app.invoke('save_finish', {}), { ok: true, value: null });
      assert.ok(readFileSync(target).equals(expected), 'the target holds exactly the blocks in their order');
      const umask = parseInt(/^Umask:\s*(\d+)/m.exec(readFileSync(`/proc/${app.appPid}/status`, 'utf8'))[1], 8);
      assert.equal(statSync(target).mode & 0o7777, old ? 0o600 : 0o666 & ~umask, 'the permission bits');
      assertClean(dir);
      assert.deepEqual(await app.invoke('save_finish', {}), { ok: false, error: NOTHING_OPEN });
    });
  }

  test('a cancelled dialog answers false and discards a save that was still open', async (t) => {
    const dir = scratch(t);
    let begin = app.invoke('save_begin', { kind: 'pdf' });
    await answerDialog(app, 'pdf', join(dir, 'offen.pdf'));
    assert.deepEqual(await begin, { ok: true, value: true });
    assert.deepEqual(await sendBlocks(app, [{ head: '%PDF-', size: 4096, seed: 8 }]), [{ ok: true, value: null }]);

    begin = app.invoke('save_begin', { kind: 'pdf' });
    await cancelDialog(app, 'pdf');
    assert.deepEqual(await begin, { ok: true, value: false });
    assertClean(dir);
    assert.equal(existsSync(join(dir, 'offen.pdf')), false);
    assert.deepEqual(await sendBlocks(app, [{ head: '%PDF-', size: 10, seed: 9 }]), [{ ok: false, error: NOTHING_OPEN }]);
  });

  test('"Speichern" with the dialog cancelled tells the user', async () => {
    await idle(app);
    await click(app, 'save');
    await cancelDialog(app, 'bildkartothek');
    assert.equal(await notice(app), 'Speichern abgebrochen.');
    await idle(app);
    await app.screenshot('save-cancelled');
    assert.deepEqual(await app.invoke('save_finish', {}), { ok: false, error: NOTHING_OPEN });
    await dismissNotice(app);
  });

  test('"PDF erstellen" streams a whole report into the chosen file', async (t) => {
    const dir = scratch(t);
    const target = join(dir, 'Beispiel.pdf');
    await idle(app);
    await click(app, 'demo');
    await eventually('the example project', () => app.exec(
      `return document.querySelectorAll('#photos > .tile').length > 0 && !document.getElementById('pdf').disabled;`));
    await idle(app);
    await click(app, 'pdf');
    await answerDialog(app, 'pdf', target);
    assert.equal(await notice(app), 'Datei gespeichert.');
    await idle(app);
    assertClean(dir);
    const pdf = readFileSync(target);
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
    // Every cross-reference offset must hit its object: no block lost, doubled or reordered.
    execFileSync('qpdf', ['--check', target], { stdio: 'pipe' });
    await dismissNotice(app);
  });
});

test('closing the window with a save open ends the program and leaves only the old file', async (t) => {
  const dir = scratch(t);
  const target = join(dir, 'Bericht.pdf');
  writeFileSync(target, 'the previous report');
  const app = await startApp();
  t.after(() => app.close());
  const begin = app.invoke('save_begin', { kind: 'pdf' });
  await answerDialog(app, 'pdf', target, { replace: true });
  assert.deepEqual(await begin, { ok: true, value: true });
  assert.deepEqual(await sendBlocks(app, [{ head: '%PDF-1.6\n', size: 2 * MiB, seed: 10 }]), [{ ok: true, value: null }]);
  assert.equal(tempFiles(dir).length, 1);

  await app.requestClose();  // nothing unsaved: the page lets the window go
  assert.ok(await app.exited(), 'the program ended');
  assertClean(dir);
  assert.equal(readFileSync(target, 'utf8'), 'the previous report');
});
