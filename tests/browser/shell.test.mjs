// The page shell in headless chromium: one task at a time, failures as
// notifications that stay, the one notification and its timers, the busy
// dialog against Esc, the confirmation, the theme, the close guard.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSource } from './source-page.mjs';

const GENERIC = 'Das hat nicht geklappt. Prüfen Sie die Datei und versuchen Sie es erneut.';

// A fake host whose window records the close handler; the test plays the
// framework: it calls the handler and reads whether it vetoed.
function fakeHost(refuse) {
  window.__closeHandlers = [];
  globalThis.__BILDKARTOTHEK__ = {
    core: { invoke: () => new Promise(() => {}) },
    event: { listen: async () => () => {} },
    window: {
      getCurrentWindow: () => ({
        label: 'main',
        onCloseRequested: async (handler) => {
          if (refuse) throw 'Nicht erlaubt.';
          window.__closeHandlers.push(handler);
          return () => {};
        },
        destroy: async () => {},
      }),
    },
  };
  window.__requestClose = async () => {
    let vetoed = false;
    for (const h of window.__closeHandlers) await h({ preventDefault() { vetoed = true; } });
    return vetoed;
  };
}

describe('task runner and notifications', { timeout: 120000 }, () => {
  let app;
  let page;
  before(async () => {
    app = await openSource({ clock: true });
    page = app.page;
    // The installed clock still flows with real time until it is paused.
    await page.clock.pauseAt(Date.now() + 3600000);
  });
  after(() => app.close());

  const state = () => page.evaluate(() => ({
    busy: document.getElementById('busy').open,
    busyText: document.getElementById('progress-text').textContent,
    shown: !document.getElementById('notification').hidden,
    message: document.getElementById('message').textContent,
    undo: !document.getElementById('restore').hidden,
  }));

  // Starts a task that runs until window.__release() is called.
  const startTask = (text = 'Eins …') => page.evaluate((t) => {
    window.__task = window.__app.shell.run(t, () => new Promise((r) => { window.__release = r; }));
  }, text);
  const endTask = () => page.evaluate(async () => { window.__release(); await window.__task; });

  for (const blocker of ['task', 'confirm', 'editor']) {
    test(`a task requested while the ${blocker} is open is ignored without a message`, async () => {
      if (blocker === 'task') await startTask();
      else await page.evaluate((id) => document.getElementById(id).showModal(), blocker);
      const ran = await page.evaluate(async () => {
        let ran = false;
        await window.__app.shell.run('Zwei …', async () => { ran = true; });
        return ran;
      });
      assert.equal(ran, false);
      const s = await state();
      assert.equal(s.shown, false);
      assert.equal(s.busy, blocker === 'task');
      if (blocker === 'task') {
        assert.equal(s.busyText, 'Eins …');
        await endTask();
      } else {
        await page.evaluate((id) => document.getElementById(id).close(), blocker);
      }
      assert.equal((await state()).busy, false);
    });
  }

  const failures = [
    ['a user-facing error', 'notice', 'Die Datei ist zu groß.'],
    ['any other error', 'error', GENERIC],
    ['a thrown string', 'string', GENERIC],
  ];
  for (const [name, kind, text] of failures) {
    test(`${name} ends the task in a notification that stays`, async () => {
      const settled = await page.evaluate(async (k) => {
        const { shell, model } = window.__app;
        await shell.run('Drei …', async () => {
          if (k === 'notice') throw new model.Notice('Die Datei ist zu groß.');
          if (k === 'error') throw new TypeError('x is undefined');
          throw 'roh';
        });
        return true;
      }, kind);
      assert.equal(settled, true);
      await page.clock.runFor(60000);
      assert.deepEqual(await state(), { busy: false, busyText: 'Drei …', shown: true, message: text, undo: false });
      await page.click('#dismiss');
      assert.equal((await state()).shown, false);
    });
  }

  test('a timed notification hides after 6 s, one with undo after 15 s', async () => {
    for (const [withUndo, ms] of [[false, 6000], [true, 15000]]) {
      await page.evaluate((u) => window.__app.shell.notify('Foto 3 entfernt.', u ? () => {} : null), withUndo);
      assert.equal((await state()).undo, withUndo);
      await page.clock.runFor(ms - 1);
      assert.equal((await state()).shown, true);
      await page.clock.runFor(1);
      assert.equal((await state()).shown, false);
    }
  });

  test('a second notification replaces the first and only its undo remains', async () => {
    await page.evaluate(() => {
      window.__undone = [];
      const { notify } = window.__app.shell;
      notify('Foto 1 entfernt.', () => window.__undone.push(1));
      notify('Foto 2 entfernt.', () => window.__undone.push(2));
    });
    assert.equal((await state()).message, 'Foto 2 entfernt.');
    await page.click('#restore');
    assert.deepEqual(await page.evaluate(() => window.__undone), [2]);
    assert.equal((await state()).shown, false);
    // The first one's timer must not hide a later notification early.
    await page.evaluate(() => window.__app.shell.notify('Neu.'));
    await page.clock.runFor(5999);
    assert.equal((await state()).shown, true);
    await page.clock.runFor(1);
  });

  test('focus inside the notification stops its timer for good', async () => {
    await page.evaluate(() => window.__app.shell.notify('Datei gespeichert.'));
    await page.clock.runFor(3000);
    await page.focus('#dismiss');
    await page.clock.runFor(10000);
    await page.evaluate(() => document.activeElement.blur());
    await page.clock.runFor(60000);
    assert.equal((await state()).shown, true);
    await page.click('#dismiss');
  });

  test('starting a task hides the notification and its undo offer', async () => {
    await page.evaluate(() => {
      window.__undone = [];
      window.__app.shell.notify('Foto 1 entfernt.', () => window.__undone.push(1));
    });
    await startTask('Vier …');
    assert.equal((await state()).shown, false);
    await endTask();
    await page.evaluate(() => document.getElementById('restore').click());
    assert.deepEqual(await page.evaluate(() => window.__undone), []);
  });

  test('Esc during a task leaves the busy dialog open and the task running', async () => {
    await startTask('Fünf …');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Escape');
    // The engine may close a modal dialog after repeated Esc; it must come back.
    await page.evaluate(() => new Promise((r) => {
      const busy = document.getElementById('busy');
      // Listening after the page's own handler: its reopening comes first.
      busy.addEventListener('close', () => r(), { once: true });
      // Closed by Esc already: its close event is still on its way.
      if (busy.open) busy.close();
    }));
    let s = await state();
    assert.equal(s.busy, true);
    assert.equal(s.busyText, 'Fünf …');
    await endTask();
    s = await state();
    assert.equal(s.busy, false);
  });

  test('progress shows step and total, or a bar without a value', async () => {
    const rows = await page.evaluate(() => {
      const { progress } = window.__app.shell;
      const bar = document.querySelector('#busy progress');
      const read = () => [document.getElementById('progress-text').textContent, bar.hasAttribute('value') ? bar.value : null, bar.max];
      progress('PDF erstellen …', 2, 7);
      const a = read();
      progress('PDF speichern …');
      const b = read();
      progress('Fotos hinzufügen …', 0, 0);
      return [a, b, read()];
    });
    assert.deepEqual(rows, [['PDF erstellen …', 2, 7], ['PDF speichern …', null, 7], ['Fotos hinzufügen …', null, 7]]);
  });

  test('askToReplace asks only over unsaved work, with "Abbrechen" focused', async () => {
    assert.equal(await page.evaluate(() => window.__app.shell.askToReplace()), true);
    for (const [button, answer] of [['Escape', false], ['#cancel', false], ['#replace', true]]) {
      await page.evaluate(() => {
        window.__app.model.report.dirty = true;
        window.__answer = window.__app.shell.askToReplace();
      });
      const shown = await page.evaluate(() => ({
        heading: document.getElementById('heading-confirm').textContent,
        ok: document.getElementById('replace').textContent,
        focus: document.activeElement.id,
      }));
      assert.deepEqual(shown, { heading: 'Projekt ersetzen?', ok: 'Ersetzen', focus: 'cancel' });
      if (button === 'Escape') await page.keyboard.press('Escape');
      else await page.click(button);
      assert.equal(await page.evaluate(() => window.__answer), answer);
    }
    await page.evaluate(() => { window.__app.model.report.dirty = false; });
  });

  test('a picker reports the same file chosen twice', async () => {
    await page.evaluate(() => {
      const input = Object.assign(document.createElement('input'), { type: 'file', id: 'test-picker', multiple: true });
      document.body.append(input);
      window.__picked = [];
      window.__app.shell.bindPicker('test-picker', (files) => window.__picked.push(files.map((f) => f.name)));
    });
    const file = { name: 'a.png', mimeType: 'image/png', buffer: Buffer.from('x') };
    await page.setInputFiles('#test-picker', file);
    await page.setInputFiles('#test-picker', file);
    assert.deepEqual(await page.evaluate(() => window.__picked), [['a.png'], ['a.png']]);
  });
});

