// The side panel as a person meets it: the header and logo remembered between
// runs, the restore at start, the local-memory failure, and the example.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp } from './harness.mjs';
import { dirty, text, hidden, focused, picture, idle } from './photos.mjs';

const KEY = 'BildKartothek:v1:kopf';
const NOT_RESTORED = 'Gespeicherte Projektdaten konnten nicht geladen werden.';
const NO_MEMORY = 'Lokales Merken ist nicht möglich. Speichern Sie Ihr Projekt als Datei.';

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
const todayIn = (page) => page.evaluate(() => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
});
const fields = (page) => page.evaluate(() => ['project', 'location', 'date', 'author']
  .map((id) => document.getElementById(id).value));

async function pickLogo(page) {
  await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: picture(1) });
  await page.waitForFunction(() => !document.getElementById('logo-view').hidden);
  await idle(page);
}

test('the header and the logo are stored as they are typed and are there again after a reload', () => withApp({}, async (page) => {
  await page.fill('#project', 'Wohnhaus Bergstraße');
  assert.deepEqual(await stored(page), { project: 'Wohnhaus Bergstraße', location: '', date: await todayIn(page), author: '', logo: null });
  await page.fill('#location', 'Leipzig');
  await page.fill('#date', '2025-03-09');
  await page.fill('#author', 'Kim');
  await page.focus('#choose-logo');
  await pickLogo(page);
  // Its button is hidden now: the focus goes on to "Ändern".
  assert.equal(await focused(page), 'replace-logo');
  const memory = await stored(page);
  assert.deepEqual(Object.keys(memory), ['project', 'location', 'date', 'author', 'logo']);
  assert.match(memory.logo, /^data:image\/png;base64,/);
  assert.equal(await text(page, 'date-de'), '09.03.2025');
  assert.equal(await page.getAttribute('#project', 'title'), 'Wohnhaus Bergstraße');

  await page.reload();
  await page.waitForFunction(() => !document.getElementById('logo-view').hidden);
  await idle(page);
  assert.deepEqual(await fields(page), ['Wohnhaus Bergstraße', 'Leipzig', '2025-03-09', 'Kim']);
  assert.equal(await page.getAttribute('#logo', 'src'), memory.logo);
  assert.equal(await hidden(page, 'choose-logo'), true);
  assert.equal(await text(page, 'date-de'), '09.03.2025');
  assert.equal(await dirty(page), false); // restoring is no change

  // Removing the logo focuses its button and forgets it.
  await page.click('#remove-logo');
  assert.equal(await focused(page), 'choose-logo');
  assert.equal((await stored(page)).logo, null);
  assert.equal(await page.getAttribute('#logo', 'src'), null);
}));

test('a picked logo that fails leaves the logo, the memory and the clean state as they were', () => withApp({}, async (page) => {
  await pickLogo(page);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('logo-view').hidden);
  await idle(page);
  const before = [await stored(page), await page.getAttribute('#logo', 'src')];
  await page.setInputFiles('#logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('Dies ist kein Bild, nur ein kurzer Text.') });
  await page.waitForFunction(() => !document.getElementById('notification').hidden);
  await idle(page);
  assert.equal(await text(page, 'message'), 'Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.');
  assert.deepEqual([await stored(page), await page.getAttribute('#logo', 'src')], before);
  assert.equal(await dirty(page), false);
}));

