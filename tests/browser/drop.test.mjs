// Files announced by the host as a numbered drop: the checks of the event,
// the refusal while the page is busy, and one file fetched at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { openSource } from './source-page.mjs';
import { text, hidden, picture } from './photos.mjs';

const LATER = 'Bitte legen Sie die Bilder nach Abschluss des Vorgangs erneut ab.';
const DIALOG_OPEN = 'Bilder werden nicht übernommen, solange ein Dialog geöffnet ist. Bitte schließen Sie ihn und legen Sie die Bilder dann erneut ab.';
const UNAVAILABLE = 'Dateiablage nicht verfügbar. Bitte verwenden Sie „Fotos hinzufügen“.';

// A fake host: it records the drop subscription and answers drop_read from a
// table of files (base64) or with the given rejection.
function fakeHost({ files, reject, refuse }) {
  window.__reads = [];
  globalThis.__BILDKARTOTHEK__ = {
    core: {
      invoke: async (command, args) => {
        if (command !== 'drop_read') return new Promise(() => {});
        window.__reads.push(args);
        // Answered a turn later, as the real channel does, so that a read
        // started before the previous one has ended shows.
        if (window.__reading) window.__overlaps = (window.__overlaps ?? 0) + 1;
        window.__reading = true;
        await new Promise((done) => { const c = new MessageChannel(); c.port1.onmessage = done; c.port2.postMessage(0); });
        await window.__gate;  // held while a test drops again
        window.__reading = false;
        const file = files?.[args.index];
        if (file) return Uint8Array.from(atob(file), (c) => c.charCodeAt(0));
        throw reject === 'object' ? new Error('channel') : reject;
      },
    },
    event: {
      listen: async (name, handler) => {
        if (refuse) throw 'Nicht erlaubt.';
        if (name === 'foto-drop') window.__drop = handler;
        return () => {};
      },
    },
    window: {
      getCurrentWindow: () => ({ label: 'main', onCloseRequested: async () => () => {}, destroy: async () => {} }),
    },
  };
}

