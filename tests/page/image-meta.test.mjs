// EXIF reading without a decoder: container walks, the TIFF parser, the read
// bounds, the cache, the EXIF-less copy that the upright decoder hands to the
// engine, and how it tells a blank bitmap of an undecodable file from a clear
// picture (with the engine's decoder, canvas and image element faked).
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import fc from 'fast-check';
import { readImageMetadata, displayBitmap } from '../../src/image-meta.js';
import {
  tiff, orientation, TAG, concat, pngWith, pngChunk, pngChunks, pngImage, webpWith, webpChunk, webpImage, vp8x, jpegWith,
  jpegSegment, xmp, PNG_SIGNATURE,
} from '../fixtures/images/exif.mjs';
import { soundImages, damagedImages, typeOf } from '../fixtures/images/decode-cases.mjs';

const dir = new URL('../fixtures/images/', import.meta.url);
const file = (name) => new Uint8Array(readFileSync(new URL(name, dir)));
const png = file('base.png');
const jpeg = file('base.jpg');
const vp8 = file('base-vp8.webp');
const none = { date: '', orientation: 1 };

// A Blob that records every range read from it.
class SpyBlob extends Blob {
  constructor(bytes, type = '') {
    super([bytes], { type });
    this.reads = [];
  }
  slice(start = 0, end = this.size, type) {
    this.reads.push([start, end]);
    return super.slice(start, end, type);
  }
}

const meta = (bytes) => readImageMetadata(new Blob([bytes]));
// A TIFF block inside a PNG, where no preamble is needed.
const inPng = (block) => meta(pngWith(png, [pngChunk('eXIf', block)]));
const ascii = (tag, value, extra = {}) => ({ tag, type: 2, value, ...extra });

describe('fixtures as writers store them', () => {
  const cases = [
    ...[1, 2, 3, 4, 5, 6, 7, 8].flatMap((o) => ['jpeg-o%.jpg', 'png-o%.png', 'webp-o%.webp']
      .map((n) => [n.replace('%', o), { date: '2024-05-06', orientation: o }])),
    ['base.jpg', none], ['base.png', none], ['base-vp8.webp', none], ['base-vp8l.webp', none],
    ['png-exif-after.png', { date: '', orientation: 6 }],
    ['png-preamble.png', { date: '', orientation: 8 }],
    ['webp-vp8-last-odd.webp', { date: '', orientation: 6 }],
    ['webp-vp8l.webp', { date: '', orientation: 3 }],
    ['webp-vp8x-vp8l.webp', { date: '', orientation: 5 }],
    ['jpeg-xmp-exif.jpg', { date: '2021-07-08', orientation: 6 }],
  ];
  for (const [name, expected] of cases) {
    test(name, async () => assert.deepEqual(await meta(file(name)), expected));
  }
});

