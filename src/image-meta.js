// Capture date and orientation from a photo's EXIF data, and the one upright
// decoder that preview, editor and PDF share, so a mark placed in fractions of
// the upright photo falls on the same spot everywhere.
//
// Only the metadata blocks are read: a walk over the container asks for small
// ranges, served from one read window, and skips the image data by offset.
// The intake's type and size check walks the same way (`containerOf`,
// `containerWalk`), over a source of its own.
//
// The decoder also refuses an image that the engine could not decode but still
// handed back as a bitmap (see `refuseBlank`).

const WINDOW = 73728;            // 72 KiB read window
const MAX_REQUESTS = 2048;       // requests per inspection
const MIN_EXIF = 8;
const MAX_EXIF = 2097152;        // largest EXIF block that is parsed
const MAX_ENTRIES = 4096;        // entries read from one IFD

// The EXIF entries that are used; everything else is passed over.
const TAG = Object.freeze({
  orientation: 0x0112,
  exifIFD: 0x8769,
  dateTimeOriginal: 0x9003,
  dateTimeDigitized: 0x9004,
  dateTime: 0x0132,
});
const TYPE = Object.freeze({ ascii: 2, short: 3, long: 4 });
// Dates in order of preference.
const DATE_TAGS = Object.freeze([TAG.dateTimeOriginal, TAG.dateTimeDigitized, TAG.dateTime]);

const PREAMBLE = 'Exif\0\0';

// Transform (a, b, c, d, e, f) per orientation for a decoded image of w × h,
// and whether the canvas is turned to h × w.
const ORIENTATIONS = Object.freeze({
  2: { swap: false, matrix: (w, h) => [-1, 0, 0, 1, w, 0] },
  3: { swap: false, matrix: (w, h) => [-1, 0, 0, -1, w, h] },
  4: { swap: false, matrix: (w, h) => [1, 0, 0, -1, 0, h] },
  5: { swap: true, matrix: (w, h) => [0, 1, 1, 0, 0, 0] },
  6: { swap: true, matrix: (w, h) => [0, 1, -1, 0, h, 0] },
  7: { swap: true, matrix: (w, h) => [0, -1, -1, 0, h, w] },
  8: { swap: true, matrix: (w, h) => [0, -1, 1, 0, 0, w] },
});

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function empty() {
  return { date: '', orientation: 1 };
}

// Bytes as Latin-1 text, one character per byte.
function chars(view, start, n) {
  let text = '';
  for (let i = 0; i < n; i++) text += String.fromCharCode(view.getUint8(start + i));
  return text;
}

function calendarDate(text) {
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})$/.exec(text);
  if (!m) return '';
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (year < 1 || month < 1 || month > 12 || day < 1) return '';
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  const length = month === 2 && leap ? 29 : MONTH_DAYS[month - 1];
  return day <= length ? `${m[1]}-${m[2]}-${m[3]}` : '';
}

// The TIFF structure of one EXIF block; null when the block is refused.
function readExif(view, requirePreamble) {
  const start = view.byteLength >= 6 && chars(view, 0, 6) === PREAMBLE ? 6 : 0;
  if (requirePreamble && start === 0) return null;
  if (view.byteLength < start + 8) return null;
  const size = view.byteLength - start;
  const order = chars(view, start, 2);
  if (order !== 'II' && order !== 'MM') return null;
  const little = order === 'II';
  const u16 = (at) => view.getUint16(start + at, little);
  const u32 = (at) => view.getUint32(start + at, little);
  if (u16(2) !== 42) return null;

  let orientation = 1;
  let exifOffset = 0;
  const dates = new Map();

  const readIFD = (offset, main) => {
    if (offset < 8 || offset + 2 > size) return;
    const count = Math.min(u16(offset), MAX_ENTRIES);
    for (let i = 0; i < count; i++) {
      const at = offset + 2 + 12 * i;
      if (at + 12 > size) break;
      const tag = u16(at);
      const type = u16(at + 2);
      const n = u32(at + 4);
      if (main && tag === TAG.orientation && type === TYPE.short && n === 1) {
        const value = u16(at + 8);
        if (value >= 1 && value <= 8) orientation = value;
      } else if (main && tag === TAG.exifIFD && type === TYPE.long && n === 1) {
        exifOffset = u32(at + 8);
      } else if (DATE_TAGS.includes(tag) && type === TYPE.ascii && n >= 10) {
        const where = u32(at + 8);
        if (where < 8 || where + n > size) continue;
        const date = calendarDate(chars(view, start + where, 10));
        if (date) dates.set(tag, date);
      }
    }
  };

  readIFD(u32(4), true);
  // Read once, never followed further: a pointer back to IFD0 only reads it again.
  if (exifOffset !== 0) readIFD(exifOffset, false);
  const found = DATE_TAGS.find((tag) => dates.has(tag));
  return { date: found === undefined ? '' : dates.get(found), orientation };
}

