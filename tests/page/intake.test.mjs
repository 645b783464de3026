// The checks made before any decoding: length, signature and the declared
// pixel size of PNG, WebP and JPEG files.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import fc from 'fast-check';
import { concat, jpegSegment } from '../fixtures/images/exif.mjs';
import { imageType, safeDimensions } from '../../src/app/intake.js';
import { Notice, MAX_PICTURE } from '../../src/app/model.js';

const TEXT = {
  length: 'Bild fehlt oder überschreitet 32 MiB.',
  size: 'Ungültiges oder zu großes Bild (max. 65 Megapixel und 16.384 Pixel je Kante).',
  webp: 'Unbekanntes WebP-Format.',
  format: 'Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.',
};

const refused = (text) => (error) => error instanceof Notice && error.message === text;
const blob = (bytes, type = '') => new Blob([bytes], { type });
const ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

function pngHead(width, height) {
  const b = concat(Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]), ascii('IHDR'), new Uint8Array(8));
  const v = new DataView(b.buffer);
  v.setUint32(16, width);
  v.setUint32(20, height);
  return b;
}

function webpHead(chunk, fill) {
  const b = concat(ascii('RIFF'), new Uint8Array(4), ascii('WEBP'), ascii(chunk), new Uint8Array(20));
  fill(new DataView(b.buffer), b);
  return b;
}
const vp8x = (w1, h1) => webpHead('VP8X', (v, b) => {
  b[24] = w1 & 255; b[25] = (w1 >> 8) & 255; b[26] = w1 >> 16;
  b[27] = h1 & 255; b[28] = (h1 >> 8) & 255; b[29] = h1 >> 16;
});
const vp8 = (w, h) => webpHead('VP8 ', (v) => { v.setUint16(26, w, true); v.setUint16(28, h, true); });
const vp8l = (w, h) => webpHead('VP8L', (v) => v.setUint32(21, ((w - 1) | ((h - 1) << 14)) >>> 0, true));

const frame = (marker, width, height) => jpegSegment(marker, Uint8Array.from([8, height >> 8, height & 255, width >> 8, width & 255, 3, 0, 0, 0]));
const jpegOf = (...parts) => concat(Uint8Array.from([0xff, 0xd8]), ...parts, new Uint8Array(16));

describe('safeDimensions', () => {
  const cases = [
    [16384, 3967, true], [16384, 3968, false], [8062, 8062, true], [8063, 8063, false],
    [8125, 8000, true], [16385, 1, false], [1, 16385, false], [0, 10, false], [10, 0, false], [1, 1, true], [NaN, 10, false],
  ];
  for (const [w, h, ok] of cases) {
    test(`${w} × ${h}`, () => {
      if (ok) assert.equal(safeDimensions(w, h), undefined);
      else assert.throws(() => safeDimensions(w, h), refused(TEXT.size));
    });
  }
});