describe('TIFF parser', () => {
  const dates = [
    ['impossible original falls back to DateTime',
      [ascii(TAG.original, '2023:02:29 10:00:00'), ascii(TAG.dateTime, '2023:03:01 08:00:00')], '2023-03-01'],
    ['leap day', [ascii(TAG.original, '2024:02:29 10:00:00')], '2024-02-29'],
    ['1900 is no leap year', [ascii(TAG.original, '1900:02:29 10:00:00')], ''],
    ['2000 is a leap year', [ascii(TAG.original, '2000:02:29 10:00:00')], '2000-02-29'],
    ['zero date', [ascii(TAG.original, '0000:00:00 00:00:00')], ''],
    ['hyphens', [ascii(TAG.original, '2024-05-06 10:00:00')], '2024-05-06'],
    ['mixed separators', [ascii(TAG.original, '2024:05-06')], '2024-05-06'],
    ['month 13', [ascii(TAG.original, '2024:13:01 00:00:00')], ''],
    ['31 April', [ascii(TAG.original, '2024:04:31 00:00:00')], ''],
    ['leading space', [ascii(TAG.original, ' 2024:05:06 00:00')], ''],
    ['digitized before DateTime', [ascii(TAG.dateTime, '2020:01:01 00:00:00'), ascii(TAG.digitized, '2021:01:01 00:00:00')], '2021-01-01'],
    ['original before digitized', [ascii(TAG.digitized, '2021:01:01 00:00:00'), ascii(TAG.original, '2022:01:01 00:00:00')], '2022-01-01'],
    ['count below 10', [ascii(TAG.original, '2024:05:06', { count: 9 })], ''],
    ['not ASCII', [{ tag: TAG.original, type: 7, value: '2024:05:06 00:00:00' }], ''],
    ['count past the block', [ascii(TAG.original, '2024:05:06 00:00:00', { count: 0xffffffff })], ''],
    ['value offset below 8', [{ tag: TAG.original, type: 2, count: 20, offset: 4 }], ''],
    ['value offset past the block', [{ tag: TAG.original, type: 2, count: 20, offset: 0xffffffff }], ''],
  ];
  for (const [name, entries, date] of dates) {
    test(`date: ${name}`, async () => assert.equal((await inPng(tiff({ ifd0: entries }))).date, date));
  }

  test('a date in the Exif IFD replaces the same tag from IFD0, an invalid one does not', async () => {
    const block = (exifValue) => tiff({ ifd0: [ascii(TAG.original, '2020:01:01 00:00:00')], exif: [ascii(TAG.original, exifValue)] });
    assert.equal((await inPng(block('2021:02:03 00:00:00'))).date, '2021-02-03');
    assert.equal((await inPng(block('2021:02:30 00:00:00'))).date, '2020-01-01');
  });

  const orientations = [
    ['SHORT, count 1', [{ tag: TAG.orientation, type: 3, value: 6 }], 6],
    ['LONG', [{ tag: TAG.orientation, type: 4, value: 6 }], 1],
    ['count 2', [{ tag: TAG.orientation, type: 3, count: 2, value: 6 }], 1],
    ['value 0', [{ tag: TAG.orientation, type: 3, value: 0 }], 1],
    ['value 9', [{ tag: TAG.orientation, type: 3, value: 9 }], 1],
    ['a later valid entry overrides', [{ tag: TAG.orientation, type: 3, value: 6 }, { tag: TAG.orientation, type: 3, value: 3 }], 3],
    ['a later invalid entry does not', [{ tag: TAG.orientation, type: 3, value: 6 }, { tag: TAG.orientation, type: 3, value: 9 }], 6],
  ];
  for (const [name, entries, expected] of orientations) {
    test(`orientation: ${name}`, async () => assert.equal((await inPng(tiff({ ifd0: entries }))).orientation, expected));
  }

  test('orientation only in the Exif IFD is ignored', async () => {
    assert.deepEqual(await inPng(tiff({ exif: [{ tag: TAG.orientation, type: 3, value: 6 }] })), none);
  });

  test('byte orders and the magic number', async () => {
    const good = orientation(6, { order: 'II' });
    assert.equal((await inPng(good)).orientation, 6);
    const wrongOrder = good.slice(); wrongOrder[0] = wrongOrder[1] = 0x58;
    const wrongMagic = good.slice(); wrongMagic[2] = 43;
    assert.deepEqual(await inPng(wrongOrder), none);
    assert.deepEqual(await inPng(wrongMagic), none);
  });

  test('Exif IFD pointers: back to IFD0, past the end, below 8, a loop', async () => {
    const dated = [{ tag: TAG.orientation, type: 3, value: 6 }, ascii(TAG.dateTime, '2019:09:09 00:00:00')];
    for (const pointer of [8, 0xffffffff, 4, 0]) {
      assert.deepEqual(await inPng(tiff({ ifd0: dated, exifPointer: pointer })), { date: '2019-09-09', orientation: 6 }, `pointer ${pointer}`);
    }
    // An Exif IFD that names itself (or IFD0) is not followed again.
    const self = tiff({ ifd0: dated, exif: [{ tag: TAG.exifIFD, type: 4, value: 8 }, ascii(TAG.original, '2018:08:08 00:00:00')] });
    assert.deepEqual(await inPng(self), { date: '2018-08-08', orientation: 6 });
  });

  test('IFD0 offset past the block or 2^32 − 1', async () => {
    for (const offset of [1000, 0xffffffff, 0]) {
      const block = orientation(6);
      new DataView(block.buffer).setUint32(4, offset);
      assert.deepEqual(await inPng(block), none, `offset ${offset}`);
    }
  });

  test('an IFD declaring 65,535 entries is read as far as its entries lie inside the block', async () => {
    const block = tiff({ ifd0: [{ tag: TAG.orientation, type: 3, value: 6 }], declared: 65535 });
    assert.equal((await inPng(block)).orientation, 6);
  });

  test('at most 4,096 entries of one IFD are read', async () => {
    const filler = (n) => Array.from({ length: n }, () => ({ tag: 0x0100, type: 3, value: 1 }));
    const at = (index) => tiff({ ifd0: [...filler(index), { tag: TAG.orientation, type: 3, value: 6 }], declared: 65535 });
    assert.equal((await inPng(at(4095))).orientation, 6);
    assert.equal((await inPng(at(4096))).orientation, 1);
  });
});

