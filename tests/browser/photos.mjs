// Shared steps of the board, editor, header and drop tests: photos added
// through the picker, the board as a person reads it, and the dirty flag as
// the leave-page warning shows it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './harness.mjs';

const demo = join(root, 'src', 'demo');
// Landscape and portrait drawings, small enough to decode quickly.
export const picture = (n) => readFileSync(join(demo, `0${n}.png`));

// Adds photos through "Fotos hinzufügen" and waits for the batch to end.
export async function addPhotos(page, count, name = (i) => `foto-${i + 1}.png`) {
  const before = await page.locator('#photos > li').count();
  const files = Array.from({ length: count }, (_, i) => ({
    name: name(i), mimeType: 'image/png', buffer: picture((i % 8) + 1),
  }));
  await page.setInputFiles('#photo-files', files);
  await page.waitForFunction((n) => document.querySelectorAll('#photos > li').length === n
    && !document.getElementById('busy').open, before + count);
}

// Gives every tile a caption naming its photo, so that the order can be read.
export async function label(page) {
  const tiles = page.locator('#photos > li textarea');
  for (let i = 0; i < await tiles.count(); i++) await tiles.nth(i).fill(`P${i + 1}`);
}

export const captions = (page) => page.$$eval('#photos > li textarea', (all) => all.map((t) => t.value));

// The leave-page warning is asked for exactly while there is unsaved work.
export const dirty = (page) => page.evaluate(() => {
  const event = new Event('beforeunload', { cancelable: true });
  dispatchEvent(event);
  return event.defaultPrevented;
});

export const text = (page, id) => page.$eval(`#${id}`, (el) => el.textContent);
export const hidden = (page, id) => page.$eval(`#${id}`, (el) => el.hidden);
export const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el.id || el.getAttribute('aria-label') || el.className;
});

// Waits for every preview to be decoded, so that overlays have been drawn.
export const previewsLoaded = (page) => page.waitForFunction(() =>
  [...document.querySelectorAll('#photos .preview img')].every((img) => img.complete && img.naturalWidth > 0));
