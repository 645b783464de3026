// Prints what reading a photo's metadata and checking its header cost:
// wall time and bytes read, for large files whose EXIF block sits in front
// of or behind the image data.  Run: node bench/image-meta.mjs
import { readFileSync } from 'node:fs';
import { readImageMetadata } from '../src/image-meta.js';
import { imageType } from '../src/app/intake.js';
import { orientation, concat, pngWith, pngChunk, pngChunks, webpWith, jpegWith, jpegSegment, PNG_SIGNATURE } from '../tests/fixtures/images/exif.mjs';

const fx = (name) => new Uint8Array(readFileSync(new URL(`../tests/fixtures/images/${name}`, import.meta.url)));
const MiB = 1048576;
const big = new Uint8Array(24 * MiB).fill(0x55);

class Counting extends Blob {
  constructor(bytes) { super([bytes]); this.read = 0; this.calls = 0; }
  slice(a = 0, b = this.size, t) { this.read += Math.min(b, this.size) - a; this.calls += 1; return super.slice(a, b, t); }
}

const [ihdr, ...rest] = pngChunks(fx('base.png'));
const files = {
  'JPEG 24 MiB, EXIF in front': jpegWith(concat(fx('base.jpg'), big), [jpegSegment(0xe1, orientation(6, { preamble: true }))]),
  'PNG 24 MiB, eXIf behind the image data': concat(PNG_SIGNATURE, ihdr.bytes, pngChunk('IDAT', big), pngChunk('eXIf', orientation(6)), ...rest.map((c) => c.bytes)),
  'PNG 24 MiB, eXIf in front': pngWith(concat(PNG_SIGNATURE, ihdr.bytes, pngChunk('IDAT', big), ...rest.map((c) => c.bytes)), [pngChunk('eXIf', orientation(6))]),
  'WebP 24 MiB, EXIF last': webpWith(concat(fx('base-vp8.webp').subarray(0, 12), (() => {
    const head = new Uint8Array(8);
    head.set([0x56, 0x50, 0x38, 0x20]);
    new DataView(head.buffer).setUint32(4, big.length, true);
    return concat(head, big);
  })()), orientation(6)),
};

const runs = 50;
for (const [name, bytes] of Object.entries(files)) {
  let read = 0;
  let calls = 0;
  let ms = 0;
  const whole = new Blob([bytes]);
  for (let i = 0; i < runs; i++) {
    // A new Blob object each run (the inspection is cached per object), sharing the bytes.
    const blob = new Counting(whole);
    const start = performance.now();
    const result = await readImageMetadata(blob);
    ms += (performance.now() - start) / runs;
    if (result.orientation !== 6) throw new Error(`${name}: not read`);
    read = blob.read;
    calls = blob.calls;
  }
  console.log(`readImageMetadata  ${name.padEnd(40)} ${ms.toFixed(3)} ms  ${read} bytes in ${calls} reads`);
}

// The header check of a 32 MiB JPEG whose frame header lies just inside 4 MiB.
const jpeg = new Uint8Array(32 * MiB);
jpeg.set([0xff, 0xd8]);
let q = 2;
while (q < 4 * MiB - 70000) { jpeg.set([0xff, 0xe2, 0xff, 0xff], q); q += 2 + 0xffff; }
jpeg.set([0xff, 0xe2, (4 * MiB - 20 - q - 2) >> 8, (4 * MiB - 20 - q - 2) & 255], q);
jpeg.set([0xff, 0xc0, 0, 17, 8, 0x0b, 0xb8, 0x0f, 0xa0, 3], 4 * MiB - 20);
for (const [name, bytes] of [['PNG', fx('base.png')], ['JPEG 32 MiB, frame at 4 MiB', jpeg]]) {
  const blob = new Counting(bytes);
  const start = performance.now();
  for (let i = 0; i < runs; i++) await imageType(blob);
  console.log(`imageType          ${name.padEnd(40)} ${((performance.now() - start) / runs).toFixed(3)} ms  ${blob.read / runs} bytes per check`);
}
