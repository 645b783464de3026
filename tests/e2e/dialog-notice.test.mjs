// Files dropped from another program while a modal dialog is open, in the
// real window: the refusal is seen at once, on top of the dialog and its
// backdrop, names the open dialog as the reason, and can be closed there.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.mjs';
import { startDragSource, dragFromSource, fileUris, middleOf } from './drop-support.mjs';
import { eventually, pageState, idle, snap, clickWithMouse } from './workflow-support.mjs';

const DIALOG_OPEN = 'Bilder werden nicht übernommen, solange ein Dialog geöffnet ist. Bitte schließen Sie ihn und legen Sie die Bilder dann erneut ab.';
const fixtures = new URL('../fixtures/images/', import.meta.url).pathname;

// Whether the element at the middle of the notification is part of it, that
// is whether the notification lies on top there.
const noticeOnTop = (app) => app.exec(`const note = document.getElementById('notification');
  const r = note.getBoundingClientRect();
  if (note.hidden || r.width === 0) return false;
  return note.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));`);

describe('a drop while a dialog is open', () => {
  let app, dir, photo;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'bk-e2e-notice-'));
    photo = join(dir, 'flur.png');
    copyFileSync(join(fixtures, 'png-o3.png'), photo);
    app = await startApp();
    await idle(app);
    await clickWithMouse(app, '#try');
    await eventually('the example', async () => {
      const s = await pageState(app);
      return !s.busy && s.tiles.length === 8;
    }, 30000);
  });
  after(async () => {
    await app?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Each dialog opened and closed with the mouse; after the editor the
  // notice is left to outlast the dialog, over the about dialog it is closed
  // in the dialog itself.
  const cases = [
    { name: 'the mark editor', opener: '#photos > li .edit', dialog: 'editor', onto: 'drawing', closer: '#cancel-editor', dismiss: false },
    { name: 'the about dialog', opener: '#about', dialog: 'info', onto: 'info', closer: '#ok-info', dismiss: true },
  ];
  for (const { name, opener, dialog, onto, closer, dismiss } of cases) {
    test(`over ${name} the refusal shows on top and names the open dialog`, async () => {
      // Each case on its own, whatever the one before left open.
      await app.exec("for (const d of document.querySelectorAll('dialog[open]')) d.close()");
      await idle(app);
      await clickWithMouse(app, opener);
      await eventually(`${name} open`, () => app.exec(`return document.getElementById(arguments[0]).open
        && !document.getElementById('busy').open`, dialog));
      const source = await startDragSource(app, 'uris', fileUris([photo]));
      try {
        await dragFromSource(app, source, await middleOf(app, onto));
      } finally {
        await source.close();
      }
      const state = await eventually('the refusal', async () => {
        const s = await pageState(app);
        return s.message ? s : null;
      });
      assert.ok(await noticeOnTop(app), `the notice lies on top of ${name}`);
      assert.equal(state.message, DIALOG_OPEN);
      await snap(app, `notice-over-${dialog}`);

      if (dismiss) {
        // Closed where it is, with the dialog still open.
        await clickWithMouse(app, '#dismiss');
        await eventually('the notice closed', async () => (await pageState(app)).message === null);
        assert.equal(await app.exec('return document.getElementById(arguments[0]).open', dialog), true);
      }
      await clickWithMouse(app, closer);
      const after = await idle(app);
      assert.equal(after.tiles.length, 8, 'nothing of the drop taken');
      if (!dismiss) {
        assert.equal(after.message, DIALOG_OPEN, 'the notice outlasts the dialog');
        assert.ok(await noticeOnTop(app), 'and lies on top of the page');
        await snap(app, `notice-after-${dialog}`);
        await clickWithMouse(app, '#dismiss');
      }
    });
  }
});