describe('colour theme', { timeout: 120000 }, () => {
  const rows = [
    { stored: 'dark', scheme: 'light', theme: 'dark' },
    { stored: 'light', scheme: 'dark', theme: 'light' },
    { stored: 'blau', scheme: 'dark', theme: 'light' },
    { stored: null, scheme: 'dark', theme: 'dark' },
    { stored: null, scheme: 'light', theme: 'light' },
  ];
  for (const { stored, scheme, theme } of rows) {
    test(`stored ${stored} with a ${scheme} system gives ${theme}, and a click switches and stores`, async () => {
      const app = await openSource({ colorScheme: scheme, storage: stored === null ? {} : { 'BildKartothek:design': stored } });
      try {
        const read = () => app.page.evaluate(() => ({
          theme: document.documentElement.dataset.theme,
          title: document.getElementById('theme').title,
          label: document.getElementById('theme').getAttribute('aria-label'),
          stored: localStorage.getItem('BildKartothek:design'),
        }));
        const other = theme === 'dark' ? 'light' : 'dark';
        const names = { dark: 'Helles Design', light: 'Dunkles Design' };
        assert.deepEqual(await read(), { theme, title: names[theme], label: names[theme], stored });
        await app.page.click('#theme');
        assert.deepEqual(await read(), { theme: other, title: names[other], label: names[other], stored: other });
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }
});

describe('close guard', { timeout: 120000 }, () => {
  let app;
  let page;
  before(async () => {
    app = await openSource({ init: fakeHost });
    page = app.page;
  });
  after(() => app.close());

  const request = () => page.evaluate(() => { window.__vetoed = window.__requestClose(); });
  const vetoed = () => page.evaluate(() => window.__vetoed);
  const confirmOpen = () => page.evaluate(() => document.getElementById('confirm').open);
  const set = (dirty, editor) => page.evaluate(([d, e]) => {
    window.__app.model.report.dirty = d;
    const dialog = document.getElementById('editor');
    if (e && !dialog.open) dialog.showModal();
    if (!e && dialog.open) dialog.close();
  }, [dirty, editor]);

  test('nothing unsaved: the window closes without a question', async () => {
    await set(false, false);
    await request();
    assert.equal(await vetoed(), false);
  });

  for (const [name, dirty, editor] of [['unsaved changes', true, false], ['an open mark editor', false, true]]) {
    test(`${name}: asks, and only "Schließen" lets the window go`, async () => {
      await set(dirty, editor);
      for (const [answer, expected] of [['Escape', true], ['#cancel', true], ['#replace', false]]) {
        await request();
        assert.equal(await confirmOpen(), true);
        assert.equal(await page.evaluate(() => document.getElementById('heading-confirm').textContent), 'BildKartothek schließen?');
        assert.equal(await page.evaluate(() => document.getElementById('replace').textContent), 'Schließen');
        if (answer === 'Escape') await page.keyboard.press('Escape');
        else await page.click(answer);
        assert.equal(await vetoed(), expected);
      }
      await set(false, false);
    });
  }

  test('during a task or an open question the close is refused without asking', async () => {
    await set(true, false);
    await page.evaluate(() => {
      window.__task = window.__app.shell.run('Projekt speichern …', () => new Promise((r) => { window.__release = r; }));
    });
    await request();
    assert.equal(await vetoed(), true);
    await page.evaluate(async () => { window.__release(); await window.__task; });
    await page.evaluate(() => { window.__question = window.__app.shell.askToReplace(); });
    await request();
    assert.equal(await vetoed(), true);
    await page.click('#cancel');
    assert.equal(await page.evaluate(() => window.__question), false);
    await set(false, false);
  });

  test('a refused subscription leaves the page working', async () => {
    const refused = await openSource({ init: fakeHost, initArg: true });
    try {
      await refused.page.click('#about');
      assert.equal(await refused.page.evaluate(() => document.getElementById('info').open), true);
      await refused.page.click('#ok-info');
      assert.deepEqual(refused.errors, []);
    } finally {
      await refused.close();
    }
  });
});

describe('leave-page warning without the host', { timeout: 120000 }, () => {
  for (const [name, setup, warns] of [
    ['nothing unsaved', () => {}, false],
    ['unsaved changes', () => { window.__app.model.report.dirty = true; }, true],
    ['an open mark editor', () => document.getElementById('editor').showModal(), true],
  ]) {
    test(`${name}: ${warns ? 'the browser warns' : 'no warning'}`, async () => {
      const app = await openSource();
      try {
        const dialogs = [];
        app.page.on('dialog', (d) => { dialogs.push(d.type()); d.accept(); });
        // The engine asks only after a user gesture on the page.
        await app.page.mouse.click(600, 400);
        await app.page.evaluate(setup);
        const closed = new Promise((r) => app.page.once('close', r));
        await app.page.close({ runBeforeUnload: true });
        await closed;
        assert.deepEqual(dialogs, warns ? ['beforeunload'] : []);
      } finally {
        await app.close();
      }
    });
  }
});