async function withHost(host, body, open = openApp) {
  const app = await open({ init: fakeHost, initArg: host });
  try {
    await app.page.waitForFunction(() => typeof window.__drop === 'function' || !document.getElementById('notification').hidden);
    await body(app.page);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
}

const drop = (page, payload) => page.evaluate((payload) => window.__drop({ event: 'foto-drop', payload }), payload);
const reads = (page) => page.evaluate(() => window.__reads);

test('a drop that the host will not hand out ends in the summary of 0 taken', () => withHost({ reject: 'Nicht verfügbar.' }, async (page) => {
  await drop(page, [3, ['a.jpg', 'b.png', 'c.webp']]);
  assert.equal(await text(page, 'message'), '0 von 3 übernommen. a.jpg: Nicht verfügbar. Weitere ausgelassene Dateien: 2.');
  assert.deepEqual(await reads(page), [0, 1, 2].map((index) => ({ batch: 3, index })));
  assert.equal(await page.locator('#photos > li').count(), 0);
}));

test('the reason for a file: the host text cut to 300 units, or "Bild nicht lesbar."', async (t) => {
  const cases = [
    ['a long host text', 'x'.repeat(400), `${'x'.repeat(300)}`],
    ['a rejection that is no text', 'object', 'Bild nicht lesbar.'],
  ];
  for (const [name, reject, reason] of cases) {
    await t.test(name, () => withHost({ reject }, async (page) => {
      await drop(page, [1, [7]]); // a name that is no text appears as its text
      assert.equal(await text(page, 'message'), `0 von 1 übernommen. 7: ${reason}`);
    }));
  }
});

test('ill-formed events are ignored without a word', () => withHost({ reject: 'Nicht verfügbar.' }, async (page) => {
  for (const payload of [[3, []], [3.5, ['a.png']], ['3', ['a.png']], [3, ['a.png'], 1], [3, 'a.png'], null, { batch: 3 }]) {
    await drop(page, payload);
    assert.equal(await hidden(page, 'notification'), true, JSON.stringify(payload));
  }
  await page.evaluate(() => window.__drop({ event: 'foto-drop' }));
  assert.deepEqual(await reads(page), []);
}));

test('the files\' bytes decide the type: a PNG named .jpg becomes a photo', () => withHost({
  files: [picture(1).toString('base64'), picture(2).toString('base64')],
}, async (page) => {
  await drop(page, [9, ['bild.jpg', 'zwei']]);
  assert.equal(await page.locator('#photos > li').count(), 2);
  // One file at a time: the second is asked for only after the first has ended.
  assert.deepEqual(await reads(page), [{ batch: 9, index: 0 }, { batch: 9, index: 1 }]);
  assert.equal(await page.evaluate(() => window.__overlaps), undefined);
  assert.deepEqual(await page.evaluate(() => window.__app.model.report.photos.map((p) => p.blob.type)), ['image/png', 'image/png']);
  assert.equal(await text(page, 'announcement'), '2 Fotos hinzugefügt.');
  assert.equal(await hidden(page, 'notification'), true);
}, openSource));

test('a drop while the editor or the busy dialog is open is refused and not taken later', () => withHost({
  files: [picture(1).toString('base64')],
}, async (page) => {
  await drop(page, [1, ['eins.png']]);
  await page.click('#photos > li .edit');
  await page.waitForFunction(() => document.getElementById('editor').open);
  await drop(page, [2, ['eins.png']]);
  assert.equal(await text(page, 'message'), DIALOG_OPEN);
  await page.click('#cancel-editor');

  // A drop that arrives while the busy dialog covers the page.
  await page.evaluate(() => document.getElementById('busy').showModal());
  await drop(page, [3, ['eins.png']]);
  await page.evaluate(() => document.getElementById('busy').close());
  assert.equal(await text(page, 'message'), LATER);
  assert.equal(await page.locator('#photos > li').count(), 1);
  assert.deepEqual(await reads(page), [{ batch: 1, index: 0 }]);
}));

test('a drop refused while another is added keeps its notice beside the summary', () => withHost({
  files: [picture(1).toString('base64'), picture(2).toString('base64')],
  reject: 'Nicht verfügbar.',
}, async (page) => {
  await page.evaluate(() => { window.__gate = new Promise((open) => { window.__open = open; }); });
  const first = drop(page, [1, ['eins.png', 'zwei.png', 'drei.png']]);
  await page.waitForFunction(() => window.__reads.length === 1);
  await drop(page, [2, ['vier.png']]);
  assert.equal(await text(page, 'message'), LATER);
  await page.evaluate(() => window.__open());
  await first;
  assert.equal(await text(page, 'message'), `2 von 3 übernommen. drei.png: Nicht verfügbar. ${LATER}`);
  assert.equal(await page.locator('#photos > li').count(), 2);
  assert.deepEqual((await reads(page)).map((r) => r.batch), [1, 1, 1]);
}));

test('a host that refuses the subscription is reported once at start', () => withHost({ refuse: true }, async (page) => {
  assert.equal(await text(page, 'message'), UNAVAILABLE);
  assert.equal(await page.evaluate(() => window.__drop), undefined);
}));

test('no receiver is registered without the host or without its window, and nothing is said', async (t) => {
  // A host interface without a current window: the page must not subscribe.
  const windowless = () => {
    window.__listens = [];
    globalThis.__BILDKARTOTHEK__ = {
      core: { invoke: () => new Promise(() => {}) },
      event: { listen: async (name) => { window.__listens.push(name); return () => {}; } },
    };
  };
  for (const [name, init] of [['a plain browser', undefined], ['a host without a window', windowless]]) {
    await t.test(name, async () => {
      const app = await openApp({ init });
      try {
        const { page } = app;
        await page.evaluate(() => new Promise((done) => { const c = new MessageChannel(); c.port1.onmessage = done; c.port2.postMessage(0); }));
        assert.equal(await hidden(page, 'notification'), true);
        assert.deepEqual(await page.evaluate(() => window.__listens ?? []), []);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }
});