// The bytes [start, stop) of a Blob: from its own bytes when the caller holds
// them in memory (a read of the Blob is a round trip to the process that
// keeps it), else read from the Blob.
export function byteRange(blob, bytes) {
  if (bytes) return async (start, stop) => bytes.subarray(start, stop);
  return async (start, stop) => new Uint8Array(await blob.slice(start, stop).arrayBuffer());
}

// Ranges of `size` bytes from one window, with a bounded number of requests.
function windowedReader(size, range) {
  let requests = 0;
  let windowStart = 0;
  let windowBytes = null;
  return async (offset, n) => {
    if (offset + n > size) return null;
    if (++requests > MAX_REQUESTS) return null;
    if (!windowBytes || offset < windowStart || offset + n > windowStart + windowBytes.byteLength) {
      windowBytes = null; // hold one window only
      windowBytes = await range(offset, Math.min(size, offset + Math.max(n, WINDOW)));
      windowStart = offset;
    }
    return new DataView(windowBytes.buffer, windowBytes.byteOffset + offset - windowStart, n);
  };
}

// --- The containers ----------------------------------------------------------
//
// One step of a walk looks at the header of the segment or chunk at `at` and
// gives the unit found there, a move past bytes that are no unit ({ next }),
// or null where the walk ends. A unit's `reach` is how far it must lie inside
// the container.

function jpegStep(view, at) {
  if (view.getUint8(0) !== 0xff) return null;
  const m = view.getUint8(1);
  if (m === 0xda || m === 0xd9) return null; // image data or its end
  if (m === 0xff) return { next: at + 1 }; // a fill byte
  if (m === 0x01 || (m >= 0xd0 && m <= 0xd7)) return { next: at + 2 }; // a marker without length
  const length = view.getUint16(2) - 2;
  if (length < 0) return null;
  const next = at + 4 + length;
  return { type: m, at, dataStart: at + 4, length, next, reach: next };
}

function pngStep(view, at) {
  const type = chars(view, 4, 4);
  if (type === 'IEND') return null;
  const length = view.getUint32(0);
  const next = at + 8 + length + 4; // behind the CRC
  return { type, at, dataStart: at + 8, length, next, reach: next };
}

function webpStep(view, at) {
  const length = view.getUint32(4, true);
  // The pad byte behind the last chunk may be missing.
  return { type: chars(view, 0, 4), at, dataStart: at + 8, length, next: at + 8 + length + (length & 1),
    reach: at + 8 + length };
}

// The three containers: told apart by their first 12 bytes (`is`), walked
// from `first` in steps that read `header` bytes, up to `end`. `exif` is the
// unit that may hold an EXIF block, and `preamble` whether that block must
// begin with "Exif" 00 00.
const PNG_SIGNATURE = '\x89PNG\r\n\x1a\n';
const CONTAINERS = Object.freeze({
  jpeg: Object.freeze({
    mime: 'image/jpeg', is: (head) => head.getUint16(0) === 0xffd8, first: 2, header: 4, step: jpegStep,
    end: (head, size) => size, exif: 0xe1, preamble: true,
  }),
  png: Object.freeze({
    mime: 'image/png', is: (head) => chars(head, 0, 8) === PNG_SIGNATURE, first: 8, header: 8, step: pngStep,
    end: (head, size) => size, exif: 'eXIf', preamble: false,
  }),
  webp: Object.freeze({
    mime: 'image/webp', is: (head) => chars(head, 0, 4) === 'RIFF' && chars(head, 8, 4) === 'WEBP', first: 12,
    header: 8, step: webpStep, end: (head, size) => Math.min(size, 8 + head.getUint32(4, true)), exif: 'EXIF',
    preamble: false,
  }),
});

