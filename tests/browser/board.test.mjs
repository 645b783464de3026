// The photo board as a person uses it: reordering by drag and by Alt+arrow,
// removal with its undo, files and links dropped on the window, and the
// counters; and a batch of photos with its limits and refusals, driven on the
// page's own modules.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { withApp } from './harness.mjs';
import { openSource } from './source-page.mjs';
import {
  addPhotos, label, captions, dirty, text, hidden, focused, picture, idle, fixture, paddedPng,
} from './photos.mjs';
import { soundImages, damagedImages } from '../fixtures/images/decode-cases.mjs';

const NO_IMAGE = 'Keine Bilddatei übergeben. Bitte verwenden Sie „Fotos hinzufügen“.';

const preview = (page, n) => page.locator(`#photos > li:nth-child(${n}) .preview`);

describe('reordering', () => {
  test('Alt+arrow moves the focused photo, keeps focus on it and announces both positions', () => withApp({}, async (page) => {
    await addPhotos(page, 3);
    await label(page);
    const cases = [
      // where the focus is, key, order after, announcement after (null: unchanged)
      [[1, '.preview'], 'Alt+ArrowRight', ['P2', 'P1', 'P3'], 'Foto von Position 1 nach 2 verschoben.'],
      [[2, '.remove'], 'Alt+ArrowRight', ['P2', 'P3', 'P1'], 'Foto von Position 2 nach 3 verschoben.'],
      [[3, '.preview'], 'Alt+ArrowRight', ['P2', 'P3', 'P1'], null], // the last stays last
      [[1, '.preview'], 'Alt+ArrowLeft', ['P2', 'P3', 'P1'], null], // the first stays first
      [[2, 'textarea'], 'Alt+ArrowLeft', ['P2', 'P3', 'P1'], null], // inside a caption the text cursor moves
      [[3, '.edit'], 'Alt+ArrowLeft', ['P2', 'P1', 'P3'], 'Foto von Position 3 nach 2 verschoben.'],
    ];
    let said = '';
    for (const [[n, part], key, order, announced] of cases) {
      await page.locator(`#photos > li:nth-child(${n}) ${part}`).focus();
      await page.keyboard.press(key);
      assert.deepEqual(await captions(page), order, `${key} on ${part} of ${n}`);
      if (announced) {
        said = announced;
        const to = Number(/nach (\d)/.exec(announced)[1]);
        assert.equal(await focused(page), `Foto ${to} verschieben`);
      }
      assert.equal(await text(page, 'announcement'), said);
    }
    // Numbers and names follow the new order; the badge has two digits, the names the plain number.
    const names = await page.$$eval('#photos > li', (tiles) => tiles.map((t) => [t.getAttribute('aria-label'),
      t.querySelector('.badge .number').textContent, t.querySelector('textarea').getAttribute('aria-label'),
      t.querySelector('.remove').title, t.querySelector('.remove').getAttribute('aria-label')]));
    assert.deepEqual(names, [1, 2, 3].map((n) => [`Foto ${n}`, `0${n}`, `Bildunterschrift Foto ${n}`,
      `Foto ${n} entfernen`, `Foto ${n} entfernen`]));
  }));

  test('dragging a preview onto another tile gives it that tile\'s place', () => withApp({}, async (page) => {
    await addPhotos(page, 4);
    await label(page);
    const cases = [
      [1, 3, ['P2', 'P3', 'P1', 'P4']],
      [4, 2, ['P2', 'P4', 'P3', 'P1']],
    ];
    for (const [from, to, order] of cases) {
      await preview(page, from).dragTo(page.locator(`#photos > li:nth-child(${to}) textarea`));
      assert.deepEqual(await captions(page), order, `${from} onto ${to}`);
      assert.equal(await text(page, 'announcement'), `Foto von Position ${from} nach ${to} verschoben.`);
    }
    assert.equal(await page.locator('#photos .dragging, #photos .target').count(), 0);
  }));

  test('a drag onto its own tile or outside every tile changes nothing, not even the dirty flag', () => withApp({}, async (page) => {
    // The example is a clean board.
    await page.click('#demo');
    await idle(page, 8);
    assert.equal(await dirty(page), false);
    const before = await captions(page);
    await preview(page, 2).dragTo(page.locator('#photos > li:nth-child(2) textarea'));
    await preview(page, 3).dragTo(page.locator('.collection-bar h2'));
    assert.deepEqual(await captions(page), before);
    assert.equal(await dirty(page), false);
    assert.equal(await page.locator('#photos .dragging, #photos .target').count(), 0);
  }));
});

