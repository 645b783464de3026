// The upright decoder in a real engine: for every orientation the stored
// picture's corners land where the EXIF orientation puts them, for JPEG (the
// engine turns it) as for PNG and WebP (the page turns it), so a mark falls on
// the same spot whichever format the photo came in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { openApp } from './harness.mjs';
import { orientation, pngChunk, pngChunks, concat, PNG_SIGNATURE } from '../fixtures/images/exif.mjs';
import { uprightCorners } from '../fixtures/images/corners.mjs';

const dir = new URL('../fixtures/images/', import.meta.url);
const types = { jpg: 'image/jpeg', png: 'image/png', webp: 'image/webp' };
const extra = new Map(readdirSync(dir).filter((n) => /\.(jpg|png|webp)$/.test(n))
  .map((n) => [`/fx/${n}`, { body: readFileSync(new URL(n, dir)), type: types[n.split('.').pop()] }]));
extra.set('/blank.html', { body: '<!doctype html><meta charset="utf-8"><title>t</title>', type: 'text/html' });

// More chunks in front of the EXIF block than the reader's request budget allows.
const base = new Uint8Array(readFileSync(new URL('base.png', dir)));
const [ihdr, ...rest] = pngChunks(base);
extra.set('/fx/too-far.png', {
  type: 'image/png',
  body: Buffer.from(concat(PNG_SIGNATURE, ihdr.bytes, ...Array.from({ length: 2045 }, () => pngChunk('fiLl')),
    pngChunk('eXIf', orientation(6)), ...rest.map((c) => c.bytes))),
});

// A PNG and a WebP that say they are JPEGs: the type must not decide how they are turned.
for (const [name, as] of [['png-o6.png', 'png-o6-as-jpeg'], ['webp-o5.webp', 'webp-o5-as-jpeg']]) {
  extra.set(`/fx/${as}`, { body: readFileSync(new URL(name, dir)), type: 'image/jpeg' });
}

let app;
before(async () => { app = await openApp({ extra, path: 'blank.html' }); });
after(async () => { await app?.close(); });

// Decodes a fixture upright and names the colour at each corner of the result.
function upright(name, plain = false) {
  return app.page.evaluate(async ({ name, plain }) => {
    const { displayBitmap, readImageMetadata } = await import('/image-meta.js');
    const blob = await (await fetch(`/fx/${name}`)).blob();
    const bitmap = plain ? await createImageBitmap(blob, { imageOrientation: 'from-image' }) : await displayBitmap(blob);
    const { width, height } = bitmap;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    bitmap.close();
    const names = { red: [255, 0, 0], lime: [0, 255, 0], blue: [0, 0, 255], white: [255, 255, 255] };
    const at = (x, y) => {
      const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
      return Object.entries(names).sort(([, p], [, q]) =>
        Math.hypot(p[0] - r, p[1] - g, p[2] - b) - Math.hypot(q[0] - r, q[1] - g, q[2] - b))[0][0];
    };
    const m = 3; // away from the edges, where lossy coding blurs
    const corners = [at(m, m), at(width - 1 - m, m), at(m, height - 1 - m), at(width - 1 - m, height - 1 - m)];
    return { width, height, corners, orientation: (await readImageMetadata(blob)).orientation };
  }, { name, plain });
}


for (const o of [1, 2, 3, 4, 5, 6, 7, 8]) {
  test(`orientation ${o}: JPEG, PNG and WebP come out the same way up`, async () => {
    for (const name of [`jpeg-o${o}.jpg`, `png-o${o}.png`, `webp-o${o}.webp`]) {
      const result = await upright(name);
      assert.deepEqual(result, {
        width: o >= 5 ? 30 : 40, height: o >= 5 ? 40 : 30, corners: uprightCorners[o], orientation: o,
      }, name);
    }
  });
}

test('container variants are turned by their EXIF block', async () => {
  const cases = [
    ['png-exif-after.png', 6], ['png-preamble.png', 8], ['webp-vp8-last-odd.webp', 6],
    ['webp-vp8l.webp', 3], ['webp-vp8x-vp8l.webp', 5], ['jpeg-xmp-exif.jpg', 6],
    ['png-o6-as-jpeg', 6], ['webp-o5-as-jpeg', 5],
  ];
  for (const [name, o] of cases) {
    const { corners, orientation: found } = await upright(name);
    assert.deepEqual([corners, found], [uprightCorners[o], o], name);
  }
});

test('a block the reader could not reach is left to the engine', async () => {
  const ours = await upright('too-far.png');
  const engine = await upright('too-far.png', true);
  assert.equal(ours.orientation, 1);
  assert.deepEqual({ ...ours, orientation: 0 }, { ...engine, orientation: 0 });
});

test('undecodable bytes reject', async () => {
  const outcome = await app.page.evaluate(async () => {
    const { displayBitmap } = await import('/image-meta.js');
    const png = await (await fetch('/fx/png-o6.png')).arrayBuffer();
    const broken = new Blob([new Uint8Array(png).slice(0, 120)], { type: 'image/png' });
    const garbage = new Blob([new Uint8Array(64).fill(7)], { type: 'image/jpeg' });
    // A JPEG whose reads are slow: its early decode fails while it is still
    // being inspected, and that failure must not go unhandled meanwhile.
    class SlowBlob extends Blob {
      slice(...range) {
        const part = super.slice(...range);
        return { size: part.size, arrayBuffer: () => new Promise((ok) => setTimeout(ok, 300)).then(() => part.arrayBuffer()) };
      }
    }
    const slow = new SlowBlob([new Uint8Array(64).fill(7)], { type: 'image/jpeg' });
    const unhandled = [];
    addEventListener('unhandledrejection', (event) => unhandled.push(String(event.reason)));
    const results = [];
    for (const blob of [broken, garbage, slow]) {
      results.push(await displayBitmap(blob).then(() => 'decoded', () => 'rejected'));
    }
    return { results, unhandled };
  });
  assert.deepEqual(outcome, { results: ['rejected', 'rejected', 'rejected'], unhandled: [] });
});
