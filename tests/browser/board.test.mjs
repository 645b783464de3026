// The photo board as a person uses it: reordering by drag and by Alt+arrow,
// removal with its undo, files and links dropped on the window, the counters,
// and "Neu".
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { withApp } from './harness.mjs';
import { addPhotos, label, captions, dirty, text, hidden, focused, picture } from './photos.mjs';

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
    await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 8
      && !document.getElementById('busy').open);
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
    await page.waitForFunction(() => !document.getElementById('busy').open);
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

describe('counters and "Neu"', () => {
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

  test('"Neu" asks only with unsaved changes and then clears the board and focuses the first field', () => withApp({}, async (page) => {
    await addPhotos(page, 2);
    await page.fill('#project', 'Altbau');
    await page.fill('#date', '2020-01-02');
    await page.click('#new');
    assert.equal(await page.$eval('#confirm', (d) => d.open), true);
    assert.equal(await text(page, 'heading-confirm'), 'Projekt ersetzen?');
    await page.click('#cancel');
    assert.equal(await page.locator('#photos > li').count(), 2);

    await page.click('#new');
    await page.click('#replace');
    await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 0);
    assert.equal(await page.inputValue('#project'), '');
    assert.equal(await page.inputValue('#date'), await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    }));
    assert.equal(await focused(page), 'project');
    assert.equal(await dirty(page), false);
    assert.equal(await hidden(page, 'empty'), false);

    await page.click('#new'); // nothing unsaved: no question
    assert.equal(await page.$eval('#confirm', (d) => d.open), false);
  }));
});