describe('removal and undo', () => {
  test('a removed photo comes back with caption, marks and number; focus follows', () => withApp({ clock: true }, async (page) => {
    await addPhotos(page, 3);
    await label(page);
    // Two marks on photo 2 through the editor.
    await page.click('#photos > li:nth-child(2) .edit');
    await page.waitForFunction(() => document.getElementById('editor').open);
    await page.focus('#drawing');
    for (const key of ['Enter', 'Shift+ArrowRight', 'Shift+ArrowDown', 'Enter', 'Enter', 'Shift+ArrowLeft', 'Enter']) {
      await page.keyboard.press(key);
    }
    await page.click('#apply');
    await page.locator('#photos > li:nth-child(2) .remove').click();
    assert.deepEqual(await captions(page), ['P1', 'P3']);
    assert.equal(await focused(page), 'Foto 2 verschieben'); // the photo that took its place
    assert.equal(await text(page, 'message'), 'Foto 2 entfernt.');
    assert.equal(await hidden(page, 'restore'), false);
    assert.equal(await text(page, 'count'), '2');

    await page.click('#restore');
    assert.deepEqual(await captions(page), ['P1', 'P2', 'P3']);
    assert.equal(await focused(page), 'Foto 2 verschieben');
    assert.equal(await hidden(page, 'notification'), true);
    await page.waitForFunction(() => !document.querySelector('#photos > li:nth-child(2) canvas').hidden);
    // Reopened, the editor counts the two marks that came back.
    await page.click('#photos > li:nth-child(2) .edit');
    await page.waitForFunction(() => document.getElementById('editor').open);
    assert.equal(await text(page, 'mark-count'), '2 Markierungen');
    await page.click('#cancel-editor');
    assert.equal(await dirty(page), true);
  }));

  test('only the newest removal can be undone, and only for 15 seconds', () => withApp({ clock: true }, async (page) => {
    await addPhotos(page, 6);
    await label(page);
    await page.locator('#photos > li:nth-child(2) .remove').click();
    await page.locator('#photos > li:nth-child(4) .remove').click(); // P5 now
    assert.equal(await text(page, 'message'), 'Foto 4 entfernt.');
    await page.click('#restore');
    assert.deepEqual(await captions(page), ['P1', 'P3', 'P4', 'P5', 'P6']);

    await page.locator('#photos > li:nth-child(1) .remove').click();
    await page.clock.runFor(14000);
    assert.equal(await hidden(page, 'notification'), false);
    await page.clock.runFor(1500);
    assert.equal(await hidden(page, 'notification'), true);
    assert.deepEqual(await captions(page), ['P3', 'P4', 'P5', 'P6']);

    // Any task ends the offer at once.
    await page.locator('#photos > li:nth-child(1) .remove').click();
    assert.equal(await hidden(page, 'restore'), false);
    await addPhotos(page, 1);
    assert.equal(await hidden(page, 'notification'), true);
    assert.deepEqual((await captions(page)).slice(0, 3), ['P4', 'P5', 'P6']);
  }));

  test('removing the only photo shows the start screen and focuses "Fotos hinzufügen"', () => withApp({}, async (page) => {
    await addPhotos(page, 1);
    await page.locator('#photos > li .remove').click();
    assert.equal(await hidden(page, 'empty'), false);
    assert.equal(await hidden(page, 'instructions'), true);
    assert.equal(await page.$eval('#pdf', (b) => b.disabled), true);
    assert.equal(await focused(page), 'add');
    assert.equal(await text(page, 'sheets'), 'A4');
    await page.click('#restore');
    assert.equal(await page.locator('#photos > li').count(), 1);
    assert.equal(await text(page, 'count'), '1');
    assert.equal(await page.$eval('#pdf', (b) => b.disabled), false);
  }));
});