describe('container walks', () => {
  const exif6 = orientation(6);
  const exif6p = orientation(6, { preamble: true });

  test('blocks outside 8 bytes to 2 MiB are passed over and the walk goes on', async () => {
    const seven = pngChunk('eXIf', new Uint8Array(7));
    const huge = pngChunk('eXIf', concat(exif6, new Uint8Array(3 * 1048576)));
    const second = pngChunk('eXIf', orientation(3));
    assert.equal((await meta(pngWith(png, [seven, second]))).orientation, 3);
    assert.equal((await meta(pngWith(png, [huge, second]))).orientation, 3);
    // 2 MiB exactly is still parsed.
    const max = pngChunk('eXIf', concat(exif6, new Uint8Array(2097152 - exif6.length)));
    assert.equal((await meta(pngWith(png, [max]))).orientation, 6);
  });

  test('a JPEG needs the preamble; PNG and WebP take the block with or without it', async () => {
    assert.deepEqual(await meta(jpegWith(jpeg, [jpegSegment(0xe1, exif6)])), none);
    assert.equal((await meta(jpegWith(jpeg, [jpegSegment(0xe1, xmp()), jpegSegment(0xe1, exif6p)]))).orientation, 6);
    assert.equal((await meta(webpWith(vp8, exif6p))).orientation, 6);
    assert.equal((await meta(webpWith(vp8, exif6))).orientation, 6);
  });

  test('JPEG markers without length and fill bytes are stepped over', async () => {
    const rst = Uint8Array.from([0xff, 0xd0, 0xff, 0x01]);
    const bytes = concat(jpeg.subarray(0, 2), rst, jpegSegment(0xe0, new Uint8Array(14)), jpegSegment(0xe1, exif6p), jpeg.subarray(2));
    assert.equal((await meta(bytes)).orientation, 6);
  });

  test('the walk stops at scan data, broken markers and lengths that overrun', async () => {
    const behind = (prefix) => meta(concat(jpeg.subarray(0, 2), prefix, jpegSegment(0xe1, exif6p), jpeg.subarray(2)));
    assert.deepEqual(await behind(Uint8Array.from([0xff, 0xda, 0, 2])), none);
    assert.deepEqual(await behind(Uint8Array.from([0xff, 0xd9])), none);
    assert.deepEqual(await behind(Uint8Array.from([0xff, 0xe0, 0, 1])), none);  // length below 2
    assert.deepEqual(await behind(Uint8Array.from([0x00, 0xe0, 0, 2])), none);  // no FF
    assert.deepEqual(await meta(concat(jpeg.subarray(0, 2), Uint8Array.from([0xff, 0xe1, 0xff, 0xff]), exif6p)), none);
    // PNG and WebP lengths of 2^32 − 1.
    const pngHuge = concat(PNG_SIGNATURE, Uint8Array.from([0xff, 0xff, 0xff, 0xff]), new TextEncoder().encode('tEXt'), new Uint8Array(8), pngChunk('eXIf', exif6));
    assert.deepEqual(await meta(pngHuge), none);
    const webpHuge = webpWith(vp8, exif6);
    new DataView(webpHuge.buffer).setUint32(16, 0xffffffff, true);
    assert.deepEqual(await meta(webpHuge), none);
  });

  test('PNG stops at IEND; WebP stops at the RIFF size', async () => {
    const chunks = pngChunks(png);
    const afterEnd = concat(PNG_SIGNATURE, ...chunks.map((c) => c.bytes), pngChunk('eXIf', exif6));
    assert.deepEqual(await meta(afterEnd), none);
    const webp = webpWith(vp8, exif6);
    const riffSize = (size) => {
      const bytes = webp.slice();
      new DataView(bytes.buffer).setUint32(4, size, true);
      return meta(bytes);
    };
    assert.deepEqual(await riffSize(4 + webpImage(vp8).length), none);
    assert.deepEqual(await riffSize(0), none);
    assert.equal((await riffSize(0xffffffff)).orientation, 6);
  });

  test('too short or of another type: the empty result', async () => {
    for (const bytes of [jpeg.subarray(0, 11), new TextEncoder().encode('GIF89a' + 'x'.repeat(40)), new Uint8Array(0)]) {
      assert.deepEqual(await meta(bytes), none);
    }
    assert.deepEqual(await readImageMetadata(null), none);
  });

  // Request counting: the head read, one per fill byte or chunk, the block's
  // header and the block itself; 2,048 are allowed.
  test('2,045 JPEG fill bytes are read, 2,046 are not', async () => {
    const withFill = (n) => meta(jpegWith(jpeg, [jpegSegment(0xe1, exif6p)], n));
    assert.equal((await withFill(2045)).orientation, 6);
    assert.deepEqual(await withFill(2046), none);
  });

  test('2,045 PNG chunks before eXIf are read, 2,046 are not', async () => {
    const withChunks = (n) => {
      const [ihdr, ...rest] = pngChunks(png);
      const filler = Array.from({ length: n - 1 }, () => pngChunk('fiLl'));
      return meta(concat(PNG_SIGNATURE, ihdr.bytes, ...filler, pngChunk('eXIf', exif6), ...rest.map((c) => c.bytes)));
    };
    assert.equal((await withChunks(2045)).orientation, 6);
    assert.deepEqual(await withChunks(2046), none);
  });
});

