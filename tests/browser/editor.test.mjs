// The mark editor as a person uses it: drawing by pointer and by keyboard,
// the size thresholds, the limit of 150 marks, undo, Esc, "Übernehmen", and
// what it keeps of the photo when it closes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { addPhotos, dirty, idle, text } from './photos.mjs';

const LIMIT = 'Höchstens 150 Markierungen je Foto.';

describe('mark editor', () => {
  let app;
  let page;
  before(async () => {
    app = await openApp();
    page = app.page;
    await addPhotos(page, 2); // 840 × 600 and 600 × 820
  });
  after(async () => {
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  async function open(n = 1) {
    await page.click(`#photos > li:nth-child(${n}) .edit`);
    await page.waitForFunction(() => document.getElementById('editor').open);
    // The selection lasts from one opening to the next; each test starts from red arrows.
    await page.check('input[name="shape"][value="arrow"]', { force: true });
    await page.check('input[name="color"][value="red"]', { force: true });
  }
  const close = async () => {
    await page.click('#cancel-editor');
    await page.waitForFunction(() => !document.getElementById('editor').open);
  };
  const count = () => text(page, 'mark-count');
  const keys = async (...list) => {
    for (const key of list) await page.keyboard.press(key);
  };
  // A point of the canvas as shown, in fractions of its box.
  async function at(fx, fy) {
    const box = await page.locator('#drawing').boundingBox();
    return [box.x + fx * box.width, box.y + fy * box.height];
  }
  // The drawing canvas's pixel at fractions of its size.
  const pixel = (fx, fy, id = 'drawing') => page.$eval(`#${id}`, (c, [fx, fy]) => [...c.getContext('2d')
    .getImageData(Math.floor(fx * (c.width - 1)), Math.floor(fy * (c.height - 1)), 1, 1).data], [fx, fy]);

  test('the photo is worked on with its longer edge at 1920 px, named by its number', async () => {
    for (const [n, size] of [[1, [1920, 1371]], [2, [1405, 1920]]]) {
      await open(n);
      assert.deepEqual(await page.$eval('#drawing', (c) => [c.width, c.height]), size);
      assert.equal(await text(page, 'heading-editor'), `Foto ${n} markieren`);
      assert.equal(await count(), '0 Markierungen');
      assert.equal(await page.$eval('#undo', (b) => b.disabled), true);
      await close();
      // Closing lets go of the working image.
      assert.deepEqual(await page.$eval('#drawing', (c) => [c.width, c.height]), [1, 1]);
    }
  });

  test('a pointer drag draws a mark where it went, also when released outside the canvas', async () => {
    await open(1);
    await page.click('label:has(input[name="shape"][value="rect"])');
    await page.click('label:has(input[name="color"][value="yellow"])');
    await page.mouse.move(...await at(0.2, 0.3));
    await page.mouse.down();
    await page.mouse.move(...await at(0.5, 0.5), { steps: 4 });
    await page.mouse.move(...await at(0.8, 1.3), { steps: 4 }); // below the canvas: held on its edge
    await page.mouse.up();
    assert.equal(await count(), '1 Markierung');
    // The rectangle's top edge runs through (0.5, 0.3) in yellow.
    const [r, g, b] = await pixel(0.5, 0.3);
    assert.ok(r > 200 && g > 180 && b < 80, `yellow expected, got ${[r, g, b]}`);
    await close();
  });

  test('marks below the size thresholds are dropped without a word', async () => {
    await open(1);
    await page.focus('#drawing');
    const shape = (value) => page.click(`label:has(input[name="shape"][value="${value}"])`).then(() => page.focus('#drawing'));
    const cases = [
      // shape, keys between start and end, kept
      ['arrow', [], false],
      ['arrow', ['ArrowRight'], true],
      ['rect', ['ArrowRight'], false], // no height
      ['ellipse', ['ArrowDown'], false], // no width
      ['rect', ['ArrowRight', 'ArrowDown'], true],
      ['ellipse', ['ArrowLeft', 'ArrowUp'], true],
    ];
    let marks = 0;
    for (const [value, between, kept] of cases) {
      await shape(value);
      await keys('Enter', ...between, 'Enter');
      if (kept) marks++;
      assert.equal(await count(), `${marks} ${marks === 1 ? 'Markierung' : 'Markierungen'}`, `${value} ${between}`);
    }
    // At the limit itself, with pointer positions as exact as the engine takes them.
    const edges = [
      // shape, dx and dy in fractions of the photo, kept
      ['arrow', 0.0029, 0, false],
      ['arrow', 0.0022, 0.0022, true], // length 0.0031
      ['rect', 0.0031, 0.0031, true],
      ['rect', 0.0031, 0.0029, false],
      ['ellipse', 0.0029, 0.05, false],
    ];
    for (const [value, dx, dy, kept] of edges) {
      await shape(value);
      await page.$eval('#drawing', (canvas, [dx, dy]) => {
        const box = canvas.getBoundingClientRect();
        const send = (type, fx, fy) => canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1,
          isPrimary: true, button: 0, clientX: box.left + fx * box.width, clientY: box.top + fy * box.height }));
        send('pointerdown', 0.3, 0.3);
        send('pointerup', 0.3 + dx, 0.3 + dy);
      }, [dx, dy]);
      if (kept) marks++;
      assert.equal(await count(), `${marks} Markierungen`, `${value} ${dx} ${dy}`);
    }
    // A click without movement is no mark either.
    await page.mouse.click(...await at(0.4, 0.4));
    assert.equal(await count(), `${marks} Markierungen`);
    await close();
  });

  test('150 marks are the limit; "Rückgängig" frees a place again', async () => {
    await open(2);
    await page.focus('#drawing');
    for (let i = 0; i < 150; i++) await keys('Enter', i % 2 ? 'Shift+ArrowLeft' : 'Shift+ArrowRight', 'Enter');
    assert.equal(await count(), LIMIT);
    await keys('Enter', 'Shift+ArrowDown', 'Enter');
    await page.mouse.move(...await at(0.1, 0.1));
    await page.mouse.down();
    await page.mouse.move(...await at(0.6, 0.6), { steps: 3 });
    await page.mouse.up();
    assert.equal(await count(), LIMIT);
    await page.click('#undo');
    assert.equal(await count(), '149 Markierungen');
    await page.focus('#drawing');
    await keys('Enter', 'Shift+ArrowDown', 'Enter');
    assert.equal(await count(), LIMIT);
    await close();
  });

  test('Esc drops a mark in progress first, and closes without changes the second time', async () => {
    await open(1);
    await page.focus('#drawing');
    await keys('Enter', 'Shift+ArrowRight', 'Enter', 'Enter', 'Shift+ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#editor', (d) => d.open), true);
    await keys('Enter'); // a new start: the dropped mark is gone
    await keys('Shift+ArrowUp', 'Shift+ArrowLeft', 'Enter');
    assert.equal(await count(), '2 Markierungen');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('editor').open);
    await open(1);
    assert.equal(await count(), '0 Markierungen');
    await close();
  });

  test('Ctrl+Z takes back the last mark, ends a drag in progress, and leaves a mark in progress alone when there is none', async () => {
    await open(1);
    await page.focus('#drawing');
    await keys('Enter', 'Shift+ArrowRight', 'Enter');
    await page.mouse.move(...await at(0.2, 0.2));
    await page.mouse.down();
    await page.mouse.move(...await at(0.4, 0.4), { steps: 3 });
    await page.keyboard.press('Control+z');
    assert.equal(await count(), '0 Markierungen');
    await page.mouse.move(...await at(0.7, 0.7), { steps: 3 });
    await page.mouse.up();
    assert.equal(await count(), '0 Markierungen');

    await page.focus('#drawing');
    await keys('Enter', 'Shift+ArrowDown', 'Shift+ArrowDown');
    await page.keyboard.press('Control+Shift+Z'); // nothing to take back: the mark in progress stays
    await keys('Enter');
    assert.equal(await count(), '1 Markierung');
    await close();
  });

  test('the crosshair shows for the keyboard only, at the centre on every opening', async () => {
    await open(1);
    const white = async () => (await pixel(0.5, 0.5)).join() === '255,255,255,255';
    assert.equal(await white(), false);
    await page.focus('input[name="color"]:checked');
    await page.keyboard.press('Tab'); // past the disabled "Rückgängig" onto the canvas
    assert.equal(await page.evaluate(() => document.activeElement.id), 'drawing');
    assert.equal(await white(), true);
    await page.mouse.move(...await at(0.9, 0.1));
    await page.mouse.down();
    assert.equal(await white(), false);
    await page.mouse.up();
    await close();
  });

  test('a second pointer or another button does not start a mark', async () => {
    await open(1);
    await page.mouse.move(...await at(0.2, 0.2));
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(...await at(0.6, 0.6), { steps: 3 });
    await page.mouse.up({ button: 'right' });
    await page.$eval('#drawing', (canvas) => {
      const box = canvas.getBoundingClientRect();
      const send = (type, f) => canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7,
        isPrimary: false, button: 0, clientX: box.left + f * box.width, clientY: box.top + f * box.height }));
      send('pointerdown', 0.1);
      send('pointermove', 0.5);
      send('pointerup', 0.9);
    });
    assert.equal(await count(), '0 Markierungen');
    await close();
  });

  test('"Übernehmen" puts the marks on the tile and marks the work unsaved, also without a change', async () => {
    // The board's flag is clean after a fresh example only; start from a new project.
    await page.click('#new');
    if (await page.$eval('#confirm', (d) => d.open)) await page.click('#replace');
    await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 0);
    await page.click('#demo');
    await idle(page, 8);
    assert.equal(await dirty(page), false);
    await open(3);
    await close();
    assert.equal(await dirty(page), false); // cancelled: nothing changed
    await open(3);
    await page.click('#apply');
    assert.equal(await dirty(page), true);
    assert.equal(await page.$eval('#photos > li:nth-child(3) canvas', (c) => c.hidden), true);

    await open(3);
    await page.focus('#drawing');
    await keys('Enter', 'Shift+ArrowRight', 'Shift+ArrowRight', 'Enter');
    await page.click('#apply');
    await page.waitForFunction(() => !document.getElementById('editor').open);
    const overlay = await page.$eval('#photos > li:nth-child(3)', (tile) => {
      const img = tile.querySelector('.preview img');
      const c = tile.querySelector('canvas');
      return [c.hidden, c.width === img.naturalWidth, c.height === img.naturalHeight];
    });
    assert.deepEqual(overlay, [false, true, true]);
    // The arrow runs right from the centre: red in the overlay at its middle.
    const [r, g, b] = await pixel(0.55, 0.5, 'photos > li:nth-child(3) canvas');
    assert.ok(r > 180 && g < 90 && b < 90, `red expected, got ${[r, g, b]}`);
  });
});
