// The upright decoder in the real window's engine (WebKitGTK): for every
// orientation JPEG, PNG and WebP come out the same way up and the same size,
// so a mark placed on one lands on the same spot in preview, editor and PDF;
// and a file that this engine cannot decode, though it hands back a bitmap for
// it, is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp } from './harness.mjs';
import { uprightCorners } from '../fixtures/images/corners.mjs';
import { soundImages, damagedImages } from '../fixtures/images/decode-cases.mjs';

const dir = new URL('../fixtures/images/', import.meta.url);
const types = { jpg: 'image/jpeg', png: 'image/png', webp: 'image/webp' };
const fixture = (name) => ({ name, type: types[name.split('.').pop()], bytes: [...readFileSync(new URL(name, dir))] });

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

// Decodes each image upright in the page and names the colour at its corners.
function upright(images) {
  return app.executeAsync(`
    const [images, done] = arguments;
    (async () => {
      const { displayBitmap, readImageMetadata } = await import(new URL('image-meta.js', location.href).href);
      const names = { red: [255, 0, 0], lime: [0, 255, 0], blue: [0, 0, 255], white: [255, 255, 255] };
      const out = {};
      for (const { name, type, bytes } of images) {
        const blob = new Blob([new Uint8Array(bytes)], { type });
        const bitmap = await displayBitmap(blob);
        const { width, height } = bitmap;
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        bitmap.close();
        const at = (x, y) => {
          const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
          return Object.entries(names).sort(([, p], [, q]) =>
            Math.hypot(p[0] - r, p[1] - g, p[2] - b) - Math.hypot(q[0] - r, q[1] - g, q[2] - b))[0][0];
        };
        const m = 3;
        out[name] = { width, height, orientation: (await readImageMetadata(blob)).orientation,
          corners: [at(m, m), at(width - 1 - m, m), at(m, height - 1 - m), at(width - 1 - m, height - 1 - m)] };
        canvas.width = canvas.height = 0;
      }
      return out;
    })().then(done, (e) => done({ error: String(e) }));`, images);
}


test('every orientation of JPEG, PNG and WebP comes out upright', async () => {
  const names = [1, 2, 3, 4, 5, 6, 7, 8].flatMap((o) => [`jpeg-o${o}.jpg`, `png-o${o}.png`, `webp-o${o}.webp`]);
  const result = await upright(names.map(fixture));
  assert.equal(result.error, undefined);
  for (const name of names) {
    const o = Number(/o(\d)/.exec(name)[1]);
    assert.deepEqual(result[name], {
      width: o >= 5 ? 30 : 40, height: o >= 5 ? 40 : 30, orientation: o, corners: uprightCorners[o],
    }, name);
  }
});

test('container variants are turned by their EXIF block', async () => {
  const cases = { 'png-exif-after.png': 6, 'png-preamble.png': 8, 'webp-vp8-last-odd.webp': 6,
    'webp-vp8l.webp': 3, 'webp-vp8x-vp8l.webp': 5, 'jpeg-xmp-exif.jpg': 6 };
  const images = Object.keys(cases).map(fixture);
  // A PNG and a WebP that say they are JPEGs: the type must not decide how they are turned.
  for (const [name, o] of [['png-o6.png', 6], ['webp-o5.webp', 5]]) {
    images.push({ ...fixture(name), name: `${name} as JPEG`, type: 'image/jpeg' });
    cases[`${name} as JPEG`] = o;
  }
  const result = await upright(images);
  for (const [name, o] of Object.entries(cases)) {
    assert.deepEqual([result[name]?.corners, result[name]?.orientation], [uprightCorners[o], o], name);
  }
});

test('damaged files are refused although the engine hands back a bitmap; sound and transparent ones decode', async () => {
  const names = [...soundImages, ...Object.keys(damagedImages)];
  const result = await app.executeAsync(`
    const [images, done] = arguments;
    (async () => {
      const { displayBitmap } = await import(new URL('image-meta.js', location.href).href);
      const out = {};
      for (const { name, type, bytes } of images) {
        const blob = () => new Blob([new Uint8Array(bytes)], { type });
        // What the engine alone makes of the file: a bitmap, and whether any pixel shows.
        let engine;
        try {
          const b = await createImageBitmap(blob());
          const c = document.createElement('canvas');
          c.width = b.width;
          c.height = b.height;
          const ctx = c.getContext('2d');
          ctx.drawImage(b, 0, 0);
          const { data } = ctx.getImageData(0, 0, c.width, c.height);
          engine = data.some((v, i) => i % 4 === 3 && v !== 0) ? 'shows' : 'blank';
          b.close();
          c.width = c.height = 0;
        } catch {
          engine = 'refused';
        }
        const verdict = (p) => p.then((b) => { b.close(); return 'taken'; }, () => 'refused');
        out[name] = { engine, upright: await verdict(displayBitmap(blob())),
          held: await verdict(displayBitmap(blob(), undefined, new Uint8Array(bytes))) };
      }
      return out;
    })().then(done, (e) => done({ error: String(e) }));`, names.map(fixture));
  assert.equal(result.error, undefined);
  for (const name of soundImages) assert.deepEqual([result[name].upright, result[name].held], ['taken', 'taken'], name);
  for (const [name, what] of Object.entries(damagedImages)) assert.deepEqual([result[name].upright, result[name].held], ['refused', 'refused'], what);
  // The fault that the check is for: this engine answers damaged files with a blank bitmap
  // (WebKitGTK 2.50: all of them) where Chromium rejects.
  const engine = Object.keys(damagedImages).map((n) => result[n].engine);
  assert.ok(engine.every((e) => e !== 'shows') && engine.includes('blank'), JSON.stringify(engine));
});