describe('reads and cache', () => {
  test('image data between blocks is skipped, not read', async () => {
    const idat = pngChunk('IDAT', new Uint8Array(1048576));
    const bytes = concat(PNG_SIGNATURE, pngChunks(png)[0].bytes, idat, pngChunk('eXIf', orientation(6)), pngChunk('IEND'));
    const blob = new SpyBlob(bytes);
    assert.equal((await readImageMetadata(blob)).orientation, 6);
    const read = blob.reads.reduce((n, [a, b]) => n + b - a, 0);
    assert.ok(read < 2 * 73728, `read ${read} bytes`);
  });

  test('one inspection per Blob object, shared by overlapping calls', async () => {
    const blob = new SpyBlob(file('jpeg-o6.jpg'));
    const [a, b] = await Promise.all([readImageMetadata(blob), readImageMetadata(blob)]);
    const reads = blob.reads.length;
    assert.deepEqual(await readImageMetadata(blob), a);
    assert.deepEqual(a, b);
    assert.equal(blob.reads.length, reads);
    const twin = new SpyBlob(file('jpeg-o6.jpg'));
    await readImageMetadata(twin);
    assert.ok(twin.reads.length > 0);
  });

  test('an unreadable Blob fails, and keeps failing without a new read', async () => {
    let reads = 0;
    class Broken extends Blob {
      slice() { reads += 1; return { arrayBuffer: () => Promise.reject(new Error('gone')) }; }
    }
    const blob = new Broken([file('jpeg-o6.jpg')]);
    await assert.rejects(readImageMetadata(blob), /gone/);
    await assert.rejects(readImageMetadata(blob), /gone/);
    assert.equal(reads, 1);
  });

  test('mutated images never throw, never read out of bounds, stay bounded', async () => {
    const seeds = ['jpeg-o6.jpg', 'png-o6.png', 'webp-o6.webp', 'webp-vp8-last-odd.webp', 'jpeg-xmp-exif.jpg', 'png-exif-after.png'].map(file);
    const mutation = fc.record({
      seed: fc.integer({ min: 0, max: seeds.length - 1 }),
      cut: fc.option(fc.nat(), { nil: undefined }),
      edits: fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { maxLength: 12 }),
      words: fc.array(fc.tuple(fc.nat(), fc.constantFrom(0, 1, 7, 8, 0xffff, 0x7fffffff, 0xffffffff)), { maxLength: 4 }),
    });
    await fc.assert(fc.asyncProperty(mutation, async ({ seed, cut, edits, words }) => {
      let bytes = seeds[seed].slice();
      for (const [at, value] of edits) bytes[at % bytes.length] = value;
      const view = new DataView(bytes.buffer);
      for (const [at, value] of words) view.setUint32(at % (bytes.length - 3), value);
      if (cut !== undefined) bytes = bytes.subarray(0, cut % (bytes.length + 1));
      const blob = new SpyBlob(bytes);
      const result = await readImageMetadata(blob);
      assert.ok(Number.isInteger(result.orientation) && result.orientation >= 1 && result.orientation <= 8);
      assert.match(result.date, /^(\d{4}-\d{2}-\d{2})?$/);
      assert.deepEqual(Object.keys(result), ['date', 'orientation']);
      assert.ok(blob.reads.length <= 2048);
      for (const [a, b] of blob.reads) assert.ok(a >= 0 && a <= b && b <= bytes.length && b - a <= 2097152);
    }), { seed: 20261219, numRuns: 400 });
  });
});