describe('the window as a drop target', () => {
  // Drops as the engine delivers them: a DataTransfer with files or with a link only.
  async function dropOn(page, { files = [], uri = null, over = true } = {}) {
    files = files.map(([name, n]) => [name, picture(n).toString('base64')]);
    await page.evaluate(async ({ files, uri, over }) => {
      const data = new DataTransfer();
      for (const [name, base64] of files) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        data.items.add(new File([bytes], name, { type: 'application/octet-stream' }));
      }
      if (uri) data.setData('text/uri-list', uri);
      const target = document.querySelector('#photos') ?? document.body;
      if (over) target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      window.__overlay = !document.getElementById('drop').hidden;
      window.__prevented = !target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    }, { files, uri, over });
    await idle(page);
    return page.evaluate(() => ({ overlay: window.__overlay, prevented: window.__prevented }));
  }

  test('dropped image files are added whatever their names say; the overlay shows while they are over the window', () => withApp({}, async (page) => {
    const seen = await dropOn(page, { files: [['eins.jpg', 1], ['zwei', 2]] });
    assert.deepEqual(seen, { overlay: true, prevented: true });
    await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 2);
    assert.equal(await text(page, 'announcement'), '2 Fotos hinzugefügt.');
    assert.equal(await hidden(page, 'drop'), true);
    assert.equal(await dirty(page), true);
  }));

  // Each step: an event, the element it goes to, the element a leave names as
  // entered; then whether the overlay shows. WebKitGTK enters the next element
  // before it leaves the last and never names it; chromium leaves first and names it.
  const drags = {
    'across elements as WebKitGTK sends it, then out': [
      ['dragenter', 'body'], ['dragover', 'body', null, true],
      ['dragenter', '#photos'], ['dragleave', 'body', null, true], ['dragover', '#photos', null, true],
      ['dragenter', '#add'], ['dragleave', '#photos', null, true],
      ['dragleave', '#add', null, false],
    ],
    'across elements as chromium sends it, then out': [
      ['dragenter', 'body'], ['dragover', 'body', null, true],
      ['dragleave', 'body', '#photos', true], ['dragenter', '#photos'], ['dragover', '#photos', null, true],
      ['dragleave', '#photos', null, false],
    ],
    'a drop ends the count; the next drag leaves as it came': [
      ['dragenter', 'body'], ['dragenter', '#photos'], ['dragover', '#photos', null, true], ['drop', '#photos', null, false],
      ['dragenter', '#add'], ['dragover', '#add', null, true], ['dragleave', '#add', null, false],
    ],
  };
  for (const [name, steps] of Object.entries(drags)) {
    test(`the overlay: ${name}`, () => withApp({}, async (page) => {
      const seen = await page.evaluate((steps) => {
        const data = new DataTransfer();
        data.setData('text/uri-list', 'file:///tmp/x.png');
        return steps.map(([type, at, related]) => {
          document.querySelector(at).dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data,
            relatedTarget: related ? document.querySelector(related) : null }));
          return !document.getElementById('drop').hidden;
        });
      }, steps);
      steps.forEach(([type, at, , shown], i) => {
        if (shown !== undefined) assert.equal(seen[i], shown, `after ${type} on ${at} (step ${i + 1})`);
      });
    }));
  }

  test('a link without files shows the notice and adds nothing; a drop under a dialog is ignored', () => withApp({}, async (page) => {
    const seen = await dropOn(page, { uri: 'https://example.org/bild.jpg' });
    assert.equal(seen.prevented, true);
    assert.equal(await text(page, 'message'), NO_IMAGE);
    assert.equal(await page.locator('#photos > li').count(), 0);

    await page.click('#dismiss');
    await page.click('#about');
    const under = await dropOn(page, { files: [['eins.png', 1]] });
    assert.deepEqual(under, { overlay: false, prevented: true });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#photos > li').count(), 0);
    assert.equal(await hidden(page, 'notification'), true);
  }));
});

describe('counters', () => {
  test('the sheet counter follows the photos and the photos per page', () => withApp({}, async (page) => {
    assert.equal(await text(page, 'sheets'), 'A4');
    await addPhotos(page, 1);
    assert.equal(await text(page, 'sheets'), 'A4 · 1 Seite');
    await addPhotos(page, 4);
    assert.equal(await text(page, 'sheets'), 'A4 · 2 Seiten');
    assert.equal(await text(page, 'count'), '5');
    await page.click('.switch label:has(input[name="perPage"][value="2"])');
    assert.equal(await text(page, 'sheets'), 'A4 · 3 Seiten');
  }));
});