describe('imageType', () => {
  const cases = [
    ['23 bytes', new Uint8Array(23), TEXT.length],
    ['24-byte PNG header of 100 × 100', pngHead(100, 100), 'image/png'],
    ['PNG declaring 2^32 − 1 wide', pngHead(0xffffffff, 1), TEXT.size],
    ['PNG declaring 0 high', pngHead(10, 0), TEXT.size],
    ['PNG signature without IHDR', concat(pngHead(10, 10).subarray(0, 12), ascii('IDAT'), new Uint8Array(8)), TEXT.format],
    ['PNG typed as JPEG', pngHead(100, 100), 'image/png', 'image/jpeg'],
    ['VP8X 16,383 and 99 mean 16,384 × 100', vp8x(16383, 99), 'image/webp'],
    ['VP8X 16,385 wide', vp8x(16384, 0), TEXT.size],
    ['VP8 with scale bits set', vp8(0xc000 | 100, 0x4000 | 80), 'image/webp'],
    ['VP8 of width 0 (scale bits only)', vp8(0xc000, 80), TEXT.size],
    ['VP8L 100 × 50', vp8l(100, 50), 'image/webp'],
    ['VP8L 16,384 × 16,384', vp8l(16384, 16384), TEXT.size],
    ['VP8L 16,384 × 3,967', vp8l(16384, 3967), 'image/webp'],
    ['unknown first WebP chunk', webpHead('VP8Y', () => {}), TEXT.webp],
    ['29 bytes of RIFF…WEBP', webpHead('VP8X', () => {}).subarray(0, 29), TEXT.format],
    ['JPEG with fill bytes and a baseline frame', jpegOf(Uint8Array.from([0xff, 0xff, 0xff]), frame(0xc0, 640, 480)), 'image/jpeg'],
    ['JPEG: Huffman tables are no frame', jpegOf(frame(0xc4, 60000, 60000), frame(0xc0, 640, 480)), 'image/jpeg'],
    ['JPEG: C8 and CC are no frames', jpegOf(frame(0xc8, 60000, 1), frame(0xcc, 60000, 1), frame(0xc1, 20, 20)), 'image/jpeg'],
    ['JPEG: a progressive frame counts', jpegOf(frame(0xc2, 16385, 1)), TEXT.size],
    ['JPEG: markers without length', jpegOf(Uint8Array.from([0xff, 0x01, 0xff, 0xd3]), frame(0xcf, 10, 10)), 'image/jpeg'],
    ['JPEG: segment length below 2', jpegOf(Uint8Array.from([0xff, 0xe0, 0, 1]), frame(0xc0, 10, 10)), TEXT.format],
    ['JPEG: no FF where a marker begins', jpegOf(jpegSegment(0xe0, new Uint8Array(3)), Uint8Array.from([0]), frame(0xc0, 10, 10)), TEXT.format],
    ['JPEG: scan data before the frame', jpegOf(Uint8Array.from([0xff, 0xda, 0, 2]), frame(0xc0, 10, 10)), TEXT.format],
    ['JPEG: end of image before the frame', jpegOf(Uint8Array.from([0xff, 0xd9]), frame(0xc0, 10, 10)), TEXT.format],
    ['GIF', concat(ascii('GIF89a'), new Uint8Array(40)), TEXT.format],
  ];
  // Bytes already in memory give the verdict the Blob gives, and the Blob is not read.
  class Unread extends Blob { slice() { throw new Error('the Blob was read'); } }
  for (const [name, bytes, expected, type] of cases) {
    test(name, async () => {
      for (const result of [imageType(blob(bytes, type)), imageType(new Unread([bytes], { type }), bytes)]) {
        if (expected.startsWith('image/')) assert.equal(await result, expected);
        else await assert.rejects(result, refused(expected));
      }
    });
  }

  test('length limit: exactly 32 MiB passes, one byte more fails', async () => {
    const big = new Uint8Array(MAX_PICTURE + 1);
    big.set(pngHead(100, 100));
    assert.equal(await imageType(blob(big.subarray(0, MAX_PICTURE))), 'image/png');
    await assert.rejects(imageType(blob(big)), refused(TEXT.length));
    // Held bytes are what counts: a file that grew after it was read is judged by what was read.
    assert.equal(await imageType(blob(big), big.subarray(0, MAX_PICTURE)), 'image/png');
    await assert.rejects(imageType(blob(big.subarray(0, 100)), big), refused(TEXT.length));
    await assert.rejects(imageType(null), refused(TEXT.length));
  });

  test('a JPEG frame header must start within the first 4 MiB', async () => {
    const at = (offset) => {
      const bytes = new Uint8Array(4194304 + 64);
      bytes.set([0xff, 0xd8]);
      // One APP segment reaching up to the frame, then the frame itself.
      bytes.set(jpegSegment(0xe2, new Uint8Array(0)), 2);
      let q = 2;
      while (q < offset) {
        const length = Math.min(65535, offset - q - 2);
        if (length < 2) throw new Error('bad layout');
        bytes.set([0xff, 0xe2, length >> 8, length & 255], q);
        q += 2 + length;
      }
      bytes.set(frame(0xc0, 100, 100), offset);
      return blob(bytes);
    };
    assert.equal(await imageType(at(4194295)), 'image/jpeg');
    await assert.rejects(imageType(at(4194296)), refused(TEXT.format));
    const held = async (b) => imageType(b, new Uint8Array(await b.arrayBuffer()));
    assert.equal(await held(at(4194295)), 'image/jpeg');
    await assert.rejects(held(at(4194296)), refused(TEXT.format));
  });

  test('reads 64 bytes of a PNG or WebP; of a JPEG only as far as its frame header, never past 4 MiB', async () => {
    const reads = [];
    class Spy extends Blob {
      slice(start, end) { reads.push([start, end]); return super.slice(start, end); }
    }
    const padded = (head) => concat(head, new Uint8Array(8 * 1048576));
    const read = async (bytes) => {
      reads.length = 0;
      const type = await imageType(new Spy([bytes])).catch((e) => e.message);
      return { type, reads: reads.slice() };
    };
    assert.deepEqual(await read(padded(pngHead(10, 10))), { type: 'image/png', reads: [[0, 64]] });
    assert.deepEqual(await read(padded(vp8l(10, 10))), { type: 'image/webp', reads: [[0, 64]] });
    assert.deepEqual(await read(padded(jpegOf(frame(0xc0, 10, 10)))), { type: 'image/jpeg', reads: [[0, 64], [0, 65536]] });
    // A frame behind 300 KiB of APP segments: the window widens, in order and without gaps.
    const app = Array.from({ length: 5 }, () => jpegSegment(0xe1, new Uint8Array(61440)));
    const far = await read(padded(jpegOf(...app, frame(0xc0, 10, 10))));
    assert.equal(far.type, 'image/jpeg');
    assert.deepEqual(far.reads.slice(0, 2), [[0, 64], [0, 65536]]);
    for (let k = 2; k < far.reads.length; k++) assert.equal(far.reads[k][0], far.reads[k - 1][1]);
    assert.ok(far.reads.at(-1)[1] < 2 * 1048576, `read up to ${far.reads.at(-1)[1]}`);
    // No frame at all: the walk stops at 4 MiB.
    const none = await read(padded(jpegOf(...Array.from({ length: 80 }, () => jpegSegment(0xe1, new Uint8Array(65000))))));
    assert.equal(none.type, TEXT.format);
    assert.equal(none.reads.at(-1)[1], 4194304);
  });

  test('an unreadable Blob passes the engine\'s error on, not a Notice', async () => {
    class Gone extends Blob { slice() { return { arrayBuffer: () => Promise.reject(new TypeError('gone')) }; } }
    await assert.rejects(imageType(new Gone([pngHead(10, 10)])), (e) => e instanceof TypeError && !(e instanceof Notice));
  });

  test('fixtures are typed by their bytes', async () => {
    const dir = new URL('../fixtures/images/', import.meta.url);
    const types = { jpg: 'image/jpeg', png: 'image/png', webp: 'image/webp' };
    for (const name of readdirSync(dir).filter((n) => /\.(jpg|png|webp)$/.test(n))) {
      assert.equal(await imageType(blob(readFileSync(new URL(name, dir)), 'image/gif')), types[name.split('.').pop()], name);
    }
  });

  test('mutated headers give a type or one of the four refusals, nothing else', async () => {
    const dir = new URL('../fixtures/images/', import.meta.url);
    const seeds = ['jpeg-o6.jpg', 'png-o6.png', 'webp-o6.webp', 'base-vp8.webp', 'base-vp8l.webp']
      .map((n) => new Uint8Array(readFileSync(new URL(n, dir))));
    const texts = new Set(Object.values(TEXT));
    await fc.assert(fc.asyncProperty(
      fc.integer({ min: 0, max: seeds.length - 1 }),
      fc.array(fc.tuple(fc.integer({ min: 0, max: 63 }), fc.integer({ min: 0, max: 255 })), { maxLength: 8 }),
      fc.option(fc.nat(), { nil: undefined }),
      async (seed, edits, cut) => {
        let bytes = seeds[seed].slice();
        for (const [at, value] of edits) if (at < bytes.length) bytes[at] = value;
        if (cut !== undefined) bytes = bytes.subarray(0, cut % (bytes.length + 1));
        try {
          assert.ok(['image/jpeg', 'image/png', 'image/webp'].includes(await imageType(blob(bytes))));
        } catch (error) {
          assert.ok(error instanceof Notice && texts.has(error.message), String(error));
        }
      }), { seed: 4711, numRuns: 500 });
  });
});