// A stand-in for the engine's decoder, canvas and image element. A bitmap
// records whether it shows anything; `blank` makes every decoded file come back
// wholly transparent, as WebKitGTK answers a file it cannot decode.
function fakeEngine() {
  const engine = { calls: [], canvases: [], blank: false, elementFails: false, asked: [] };
  const bitmap = (width, height, shows = true) => ({ width, height, shows, closed: false, close() { this.closed = true; } });
  globalThis.createImageBitmap = async (source, options) => {
    engine.calls.push({ source, options });
    if (source.kind === 'canvas') {
      if (source.fail) throw new Error('no bitmap');
      return bitmap(source.width, source.height, source.drawn?.shows);
    }
    return bitmap(40, 30, !engine.blank);
  };
  globalThis.document = {
    createElement(tag) {
      assert.equal(tag, 'canvas');
      const canvas = { kind: 'canvas', width: 300, height: 150, sizes: [], transform: null, drawn: null };
      canvas.getContext = () => ({
        setTransform: (...m) => { canvas.transform = m; canvas.sizes.push([canvas.width, canvas.height]); },
        drawImage: (source) => { canvas.drawn = source; },
        getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4).fill(canvas.drawn?.shows ? 255 : 0) }),
      });
      engine.canvases.push(canvas);
      return canvas;
    },
  };
  globalThis.Image = class {
    async decode() {
      engine.asked.push(this.src);
      if (engine.elementFails) throw new Error('EncodingError');
    }
  };
  return engine;
}

function removeEngine() {
  delete globalThis.createImageBitmap;
  delete globalThis.document;
  delete globalThis.Image;
}

