// Saves that must fail in the real window: the user reads why, the file that
// was there stays as it was, and no temporary file is left behind.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  MiB, answerDialog, assertClean, click, dismissNotice, eventually, idle, mountTmpfs, notice, scratch, sendBlocks,
  tempFiles,
} from './save-support.mjs';
import { startApp } from './harness.mjs';

const NOT_WRITABLE = 'Bitte wählen Sie eine beschreibbare Datei, keinen Ordner oder Link.';
const REDIRECTED = 'Bitte wählen Sie einen lokalen Ordner ohne Umleitung.';
const NOTHING_OPEN = 'Kein Speichervorgang aktiv. Bitte erneut speichern.';
const OLD = 'the file that was there before';

function oldFile(path, mode = 0o644) {
  writeFileSync(path, OLD);
  chmodSync(path, mode);
  return () => {
    assert.equal(readFileSync(path, 'utf8'), OLD, `${path} untouched`);
    assert.equal(statSync(path).mode & 0o777, mode, `${path} keeps its mode`);
  };
}

// "Speichern" or "PDF erstellen" answered with this path; resolves the text
// the user reads, kept as a screenshot under that name.
async function saveFromPage(app, button, path, shot) {
  await idle(app);
  await dismissNotice(app);
  await click(app, button);
  await answerDialog(app, button === 'pdf' ? 'pdf' : 'bildkartothek', path, { replace: existsSync(path) });
  const text = await notice(app);
  await idle(app);
  await app.screenshot(shot);
  return text;
}

describe('failing saves in the real window', () => {
  let app;
  before(async () => {
    app = await startApp();
    await click(app, 'demo');  // photos, so that "PDF erstellen" is enabled
    await eventually('the example project', () => app.exec(`return !document.getElementById('pdf').disabled;`));
  });
  after(async () => { await app?.close(); });

  // The targets a user can pick that must not be written.
  const targets = [
    {
      what: 'a read-only file (no write bit)', shot: 'save-failure-read-only',
      make: (dir) => oldFile(join(dir, 'Alt.bildkartothek'), 0o444), name: 'Alt.bildkartothek',
    },
    {
      what: 'a link to a writable file', shot: 'save-failure-file-link',
      make: (dir) => {
        const unchanged = oldFile(join(dir, 'echt.bildkartothek'));
        symlinkSync(join(dir, 'echt.bildkartothek'), join(dir, 'Link.bildkartothek'));
        return unchanged;
      },
      name: 'Link.bildkartothek',
    },
  ];
  for (const { what, shot, make, name } of targets) {
    test(`"Speichern" onto ${what} is refused`, async (t) => {
      const dir = scratch(t);
      const unchanged = make(dir);
      assert.equal(await saveFromPage(app, 'save', join(dir, name), shot), NOT_WRITABLE);
      unchanged();
      assertClean(dir);
    });
  }

  // A symbolic link anywhere on the way to the folder of the target: the
  // link stands for echt/Berichte itself, or for echt above it.
  const links = [
    { where: 'the folder itself', linked: 'echt/Berichte', through: 'verknuepft', shot: 'save-failure-folder-link' },
    { where: 'a folder further up', linked: 'echt', through: 'verknuepft/Berichte', shot: 'save-failure-upper-link' },
  ];
  for (const { where, linked, through, shot } of links) {
    test(`"PDF erstellen" into a folder reached through a link (${where}) is refused`, async (t) => {
      const dir = scratch(t);
      const real = join(dir, 'echt', 'Berichte');
      mkdirSync(real, { recursive: true });
      const unchanged = oldFile(join(real, 'Bericht.pdf'));
      symlinkSync(join(dir, linked), join(dir, 'verknuepft'));
      assert.equal(await saveFromPage(app, 'pdf', join(dir, through, 'Bericht.pdf'), shot), REDIRECTED);
      unchanged();
      assertClean(real);
    });
  }

  // A link is refused as a redirection before its far end's drive is looked at.
  test('"PDF erstellen" into a folder reached through a link to /proc is refused as a redirection', async (t) => {
    const dir = scratch(t);
    symlinkSync('/proc', join(dir, 'verknuepft'));
    assert.equal(await saveFromPage(app, 'pdf', join(dir, 'verknuepft', 'Bericht.pdf'), 'save-failure-proc-link'),
      REDIRECTED);
    assertClean(dir);
  });

  // A bind mount is the closest match of a junction: the save must not go through it.
  test('"Speichern" into a bind-mounted folder is refused as a redirection', async (t) => {
    const dir = scratch(t);
    mkdirSync(join(dir, 'echt'));
    mkdirSync(join(dir, 'gebunden'));
    try {
      execFileSync('mount', ['--bind', join(dir, 'echt'), join(dir, 'gebunden')], { stdio: 'pipe' });
    } catch (error) {
      return t.skip(`cannot bind-mount here: ${String(error.stderr || error.message).trim()}`);
    }
    try {
      const unchanged = oldFile(join(dir, 'echt', 'Projekt.bildkartothek'));
      assert.equal(await saveFromPage(app, 'save', join(dir, 'gebunden', 'Projekt.bildkartothek'),
        'save-failure-bind-mount'), REDIRECTED);
      unchanged();
      assertClean(join(dir, 'echt'));
    } finally {
      execFileSync('umount', [join(dir, 'gebunden')], { stdio: 'pipe' });  // before the folder goes
    }
  });

  test('"PDF erstellen" onto a full disk says so and leaves the old report', async (t) => {
    const disk = mountTmpfs(t, '64k');
    if (disk.skip) return t.skip(disk.skip);
    const unchanged = oldFile(join(disk.dir, 'Bericht.pdf'));
    const text = await saveFromPage(app, 'pdf', join(disk.dir, 'Bericht.pdf'), 'save-failure-disk-full');
    assert.match(text, /^Speichern fehlgeschlagen: .+ \(os error 28\)$/);
    unchanged();
    assertClean(disk.dir);
    assert.deepEqual(await app.invoke('save_finish', {}), { ok: false, error: NOTHING_OPEN });
  });

  // The page interface refuses such a block without sending it; one that
  // reaches the endpoint all the same is refused there and ends the save.
  test('a block over 64 MiB is refused in the page, and through the real request body ends the save', async (t) => {
    const dir = scratch(t);
    const unchanged = oldFile(join(dir, 'Bericht.pdf'));
    const begin = app.invoke('save_begin', { kind: 'pdf' });
    await answerDialog(app, 'pdf', join(dir, 'Bericht.pdf'), { replace: true });
    assert.deepEqual(await begin, { ok: true, value: true });
    const sent = await sendBlocks(app, [{ head: '%PDF-1.6\n', size: 10, seed: 14 }, { size: 64 * MiB + 1, seed: 15 }]);
    assert.deepEqual(sent, [{ ok: true, value: null }, { ok: false, error: 'Ungültiger Datenblock.' }]);
    unchanged();
    assert.equal(tempFiles(dir).length, 1, 'the host never saw the block: the save is still open');

    const direct = await app.executeAsync(`const [key, size, done] = arguments;
      fetch('ipc://localhost/save_chunk', { method: 'POST', body: new Uint8Array(size), headers: {
        'Content-Type': 'application/octet-stream', 'X-BildKartothek-Key': key, 'X-BildKartothek-Length': String(size) } })
        .then(async (r) => done(r.status + ' ' + await r.text()), (e) => done('failed: ' + e));`, app.runKey(), 64 * MiB + 1);
    assert.equal(direct, '400 Ungültiger Datenblock.');
    unchanged();
    assertClean(dir);
    assert.deepEqual(await app.invoke('save_finish', {}), { ok: false, error: NOTHING_OPEN });
  });

  // The folder goes away between choosing the target and finishing.
  const vanishing = [
    { how: 'removed', act: (folder) => rmSync(folder, { recursive: true }), leftIn: () => null },
    {
      how: 'renamed',
      act: (folder) => renameSync(folder, `${folder}-neu`),
      leftIn: (folder) => `${folder}-neu`,
    },
  ];
  for (const { how, act, leftIn, todo } of vanishing) {
    test(`a target folder ${how} during the save is refused at the end`, { todo }, async (t) => {
      const dir = scratch(t);
      const folder = join(dir, 'Berichte');
      mkdirSync(folder);
      const begin = app.invoke('save_begin', { kind: 'pdf' });
      await answerDialog(app, 'pdf', join(folder, 'Bericht.pdf'));
      assert.deepEqual(await begin, { ok: true, value: true });
      const sent = await sendBlocks(app, [{ head: '%PDF-1.6\n', size: MiB, seed: 11, tail: '%%EOF\n' }]);
      assert.deepEqual(sent, [{ ok: true, value: null }]);
      act(folder);
      const finish = await app.invoke('save_finish', {});
      assert.equal(finish.ok, false);
      assert.match(finish.error, /^Zielordner nicht zugänglich: .+ \(os error 2\)$/);
      assert.equal(existsSync(join(folder, 'Bericht.pdf')), false);
      if (leftIn(folder)) assertClean(leftIn(folder));
      assert.deepEqual(await app.invoke('save_finish', {}), { ok: false, error: NOTHING_OPEN });
    });
  }
});

