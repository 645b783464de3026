// Turns image files into the report's photo and logo records. Every image is
// checked by signature and declared size before the engine decodes it, so an
// oversized image never gets its pixels allocated.
import { Notice, check, MAX_PICTURE, MAX_EDGE, MAX_PIXELS, MAX_LOGO, MIN_IMAGE, unpack } from './model.js';
import { byteRange, containerOf, containerWalk, displayBitmap, readImageMetadata } from '../image-meta.js';

const HEAD = 64;
const JPEG_SCAN = 4194304;       // a JPEG's frame header must start within 4 MiB
const JPEG_WINDOW = 65536;       // the first read of that walk
const PREVIEW_EDGE = 760;
const LOGO_EDGE = 640;
const QUALITY = 0.88;

const TEXT = Object.freeze({
  length: 'Bild fehlt oder überschreitet 32 MiB.',
  size: 'Ungültiges oder zu großes Bild (max. 65 Megapixel und 16.384 Pixel je Kante).',
  webp: 'Unbekanntes WebP-Format.',
  format: 'Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.',
  unreadable: 'Die Bilddatei lässt sich nicht mehr lesen.',
  encode: 'Das Bild konnte nicht verarbeitet werden.',
  embedded: 'Das eingebettete Bild hat ein falsches Dateiformat.',
  damaged: 'Bild beschädigt oder nicht lesbar.',
  logo: 'Das Logo ist zu groß.',
});

const u24le = (view, at) => view.getUint16(at, true) | (view.getUint8(at + 2) << 16);

// Declared width and height by the type of a WebP's first chunk, from its data.
const WEBP_SIZE = new Map([
  ['VP8X', (data) => [1 + u24le(data, 4), 1 + u24le(data, 7)]],
  // The top two bits are the upscaling hint, not part of the size.
  ['VP8 ', (data) => [data.getUint16(6, true) & 0x3fff, data.getUint16(8, true) & 0x3fff]],
  ['VP8L', (data) => {
    const word = data.getUint32(1, true);
    return [(word & 0x3fff) + 1, ((word >>> 14) & 0x3fff) + 1];
  }],
]);

// Start-of-frame markers: C0 to CF but Huffman tables, reserved and arithmetic conditioning.
const isFrame = (m) => m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;

// Where each container declares its pixel size: how many bytes of a unit's
// data the walk reads with its header, and the [width, height] a unit gives
// (null: not this one). PNG and WebP declare it in their first chunk.
const DECLARED = Object.freeze({
  'image/png': { lead: 8, firstOnly: true, size: ({ type, lead }) => (type === 'IHDR' ? [lead.getUint32(0), lead.getUint32(4)] : null) },
  'image/webp': {
    lead: 10, firstOnly: true,
    size: ({ type, lead }) => {
      const read = WEBP_SIZE.get(type);
      if (!read) throw new Notice(TEXT.webp);
      return read(lead);
    },
  },
  // Sample precision, then height and width: a frame header lies wholly within what was read.
  'image/jpeg': { lead: 5, firstOnly: false, size: ({ type, lead }) => (isFrame(type) ? [lead.getUint16(3), lead.getUint16(1)] : null) },
});

export function safeDimensions(width, height) {
  check(width > 0 && height > 0 && width <= MAX_EDGE && height <= MAX_EDGE && width * height <= MAX_PIXELS, TEXT.size);
}

// Ranges from the start of an image: the bytes held, widened (at least
// fourfold) through `range` only when a request reaches past them, never past
// `limit`.
function prefixReader(range, held, limit) {
  let data = held;
  return async (offset, n) => {
    while (offset + n > data.length && data.length < limit) {
      const stop = Math.min(limit, Math.max(offset + n, 4 * data.length));
      const more = await range(data.length, stop);
      if (more.length === 0) break;
      const wider = new Uint8Array(data.length + more.length);
      wider.set(data);
      wider.set(more, data.length);
      data = wider;
    }
    return offset + n <= data.length ? new DataView(data.buffer, data.byteOffset + offset, n) : null;
  };
}

// `bytes`, when given, are the image's own, already in memory, and are all
// that is looked at.
export async function imageType(blob, bytes = null) {
  const size = bytes ? bytes.length : blob?.size;
  check(blob && size >= MIN_IMAGE && size <= MAX_PICTURE, TEXT.length);
  const range = byteRange(blob, bytes);
  const head = await range(0, HEAD);
  const container = containerOf(new DataView(head.buffer, head.byteOffset, head.byteLength));
  if (container) {
    let read = prefixReader(range, head, head.length);
    if (container.mime === 'image/jpeg') {
      // The frame header is nearly always in the first few KiB: read a small
      // window and widen it only while the walk needs more, up to JPEG_SCAN.
      const limit = Math.min(size, JPEG_SCAN);
      read = prefixReader(range, await range(0, Math.min(limit, JPEG_WINDOW)), limit);
    }
    const declared = DECLARED[container.mime];
    for await (const unit of containerWalk(container, read, { lead: declared.lead })) {
      const size = declared.size(unit);
      if (size) {
        safeDimensions(...size);
        return container.mime;
      }
      if (declared.firstOnly) break;
    }
  }
  throw new Notice(TEXT.format);
}