describe('upright decoding with a faked engine', () => {
  let calls;
  let canvases;
  beforeEach(() => {
    ({ calls, canvases } = fakeEngine());
  });
  afterEach(removeEngine);

  const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());

  // Expected copies, built chunk by chunk rather than by offsets.
  const pngCopy = (bytes) => concat(PNG_SIGNATURE, ...pngChunks(bytes).filter((c) => c.type !== 'eXIf').map((c) => c.bytes));
  function webpCopy(bytes) {
    const parts = [];
    const view = new DataView(bytes.buffer, bytes.byteOffset);
    for (let at = 12; at + 8 <= bytes.length;) {
      const type = String.fromCharCode(...bytes.subarray(at, at + 4));
      const length = view.getUint32(at + 4, true);
      const next = Math.min(bytes.length, at + 8 + length + (length & 1));
      if (type !== 'EXIF') {
        const chunk = bytes.slice(at, next);
        if (type === 'VP8X') chunk[8] &= ~0x08;
        parts.push(chunk);
      }
      at = next;
    }
    const out = concat(bytes.subarray(0, 12), ...parts);
    new DataView(out.buffer).setUint32(4, out.length - 8, true);
    return out;
  }

  const turned = [
    ...[2, 3, 4, 5, 6, 7, 8].flatMap((o) => [[`png-o${o}.png`, o, pngCopy], [`webp-o${o}.webp`, o, webpCopy]]),
    ['png-exif-after.png', 6, pngCopy], ['png-preamble.png', 8, pngCopy],
    ['webp-vp8-last-odd.webp', 6, webpCopy], ['webp-vp8l.webp', 3, webpCopy], ['webp-vp8x-vp8l.webp', 5, webpCopy],
  ];
  for (const [name, o, copy] of turned) {
    test(`${name}: the engine decodes the copy without EXIF, the page turns it once`, async () => {
      const bytes = file(name);
      const result = await displayBitmap(new Blob([bytes], { type: name.endsWith('png') ? 'image/png' : 'image/webp' }));
      const [decode, fromCanvas] = calls;
      assert.deepEqual(await bytesOf(decode.source), copy(bytes));
      assert.equal(decode.source.type, name.endsWith('png') ? 'image/png' : 'image/webp');
      const [canvas] = canvases;
      assert.equal(fromCanvas.source, canvas);
      assert.deepEqual(canvas.sizes[0], o >= 5 ? [30, 40] : [40, 30]);
      // Every decoded corner lands on a canvas corner: the picture fills the canvas.
      const [a, b, c, d, e, f] = canvas.transform;
      const [w, h] = canvas.sizes[0];
      for (const [x, y] of [[0, 0], [40, 0], [0, 30], [40, 30]]) {
        const p = [a * x + c * y + e, b * x + d * y + f];
        assert.ok((p[0] === 0 || p[0] === w) && (p[1] === 0 || p[1] === h), `corner ${x},${y} → ${p}`);
      }
      assert.deepEqual([canvas.width, canvas.height], [0, 0]);
      assert.ok(calls.length === 2 && !result.closed);
    });
  }

  test('the WebP copy keeps VP8X flags but EXIF, drops bytes behind the RIFF end', async () => {
    const bytes = concat(webpWith(vp8, orientation(6), { vp8x: true }), new Uint8Array([1, 2, 3]));
    await displayBitmap(new Blob([bytes]));
    const copy = await bytesOf(calls[0].source);
    assert.deepEqual(copy, webpCopy(bytes.subarray(0, bytes.length - 3)));
    assert.equal(copy[20], 0);
  });

  test('JPEG, orientation 1 and unparsed blocks are left to the engine', async () => {
    const [ihdr, ...rest] = pngChunks(png);
    const tooFar = concat(PNG_SIGNATURE, ihdr.bytes, ...Array.from({ length: 2045 }, () => pngChunk('fiLl')),
      pngChunk('eXIf', orientation(6)), ...rest.map((c) => c.bytes));
    for (const bytes of [file('jpeg-o6.jpg'), file('png-o1.png'), file('webp-o1.webp'), tooFar]) {
      calls.length = 0;
      const blob = new Blob([bytes]);
      await displayBitmap(blob);
      assert.equal(calls.length, 1);
      assert.equal(calls[0].source, blob);
      assert.deepEqual(calls[0].options, { imageOrientation: 'from-image' });
    }
    assert.ok(canvases.every((c) => c.transform === null), 'nothing turned');
  });

  test('a failure to make the bitmap still releases the canvas and closes the decoded copy', async () => {
    const decoded = [];
    const engine = globalThis.createImageBitmap;
    globalThis.createImageBitmap = async (source, options) => {
      if (source.kind === 'canvas') throw new Error('no bitmap');
      const b = await engine(source, options);
      decoded.push(b);
      return b;
    };
    await assert.rejects(displayBitmap(new Blob([file('png-o6.png')])), /no bitmap/);
    assert.deepEqual([canvases[0].width, canvases[0].height], [0, 0]);
    assert.ok(decoded[0].closed);
  });
});