// The container of an image by its first 12 bytes (a DataView), or null.
export function containerOf(head) {
  return Object.values(CONTAINERS).find((container) => container.is(head)) ?? null;
}

// The segments of a JPEG or the chunks of a PNG or WebP in file order, each
// with the first `lead` bytes of its data. `read(offset, n)` answers a DataView
// or null where the source has no such bytes; a step that cannot be read, or a
// unit that reaches beyond `end`, ends the walk.
export async function* containerWalk(container, read, { end = Infinity, lead = 0 } = {}) {
  for (let at = container.first; at < end;) {
    const view = await read(at, container.header + lead);
    if (!view) return;
    const step = container.step(view, at);
    if (!step) return;
    if (step.type !== undefined) {
      if (step.reach > end) return;
      step.lead = new DataView(view.buffer, view.byteOffset + container.header, lead);
      yield step;
    }
    at = step.next;
  }
}

async function inspect(blob, bytes) {
  if (!blob || blob.size < 12) return empty();
  const read = windowedReader(blob.size, byteRange(blob, bytes));
  const head = await read(0, 12);
  const container = containerOf(head);
  if (!container) return empty();
  const end = container.end(head, blob.size);
  for await (const unit of containerWalk(container, read, { end })) {
    if (unit.type !== container.exif || unit.length < MIN_EXIF || unit.length > MAX_EXIF) continue;
    const block = await read(unit.dataStart, unit.length);
    if (!block) break;
    const parsed = readExif(block, container.preamble);
    if (!parsed) continue;
    if (container === CONTAINERS.jpeg) return parsed;
    return { ...parsed, chunk: { png: container === CONTAINERS.png, start: unit.at, stop: Math.min(unit.next, end), end } };
  }
  return empty();
}

// Inspections by Blob object, pending or finished; a failed one stays, so the
// same Blob fails the same way later.
const cache = new WeakMap();

// `bytes`, when given, are the Blob's own, already in memory (see byteRange).
function metadata(blob, bytes) {
  let pending = cache.get(blob);
  if (!pending) {
    pending = inspect(blob, bytes);
    cache.set(blob, pending);
  }
  return pending;
}

// A copy without the EXIF chunk, so that the engine has no orientation left to apply.
async function withoutExif(blob, chunk) {
  const { start, stop, end } = chunk;
  if (chunk.png) return new Blob([blob.slice(0, start), blob.slice(stop)], { type: 'image/png' });
  const prefix = new Uint8Array(await blob.slice(0, Math.min(start, 21)).arrayBuffer());
  const view = new DataView(prefix.buffer);
  view.setUint32(4, end - (stop - start) - 8, true);
  if (prefix.length === 21 && chars(view, 12, 4) === 'VP8X') prefix[20] &= ~0x08;
  return new Blob([prefix, blob.slice(prefix.length, start), blob.slice(stop, end)], { type: 'image/webp' });
}

// --- Recognising a failed decode -------------------------------------------
//
// WebKitGTK (2.50) resolves createImageBitmap for a file whose header reads
// but whose image data does not decode (a JPEG, PNG or WebP cut short or
// overwritten) with a wholly transparent bitmap of the declared size, where
// Chromium rejects. Such a bitmap is told apart by a few samples of it; only an
// image that shows nothing there and may be transparent by its format is read
// further, to see whether the file itself is sound. This can go once
// createImageBitmap rejects such files in every engine the page runs in.

const SAMPLES = 16; // samples per side of the look at a decoded bitmap
// The canvas the samples are drawn on: large enough that WebKitGTK keeps it on
// the GPU beside the decoded bitmap. On a canvas below 256 × 256 it copies the
// whole bitmap back to memory first, about 50 ms for 12 megapixels; here the
// work is shared with the drawing that follows (editor, PDF; the preview
// hands in its own drawing instead).
const SAMPLE_CANVAS = 512;