describe('a batch of photos', () => {
  let app;
  before(async () => {
    // The shell's progress and notifications as the batch calls them.
    app = await openSource({ record: ['progress', 'notify'] });
  });
  after(() => app?.close());

  // Runs a batch on the board: `existing` photos of the given byte sizes are
  // in the report first, their tiles off the board; entries are made in the
  // page, fixtures from their bytes. A renumbering shows as the count,
  // blanked before, written again.
  const fixtureBytes = (name) => (name === '1mib.png' ? paddedPng(1048576) : fixture(name)).toString('base64');
  function batch({ existing = [], entries, resolver = false, failTile = false }) {
    entries = entries.map((e) => (e.kind === 'fx' || e.kind === 'fxfile' ? { ...e, base64: fixtureBytes(e.file ?? 'jpeg-o6.jpg') } : e));
    return app.page.evaluate(async ({ existing, entries, resolver, failTile }) => {
      const { board, model } = window.__app;
      const state = model.report;
      for (const item of state.photos) board.dispose(item);
      const template = document.getElementById('tile').content.firstElementChild;
      state.photos = existing.map((n) => ({ blob: { size: n }, marks: [], tile: template.cloneNode(true) }));
      state.dirty = false;
      document.getElementById('announcement').textContent = '';
      document.getElementById('count').textContent = '';
      const files = [];
      for (const e of entries) {
        if (e.base64) files.push(new File([Uint8Array.from(atob(e.base64), (c) => c.charCodeAt(0))], e.name));
        if (e.kind === 'bytes') files.push(new File([new Uint8Array(e.size)], e.name));
        if (e.kind === 'gif') files.push(new File(['GIF89a'.padEnd(40, 'x')], e.name, { type: 'image/gif' }));
      }
      const resolved = [];
      const resolve = resolver ? async (entry) => {
        resolved.push(entry.name);
        if (entry.name === 'notice') throw new model.Notice('Die Datei ist nicht mehr da.');
        if (entry.name === 'plain') throw new Error('lost');
        return entry;
      } : undefined;
      // A tile cannot be made when its preview gets no address.
      const createObjectURL = URL.createObjectURL;
      if (failTile) URL.createObjectURL = () => { throw new Error('no tile'); };
      // Whether the board was numbered again by the time the summary came.
      const numberedAtNotify = [];
      const recorded = [];
      recorded.push = function push(entry) {
        if (entry[0] === 'notify') numberedAtNotify.push(document.getElementById('count').textContent !== '');
        return Array.prototype.push.call(this, entry);
      };
      globalThis.calls = recorded;
      try {
        await board.addPhotos(files, resolve);
      } finally {
        URL.createObjectURL = createObjectURL;
      }
      const calls = [...globalThis.calls];
      globalThis.calls = null;
      return {
        calls,
        numberedAtNotify,
        renumbered: document.getElementById('count').textContent !== '',
        numbers: [...document.querySelectorAll('#photos > li .number')].map((el) => el.textContent),
        tiles: document.getElementById('photos').children.length,
        added: state.photos.length - existing.length,
        dirty: state.dirty,
        announcement: document.getElementById('announcement').textContent,
        resolved,
      };
    }, { existing, entries, resolver, failTile });
  }

  test('a GIF in the middle: the other two are kept and numbered, the GIF reported', async () => {
    const r = await batch({ entries: [{ kind: 'fx', name: 'a.jpg' }, { kind: 'gif', name: 'b.gif' }, { kind: 'fx', name: 'c.jpg' }] });
    assert.deepEqual(r.calls, [
      ['progress', 'Fotos hinzufügen …', 0, 3], ['progress', 'Fotos hinzufügen …', 1, 3], ['progress', 'Fotos hinzufügen …', 2, 3],
      ['notify', '2 von 3 übernommen. b.gif: Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.', undefined, true],
    ]);
    assert.deepEqual([r.renumbered, r.numbers, r.numberedAtNotify], [true, ['01', '02'], [true]]);
    assert.deepEqual([r.tiles, r.added, r.dirty, r.announcement], [2, 2, true, '2 Fotos hinzugefügt.']);
  });

  test('damaged files beside sound ones: the sound ones are kept and the rest summed up', async () => {
    const names = [...soundImages, ...Object.keys(damagedImages)];
    const r = await batch({ entries: names.map((name) => ({ kind: 'fxfile', file: name, name })) });
    const refused = Object.keys(damagedImages);
    assert.deepEqual([r.tiles, r.added, r.announcement], [soundImages.length, soundImages.length, `${soundImages.length} Fotos hinzugefügt.`]);
    assert.deepEqual(r.calls.at(-1), ['notify', `${soundImages.length} von ${names.length} übernommen. ${refused[0]}: `
      + `Bild beschädigt oder nicht lesbar. Weitere ausgelassene Dateien: ${refused.length - 1}.`, undefined, true]);
  });

  test('at 498 photos a batch of five adds two; the rest are refused without being read', async () => {
    const entries = ['p1', 'p2', 'p3', 'p4', 'p5'].map((name) => ({ kind: 'fx', name }));
    const r = await batch({ existing: Array(498).fill(1000), entries, resolver: true });
    assert.deepEqual(r.resolved, ['p1', 'p2']);
    assert.equal(r.added, 2);
    assert.deepEqual(r.calls.at(-1), ['notify',
      '2 von 5 übernommen. p3: Höchstens 500 Fotos pro Projekt. Weitere ausgelassene Dateien: 2.', undefined, true]);
  });

  test('size limits per file and per project', async () => {
    const big = await batch({ entries: [{ kind: 'bytes', name: 'big.jpg', size: 40 * 1048576 }, { kind: 'bytes', name: 'tiny.jpg', size: 10 }] });
    assert.deepEqual(big.calls.at(-1), ['notify',
      '0 von 2 übernommen. big.jpg: Bild größer als 32 MiB. Weitere ausgelassene Dateien: 1.', undefined, true]);
    assert.deepEqual([big.dirty, big.announcement, big.renumbered], [false, '', false]);

    const nearly = 2 * 1073741824 - 1048576;
    const over = await batch({ existing: [nearly], entries: [{ kind: 'bytes', name: 'two.png', size: 2 * 1048576 }] });
    assert.equal(over.calls.at(-1)[1], '0 von 1 übernommen. two.png: Das Projekt darf bis zu 2 GiB Bilddaten enthalten.');
    const exact = await batch({ existing: [nearly], entries: [{ kind: 'fxfile', name: 'one.png', file: '1mib.png' }] });
    assert.deepEqual([exact.added, exact.announcement, exact.calls.some(([k]) => k === 'notify')], [1, 'Ein Foto hinzugefügt.', false]);

    const tiny = await batch({ entries: [{ kind: 'bytes', name: 'tiny.jpg', size: 10 }] });
    assert.equal(tiny.calls.at(-1)[1], '0 von 1 übernommen. tiny.jpg: Bild fehlt oder überschreitet 32 MiB.');
  });

  test('refusal texts: long names, resolver failures, a tile that cannot be made', async () => {
    const long = 'n'.repeat(100);
    const named = await batch({ entries: [{ kind: 'gif', name: long }] });
    assert.ok(named.calls.at(-1)[1].startsWith(`0 von 1 übernommen. ${'n'.repeat(60)}: Bitte`));

    const resolved = await batch({ entries: [{ kind: 'fx', name: 'notice' }, { kind: 'fx', name: 'plain' }], resolver: true });
    assert.equal(resolved.calls.at(-1)[1], '0 von 2 übernommen. notice: Die Datei ist nicht mehr da. Weitere ausgelassene Dateien: 1.');

    const noTile = await batch({ entries: [{ kind: 'fx', name: 'a.jpg' }], failTile: true });
    assert.deepEqual([noTile.added, noTile.tiles, noTile.calls.at(-1)[1]], [0, 0, '0 von 1 übernommen. a.jpg: Bild nicht lesbar.']);
  });

  test('an empty batch changes nothing and shows nothing', async () => {
    const r = await batch({ existing: [5000], entries: [] });
    assert.deepEqual(r, { calls: [], numberedAtNotify: [], renumbered: false, numbers: [], tiles: 0, added: 0, dirty: false, announcement: '', resolved: [] });
  });

  test('no page error along the way', () => assert.deepEqual(app.errors.map(String), []));
});
