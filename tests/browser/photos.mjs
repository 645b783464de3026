// Shared steps of the board, editor, header, intake and drop tests: photos
// added through the picker, image fixtures, the board as a person reads it,
// the end of a task, and the dirty flag as the leave-page warning shows it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './harness.mjs';
import { pngChunk, pngWith } from '../fixtures/images/exif.mjs';

const demo = join(root, 'src', 'demo');
// Landscape and portrait drawings, small enough to decode quickly.
export const picture = (n) => readFileSync(join(demo, `0${n}.png`));

const fixtures = join(root, 'tests', 'fixtures', 'images');
export const fixture = (name) => readFileSync(join(fixtures, name));

// A decodable PNG padded with an ancillary chunk to exactly `size` bytes.
export function paddedPng(size) {
  const base = fixture('base.png');
  return Buffer.from(pngWith(base, [pngChunk('fiLl', new Uint8Array(size - base.length - 12))]));
}

// The end of the running task: the busy dialog closed, and with `tiles` given,
// that many photos on the board.
export const idle = (page, tiles) => page.waitForFunction((n) => !document.getElementById('busy').open
  && (n === undefined || document.querySelectorAll('#photos > li').length === n), tiles);

// Adds photos through "Fotos hinzufügen" and waits for the batch to end.
export async function addPhotos(page, count, name = (i) => `foto-${i + 1}.png`) {
  const before = await page.locator('#photos > li').count();
  const files = Array.from({ length: count }, (_, i) => ({
    name: name(i), mimeType: 'image/png', buffer: picture((i % 8) + 1),
  }));
  await page.setInputFiles('#photo-files', files);
  await idle(page, before + count);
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