export function dataURL(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = reader.onabort = () => reject(new Notice(TEXT.unreadable));
    reader.readAsDataURL(blob);
  });
}

export async function toBlob(canvas, type = 'image/png') {
  const encoded = await new Promise((resolve) => canvas.toBlob(resolve, type, QUALITY));
  check(encoded, TEXT.encode);
  return encoded;
}

export function releaseCanvas(canvas) {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}

export function scaleImage(img, edge, enlarge = false) {
  const width = img.naturalWidth || img.width;
  const height = img.naturalHeight || img.height;
  const longest = Math.max(width, height);
  const scaled = enlarge || longest > edge;
  // Multiplied before dividing, so that an exact half rounds up.
  const size = (v) => Math.max(1, scaled ? Math.round((v * edge) / longest) : v);
  const canvas = document.createElement('canvas');
  try {
    canvas.width = size(width);
    canvas.height = size(height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D context');
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    return canvas;
  } catch (error) {
    releaseCanvas(canvas);
    throw error;
  }
}

export async function scaledPng(img, edge) {
  const canvas = scaleImage(img, edge);
  try {
    return await toBlob(canvas);
  } finally {
    releaseCanvas(canvas);
  }
}

// The image upright, or the refusal of a file the engine cannot decode. A
// given draw (bitmap → canvas) is the drawing the check for a blank decode
// looks at (see displayBitmap); a failure of its own passes unchanged.
export async function decodeImage(blob, draw, bytes) {
  let drawFailed = null;
  const drawing = draw && ((bitmap) => {
    try {
      return draw(bitmap);
    } catch (error) {
      drawFailed = { error };
      throw error;
    }
  });
  try {
    return await displayBitmap(blob, drawing, bytes);
  } catch {
    if (drawFailed) throw drawFailed.error;
    throw new Notice(TEXT.damaged);
  }
}

// A file from outside is taken as a snapshot at intake and never read again:
// its bytes, or null for anything else or a size that is refused unread.
const fromOutside = (file) => typeof File !== 'undefined' && file instanceof File;
export async function snapshot(file) {
  if (!fromOutside(file) || file.size < MIN_IMAGE || file.size > MAX_PICTURE) return null;
  return new Uint8Array(await file.arrayBuffer());
}

// `bytes`, when given, are the image's own, already in memory: a project's
// part, or the snapshot of a file from outside. The checks look at the
// snapshot, so what is kept is what was checked.
export async function picture(file, embedded = false, draw = null, bytes = null) {
  const outside = !embedded && fromOutside(file);
  const held = bytes ?? (outside ? await snapshot(file) : null);
  const type = await imageType(file, held);
  if (embedded) check(file.type === type, TEXT.embedded);
  let blob = file;
  if (outside) blob = new Blob([held], { type });
  else if (!embedded && file.type !== type) blob = new Blob([file], { type });
  const bitmap = await decodeImage(blob, draw, held);
  try {
    safeDimensions(bitmap.width, bitmap.height);
  } catch (error) {
    bitmap.close();
    throw error;
  }
  return { blob, bitmap };
}

export async function parseLogo(file, embedded = false) {
  if (file == null) return null;
  const text = typeof file === 'string';
  const image = text ? unpack(file, MAX_LOGO) : file;
  const { blob, bitmap } = await picture(image, embedded);
  let logo;
  try {
    logo = embedded ? blob : await scaledPng(bitmap, LOGO_EDGE);
  } finally {
    bitmap.close();
  }
  check(logo.size <= MAX_LOGO, TEXT.logo);
  // A given data URL is kept only when it still describes the stored image.
  return { blob: logo, src: text && logo === image ? file : await dataURL(logo) };
}

// Whether the engine encodes WebP, learnt from the first preview: an engine
// without the encoder spends a whole PNG encoding on every attempt.
let webpEncoder = null;

export async function makePhoto(file, info, bytes = null) {
  const entry = info ?? null;
  let canvas = null;
  try {
    // The preview is drawn as the bitmap is checked, so that the check reads its pixels.
    const { blob, bitmap } = await picture(file, entry !== null, (decoded) => (canvas = scaleImage(decoded, PREVIEW_EDGE)), bytes);
    bitmap.close();
    const date = entry ? entry.date ?? '' : (await readImageMetadata(blob)).date;
    let thumb = webpEncoder === false ? null : await toBlob(canvas, 'image/webp');
    if (thumb) webpEncoder = thumb.type === 'image/webp';
    if (!webpEncoder) {
      // No WebP encoder (the engine gave PNG): a JPEG on white keeps 500 previews small.
      const ctx = canvas.getContext('2d');
      ctx.globalCompositeOperation = 'destination-over';
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      thumb = await toBlob(canvas, 'image/jpeg');
    }
    return { blob, thumb, date, caption: entry?.caption ?? '', marks: entry?.marks ?? [] };
  } finally {
    releaseCanvas(canvas);
  }
}