test('what is remembered at start', async (t) => {
  const header = { project: 'A', location: 'B', date: '2024-02-29', author: 'C', logo: null };
  const cases = [
    // name, stored value, fields after the start (null: today's date), notice
    ['a remembered empty date empties the date field', { ...header, date: '' }, ['A', 'B', '', 'C'], ''],
    ['a record with an extra key is refused', { ...header, extra: 1 }, ['', '', null, ''], NOT_RESTORED],
    ['a record without a key is refused', { project: 'A', location: 'B', date: '', author: 'C' }, ['', '', null, ''], NOT_RESTORED],
    ['text that is not JSON is refused', '{"project":', ['', '', null, ''], NOT_RESTORED],
    ['an invalid date is refused', { ...header, date: '2023-02-29' }, ['', '', null, ''], NOT_RESTORED],
    ['a logo that is no image fails with its check', { ...header, logo: 'data:image/png;base64,AAAA' }, ['', '', null, ''], null],
  ];
  for (const [name, value, expected, notice] of cases) {
    await t.test(name, () => withApp({ storage: { [KEY]: typeof value === 'string' ? value : JSON.stringify(value) } }, async (page) => {
      await idle(page);
      const today = await todayIn(page);
      assert.deepEqual(await fields(page), expected.map((v) => v ?? today));
      if (notice === null) assert.notEqual(await text(page, 'message'), '');
      else assert.equal(await text(page, 'message'), notice);
      // A refused record stays in storage until the next write.
      assert.equal(await page.evaluate((key) => localStorage.getItem(key) !== null, KEY), true);
    }));
  }
});

test('a header with a pasted control character is not stored', () => withApp({}, async (page) => {
  await page.fill('#project', 'Gut');
  await page.$eval('#location', (input) => {
    input.value = 'Bö\u0007se';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await stored(page), { project: 'Gut', location: '', date: await todayIn(page), author: '', logo: null });
}));

test('storage that refuses writes is reported once, at the first write', () => withApp({
  init: () => {
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
  },
}, async (page) => {
  await page.type('#project', 'A');
  assert.equal(await text(page, 'message'), NO_MEMORY);
  await page.click('#dismiss');
  await page.type('#project', 'BC');
  assert.equal(await hidden(page, 'notification'), true);
}));

test('the example: eight photos of 14.12.2026, 4 per page, "standard", clean, and not remembered', () => withApp({}, async (page) => {
  await page.fill('#project', 'Eigenes');
  await page.selectOption('#quality', 'high');
  await page.click('label:has(input[name="perPage"][value="2"])');
  const before = await stored(page);
  await page.click('#try');
  assert.equal(await page.$eval('#confirm', (d) => d.open), true); // unsaved changes: asked first
  await page.click('#replace');
  await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 8);
  await idle(page);
  const board = await page.evaluate(() => ({
    dates: [...document.querySelectorAll('#photos .taken-text')].map((el) => el.textContent),
    perPage: document.querySelector('input[name="perPage"]:checked').value,
    quality: document.getElementById('quality').value,
    sheets: document.getElementById('sheets').textContent,
    logo: document.getElementById('logo').src.slice(0, 22),
  }));
  assert.deepEqual(board, { dates: Array(8).fill('14.12.2026'), perPage: '4', quality: 'standard', sheets: 'A4 · 2 Seiten', logo: 'data:image/png;base64,' });
  assert.deepEqual((await fields(page)).slice(2), ['2026-12-14', 'Kim Beispiel']);
  assert.equal(await dirty(page), false);
  assert.deepEqual(await stored(page), before);

  // With the example open, typing is not remembered; "Neu" remembers the emptied header, and typing again is.
  await page.type('#author', 'X');
  assert.deepEqual(await stored(page), before);
  await page.click('#new');
  await page.click('#replace');
  await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 0);
  const today = await todayIn(page);
  assert.deepEqual(await stored(page), { project: '', location: '', date: today, author: '', logo: null });
  await page.type('#project', 'Neu');
  assert.equal((await stored(page)).project, 'Neu');

  // Without unsaved changes the example loads without a question.
  await page.click('#new');
  await page.click('#replace');
  await page.click('#demo');
  await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 8);
  assert.equal(await page.$eval('#confirm', (d) => d.open), false);
}));

test('the photos per page and the quality mark the work unsaved but write nothing', () => withApp({}, async (page) => {
  assert.equal(await dirty(page), false);
  await page.click('label:has(input[name="perPage"][value="2"])');
  assert.equal(await dirty(page), true);
  await page.selectOption('#quality', 'compact');
  assert.equal(await stored(page), null);
}));