// Adam7 passes: first column, first row, column step, row step.
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
// Channels per PNG colour type; an absent type is not a valid one.
const PNG_CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const PNG_DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

let crcTable = null;
function crc32(bytes, start, end) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Whether any pixel of the canvas is not wholly transparent.
function painted(canvas, width = canvas.width, height = canvas.height) {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  const { data } = ctx.getImageData(0, 0, width, height);
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
  return false;
}

// Whether any sample of the bitmap is not wholly transparent: a grid of
// nearest pixels, so the cost does not grow with the photo.
function showsAnything(bitmap) {
  const canvas = document.createElement('canvas');
  try {
    canvas.width = SAMPLE_CANVAS;
    canvas.height = SAMPLE_CANVAS;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D context');
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(bitmap, 0, 0, SAMPLES, SAMPLES);
    return painted(canvas, SAMPLES, SAMPLES);
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

// The rows of filtered PNG data, per pass: [rows, bytes per row without the filter byte].
function pngRows(width, height, bits, interlaced) {
  const rowBytes = (columns) => Math.ceil((columns * bits) / 8);
  if (!interlaced) return [[height, rowBytes(width)]];
  return ADAM7.map(([x, y, dx, dy]) => [Math.ceil((height - y) / dy), Math.ceil((width - x) / dx)])
    .filter(([rows, columns]) => rows > 0 && columns > 0)
    .map(([rows, columns]) => [rows, rowBytes(columns)]);
}

// Whether the zlib stream inflates to at least the image's rows, each led by
// a known filter type.
async function inflatesToRows(stream, passes) {
  let pass = 0;
  let left = passes.length ? passes[0][0] : 0;
  let next = 0; // offset of the next filter byte
  let seen = 0;
  const reader = stream.pipeThrough(new DecompressionStream('deflate')).getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      while (pass < passes.length && next < seen + value.length) {
        if (value[next - seen] > 4) return false;
        next += 1 + passes[pass][1];
        if (--left === 0 && ++pass < passes.length) left = passes[pass][0];
      }
      seen += value.length;
    }
  } catch {
    return false;
  } finally {
    reader.cancel().catch(() => {});
  }
  return pass === passes.length && seen >= next;
}

// A PNG that may hold transparency and whose chunks, checksums and image data
// are whole.
async function soundTransparentPng(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header = null;
  let transparent = false;
  const data = [];
  for (let at = 8; ;) {
    if (at + 12 > bytes.length) return false;
    const length = view.getUint32(at);
    const type = chars(view, at + 4, 4);
    const end = at + 12 + length;
    if (end > bytes.length) return false;
    // Critical chunks (upper-case first letter) must be intact, as decoders demand.
    if (type.charCodeAt(0) < 0x61 && crc32(bytes, at + 4, end - 4) !== view.getUint32(end - 4)) return false;
    if (header === null) {
      if (type !== 'IHDR' || length !== 13) return false;
      header = { width: view.getUint32(at + 8), height: view.getUint32(at + 12), depth: bytes[at + 16],
        colour: bytes[at + 17], interlace: bytes[at + 20] };
      if (!header.width || !header.height || !PNG_DEPTHS[header.colour]?.includes(header.depth)
        || header.interlace > 1) return false;
      transparent = header.colour === 4 || header.colour === 6;
    } else if (type === 'tRNS') {
      transparent = true;
    } else if (type === 'IDAT') {
      data.push(bytes.subarray(at + 8, end - 4));
    } else if (type === 'IEND') {
      break;
    }
    at = end;
  }
  if (!transparent) return false;
  const { width, height, depth, colour, interlace } = header;
  const passes = pngRows(width, height, depth * PNG_CHANNELS[colour], interlace === 1);
  return inflatesToRows(new Blob(data).stream(), passes);
}