test('the window closed during a save asks about unsaved work and then leaves only the old file', async (t) => {
  const dir = scratch(t);
  const target = join(dir, 'Bericht.pdf');
  const unchanged = oldFile(target);
  const app = await startApp();
  t.after(() => app.close());
  await (await app.driver.findElement(By.id('project'))).sendKeys('Rohbau Nord');  // unsaved work

  const begin = app.invoke('save_begin', { kind: 'pdf' });
  await app.waitForWindow('PDF-Protokoll speichern');
  // Under its modal save dialog the window does not close.
  await app.requestClose();
  await answerDialog(app, 'pdf', target, { replace: true });
  assert.deepEqual(await begin, { ok: true, value: true });
  const question = () => app.exec(`const c = document.getElementById('confirm');
    return c.open ? document.getElementById('heading-confirm').textContent : null;`);
  assert.equal(await question(), null);

  const blocks = [{ head: '%PDF-1.6\n', size: 3 * MiB, seed: 12 }, { size: MiB, seed: 13 }];
  assert.deepEqual(await sendBlocks(app, blocks.slice(0, 1)), [{ ok: true, value: null }]);
  // Declining keeps the window and the save: the next block still lands.
  await app.requestClose();
  assert.equal(await eventually('the close question', question), 'BildKartothek schließen?');
  await click(app, 'cancel');
  assert.deepEqual(await sendBlocks(app, blocks.slice(1)), [{ ok: true, value: null }]);
  assert.equal(statSync(join(dir, tempFiles(dir)[0])).size, 4 * MiB);

  await app.requestClose();
  await eventually('the close question', question);
  await app.screenshot('save-close-question');
  // "Schließen": the window may be gone before the driver answers the click.
  await click(app, 'replace').catch(() => {});
  assert.ok(await app.exited(), 'the program ended');
  assertClean(dir);
  unchanged();
});
