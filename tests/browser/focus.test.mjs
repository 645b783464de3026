// Where keyboard focus goes and when its ring shows: the ring after keys
// only, and focus whose element the work hides or removes back on "Fotos
// hinzufügen", from where Tab goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp } from './harness.mjs';
import { addPhotos, focused } from './photos.mjs';

// The focused element's name and whether its ring is drawn.
const ring = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return [el.id || el.getAttribute('aria-label') || el.className, getComputedStyle(el).outlineStyle !== 'none'];
});

test('the ring shows after keys only, also on a dialog\'s first control and on a moved photo', () => withApp({}, async (page) => {
  await addPhotos(page, 2);
  const cases = [
    // what the hand does, the focused element and whether it is ringed after it
    ['a click on "Markieren"', () => page.click('#photos > li:nth-child(1) .edit'), ['close-editor', false]],
    ['Esc', () => page.keyboard.press('Escape'), ['edit', true]],
    ['Return on "Markieren"', () => page.keyboard.press('Enter'), ['close-editor', true]],
    ['a click on "Abbrechen"', () => page.click('#cancel-editor'), ['edit', false]],
    ['a click on a photo', () => page.click('#photos > li:nth-child(1) .preview'), ['Foto 1 verschieben', false]],
    ['Alt+→', () => page.keyboard.press('Alt+ArrowRight'), ['Foto 2 verschieben', true]],
    ['a click into a caption', () => page.click('#photos > li:nth-child(1) textarea'), ['Bildunterschrift Foto 1', false]],
    ['typing there', () => page.keyboard.type('Flur'), ['Bildunterschrift Foto 1', false]],
    ['Tab from there', () => page.keyboard.press('Tab'), ['edit', true]],
  ];
  for (const [what, act, expected] of cases) {
    await act();
    await page.waitForFunction(() => !document.getElementById('busy').open);
    assert.deepEqual(await ring(page), expected, `after ${what}`);
  }
}));

test('after "Mit Beispiel ausprobieren" by keyboard the focus is on "Fotos hinzufügen", and Tab goes on', () => withApp({}, async (page) => {
  await page.focus('#try');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 8
    && !document.getElementById('busy').open);
  assert.deepEqual(await ring(page), ['add', true]);
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Foto 1 verschieben');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'demo');
}));