// A WebP that may hold transparency, whose chunks lie within it and that the
// engine's image element decodes.
async function soundTransparentWebp(blob, bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = 8 + view.getUint32(4, true);
  if (end > bytes.length || end < 20) return false;
  // Lossy image data alone carries no transparency.
  if (chars(view, 12, 4) === 'VP8 ') return false;
  let image = false;
  for (let at = 12; at < end;) {
    if (at + 8 > end) return false;
    const type = chars(view, at, 4);
    const length = view.getUint32(at + 4, true);
    if (at + 8 + length > end) return false;
    image ||= type === 'VP8 ' || type === 'VP8L' || type === 'ANMF';
    at += 8 + length + (length & 1);
  }
  if (!image) return false;
  const url = URL.createObjectURL(blob);
  try {
    const element = new Image();
    element.src = url;
    await element.decode();
    return true;
  } catch {
    return false;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Whether a bitmap that shows nothing is the picture the file holds: only a
// sound PNG or WebP that may be transparent can be.
async function soundButClear(blob, held) {
  const bytes = held ?? new Uint8Array(await blob.arrayBuffer());
  if (bytes.length < 12) return false;
  const container = containerOf(new DataView(bytes.buffer, bytes.byteOffset, 12));
  if (container === CONTAINERS.png) return soundTransparentPng(bytes);
  if (container === CONTAINERS.webp) return soundTransparentWebp(blob, bytes);
  return false;
}

// The bitmap, unless it is the blank stand-in for an image that did not decode;
// then it is closed and the decode fails. A caller that draws the bitmap
// anyway hands in that drawing (draw: bitmap → its canvas), and its pixels
// are looked at instead of a draw of the check's own.
async function refuseBlank(bitmap, blob, draw, bytes) {
  try {
    const shows = draw ? painted(draw(bitmap)) : showsAnything(bitmap);
    if (!shows && !(await soundButClear(blob, bytes))) throw new Error('the image does not decode');
  } catch (error) {
    bitmap.close();
    throw error;
  }
  return bitmap;
}

export async function readImageMetadata(blob) {
  if (!blob) return empty();
  const { date, orientation } = await metadata(blob);
  return { date, orientation };
}

const engineDecode = (blob) => createImageBitmap(blob, { imageOrientation: 'from-image' });
const leftToEngine = (info) => !info.chunk || info.orientation === 1;
const closeLater = (pending) => pending.then((bitmap) => bitmap.close(), () => {});

// Decoded with the engine's own orientation handling, or turned here once.
async function upright(blob, info) {
  if (leftToEngine(info)) return engineDecode(blob);
  const decoded = await engineDecode(await withoutExif(blob, info.chunk));
  // An ordinary canvas: some engines offer an offscreen one without a 2D context.
  const canvas = document.createElement('canvas');
  try {
    const { width: w, height: h } = decoded;
    const turn = ORIENTATIONS[info.orientation];
    canvas.width = turn.swap ? h : w;
    canvas.height = turn.swap ? w : h;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D context');
    ctx.setTransform(...turn.matrix(w, h));
    ctx.drawImage(decoded, 0, 0);
    return await createImageBitmap(canvas);
  } finally {
    canvas.width = 0;
    canvas.height = 0;
    decoded.close();
  }
}

// A caller that draws the bitmap anyway may hand in that drawing (see
// refuseBlank); one that holds the Blob's bytes may hand them in too.
export async function displayBitmap(blob, draw, bytes) {
  // A JPEG is left to the engine's orientation handling whatever its EXIF
  // data says, so a Blob typed as one is decoded while it is inspected; the
  // inspection still decides, and a Blob that proves to need turning is
  // decoded again once the early bitmap is closed.
  const early = blob instanceof Blob && blob.type === 'image/jpeg' ? engineDecode(blob) : null;
  // Its failure is awaited below or dropped; it must not count as unhandled
  // while the inspection still runs.
  early?.catch(() => {});
  let info;
  try {
    info = await metadata(blob, bytes);
  } catch (error) {
    if (early) closeLater(early);
    throw error;
  }
  let bitmap;
  if (early && leftToEngine(info)) {
    bitmap = await early;
  } else {
    if (early) await closeLater(early);
    bitmap = await upright(blob, info);
  }
  return refuseBlank(bitmap, blob, draw, bytes);
}