describe('a decoded bitmap that shows nothing', () => {
  let engine;
  beforeEach(() => {
    engine = fakeEngine();
    engine.blank = true;
  });
  afterEach(removeEngine);

  const decides = async (bytes, type) => {
    try {
      (await displayBitmap(new Blob([bytes], { type }))).close();
      return 'taken';
    } catch {
      return 'refused';
    }
  };
  const clearRows = (width, height, channels = 4, filter = 0) => {
    const row = 1 + width * channels;
    const data = new Uint8Array(row * height);
    for (let y = 0; y < height; y++) data[y * row] = filter;
    return data;
  };
  // Adam7 rows of a clear 8 × 8 RGBA image: passes of 1, 1, 1, 2, 2, 4 and 4 rows.
  const adam7 = (passes) => concat(...passes.map(([rows, columns]) => clearRows(columns, rows)));
  const adam7Passes = [[1, 1], [1, 1], [1, 2], [2, 2], [2, 4], [4, 4], [4, 8]];
  const clear = (header = {}, data, before) => pngImage({ width: 40, height: 30, ...header }, data ?? clearRows(40, 30), before);
  const withoutChunk = (bytes, type) => concat(PNG_SIGNATURE, ...pngChunks(bytes).filter((c) => c.type !== type).map((c) => c.bytes));
  const splitIdat = (bytes) => concat(PNG_SIGNATURE, ...pngChunks(bytes).flatMap((c) => (c.type === 'IDAT'
    ? [pngChunk('IDAT', c.bytes.subarray(8, 20)), pngChunk('IDAT', c.bytes.subarray(20, c.bytes.length - 4))] : [c.bytes])));
  const lastByteFlipped = (bytes) => { const out = bytes.slice(); out[out.length - 1] ^= 1; return out; };
  const riff = (...chunks) => {
    const body = concat(Uint8Array.from('WEBP', (c) => c.charCodeAt(0)), ...chunks);
    const out = concat(Uint8Array.from('RIFF', (c) => c.charCodeAt(0)), new Uint8Array(4), body);
    new DataView(out.buffer).setUint32(4, body.length, true);
    return out;
  };
  const vp8 = file('base-vp8.webp');
  const lossyWithAlpha = riff(vp8x(40, 30, 0x10), webpChunk('ALPH', new Uint8Array([0, 1, 2])), webpImage(vp8));

  // Whether the file can be the blank picture it gave, from its format alone.
  const cases = [
    ...soundImages.map((name) => [name, name, /^(alpha|clear)|vp8l/.test(name) ? 'taken' : 'refused']),
    ...Object.keys(damagedImages).map((name) => [name, name, 'refused']),
    ['PNG: image data in two chunks', splitIdat(clear()), 'taken'],
    ['PNG: palette with tRNS', clear({ colour: 3 }, clearRows(40, 30, 1), [pngChunk('PLTE', new Uint8Array(3)), pngChunk('tRNS', new Uint8Array(1))]), 'taken'],
    ['PNG: RGB with tRNS', clear({ colour: 2 }, clearRows(40, 30, 3), [pngChunk('tRNS', new Uint8Array(6))]), 'taken'],
    ['PNG: 16-bit grey with alpha', clear({ colour: 4, depth: 16 }, clearRows(40, 30, 4)), 'taken'],
    ['PNG: Adam7', pngImage({ width: 8, height: 8, interlace: 1 }, adam7(adam7Passes)), 'taken'],
    ['PNG: RGB without tRNS', clear({ colour: 2 }, clearRows(40, 30, 3)), 'refused'],
    ['PNG: Adam7 without its last pass', pngImage({ width: 8, height: 8, interlace: 1 }, adam7(adam7Passes.slice(0, 6))), 'refused'],
    ['PNG: a row short', clear({}, clearRows(40, 29)), 'refused'],
    ['PNG: filter type 5', clear({}, clearRows(40, 30, 4, 5)), 'refused'],
    ['PNG: bit depth 3', clear({ depth: 3 }), 'refused'],
    ['PNG: interlace method 2', clear({ interlace: 2 }), 'refused'],
    ['PNG: IEND checksum wrong', lastByteFlipped(clear()), 'refused'],
    ['PNG: no IEND', withoutChunk(clear(), 'IEND'), 'refused'],
    ['PNG: no image data', withoutChunk(clear(), 'IDAT'), 'refused'],
    ['WebP: lossy with an alpha chunk', lossyWithAlpha, 'taken'],
    ['WebP: a chunk past the RIFF end', riff(vp8x(40, 30, 0x10), webpChunk('ALPH', new Uint8Array(3)), webpImage(vp8).subarray(0, 30)), 'refused'],
    ['WebP: no image chunk', riff(vp8x(40, 30, 0x10)), 'refused'],
  ];
  for (const [name, source, verdict] of cases) {
    const bytes = typeof source === 'string' ? file(source) : source;
    const type = name.startsWith('PNG') || name.endsWith('png') ? 'image/png' : name.startsWith('WebP') ? 'image/webp' : typeOf(name);
    test(`${name}: ${verdict}`, async () => {
      assert.equal(await decides(bytes, type), verdict);
      assert.ok(engine.canvases.every((c) => c.width === 0 && c.height === 0), 'every canvas released');
    });
  }

  test('lossy WebP alone is refused without asking the image element; others need its decode', async () => {
    assert.equal(await decides(vp8, 'image/webp'), 'refused');
    assert.equal(await decides(file('damaged-alpha-half.webp'), 'image/webp'), 'refused');
    assert.deepEqual(engine.asked, []);
    assert.equal(await decides(lossyWithAlpha, 'image/webp'), 'taken');
    engine.elementFails = true;
    assert.equal(await decides(lossyWithAlpha, 'image/webp'), 'refused');
    assert.equal(engine.asked.length, 2);
  });

  test('a refused bitmap is closed', async () => {
    const made = [];
    const decode = globalThis.createImageBitmap;
    globalThis.createImageBitmap = async (...args) => {
      const b = await decode(...args);
      made.push(b);
      return b;
    };
    await assert.rejects(displayBitmap(new Blob([file('damaged-half.jpg')])));
    assert.equal(made.length, 1);
    assert.ok(made[0].closed);
  });

  test('a bitmap that shows something costs no read of the whole file', async () => {
    engine.blank = false;
    for (const name of [...soundImages, ...Object.keys(damagedImages)]) {
      const blob = new SpyBlob(file(name), typeOf(name));
      let whole = false;
      blob.arrayBuffer = () => { whole = true; return Blob.prototype.arrayBuffer.call(blob); };
      (await displayBitmap(blob)).close();
      assert.equal(whole, false, name);
    }
  });
});
