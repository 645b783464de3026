// The close guard in the real window, where the close request comes from
// the window system: refused without a question while a task runs, and an
// open mark editor counts as unsaved work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostCaughtUp, startApp } from './harness.mjs';
import { cancelDialog, click, eventually, idle, notice } from './save-support.mjs';

const state = (app) => app.exec(`
  const $ = (id) => document.getElementById(id);
  return { busy: $('busy').open, confirm: $('confirm').open, heading: $('heading-confirm').textContent,
    text: $('progress-text').textContent };`);

test('a close while "Speichern" waits in its dialog is refused without a question', async () => {
  const app = await startApp();
  try {
    await app.ready();
    await idle(app);
    await click(app, 'save');
    await app.waitForWindow('BildKartothek-Projekt speichern');
    await app.requestClose();
    // Nothing may come of it: no question, the task and its dialog stay. The
    // request is with the program; once it has answered a later call, its
    // main loop has handled the request too.
    await hostCaughtUp(app);
    assert.equal(await app.exited(100), false);
    assert.deepEqual({ ...await state(app), heading: undefined },
      { busy: true, confirm: false, heading: undefined, text: 'Projekt speichern …' });
    await cancelDialog(app, 'bildkartothek');
    assert.equal(await notice(app), 'Speichern abgebrochen.');
    // With nothing unsaved the next close goes through at once.
    await idle(app);
    await app.requestClose();
    assert.ok(await app.exited(), 'the program ended');
  } finally {
    await app.close();
  }
});

test('an open mark editor asks before closing; "Abbrechen" keeps the window and the editor', async () => {
  const app = await startApp();
  try {
    await app.ready();
    await idle(app);
    await app.exec("document.getElementById('editor').showModal()");
    await app.requestClose();
    const asked = await eventually('the close question', async () => {
      const s = await state(app);
      return s.confirm && s.heading;
    });
    assert.equal(asked, 'BildKartothek schließen?');
    await app.exec("document.getElementById('cancel').click()");
    await eventually('the question gone', async () => !(await state(app)).confirm);
    await hostCaughtUp(app);
    assert.equal(await app.exited(100), false);
    assert.equal((await state(app)).confirm, false);
    assert.equal(await app.exec("return document.getElementById('editor').open"), true);
  } finally {
    await app.close();
  }
});
