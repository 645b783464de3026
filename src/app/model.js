// The report's vocabulary: units, limits, markers, key lists, the report
// state, the user-facing error and the strict checks every reader and writer
// shares. Pure and synchronous; only header() touches the DOM, when called.

export const MiB = 1048576;
export const GiB = 1073741824;

export const MAX_PICTURE = 32 * MiB;
export const MAX_PHOTOS = 500;
export const MAX_MARKS = 150;
export const MAX_RAW = 2 * GiB;
export const MAX_PIXELS = 65000000;
export const MAX_EDGE = 16384;
export const MAX_LOGO = 2 * MiB;
export const MAX_MANIFEST = 16 * MiB;
export const MAX_JSON = 96 * MiB;

// The smallest image accepted anywhere: what the PNG test reads.
export const MIN_IMAGE = 24;

export const PROJECT_HEAD = 'BildKartothek/2\n';
export const PROJECT_END = '\nBildKartothek.\n';
export const FORMAT = 'BildKartothek';

export const headerKeys = Object.freeze(['project', 'location', 'date', 'author']);
export const kinds = Object.freeze(['arrow', 'ellipse', 'rect']);
export const colors = Object.freeze(['red', 'yellow']);
export const qualities = Object.freeze(['compact', 'standard', 'high']);
export const imageTypes = Object.freeze(['image/jpeg', 'image/png', 'image/webp']);

// One object, so that every module can replace its members (module bindings
// cannot be assigned from outside).
export const report = { photos: [], logo: null, dirty: false, demo: false };

const INVALID = 'Keine gültige BildKartothek-Projektdatei.';
const TOO_BIG = 'Die Bilddaten des Projekts überschreiten 2 GiB.';
const DAMAGED = 'Die Projektdatei enthält beschädigte Bilddaten.';

// The only error whose message the user reads unaltered.
export class Notice extends Error {}
Notice.prototype.name = 'Notice';

export function check(condition, message = INVALID) {
  if (!condition) throw new Notice(message);
}

const pad = (n, width) => String(n).padStart(width, '0');

// A promise that is awaited only later (work started ahead): until then its
// failure must not count as unhandled.
export function awaitedLater(promise) {
  promise.catch(() => {});
  return promise;
}

export function today() {
  const now = new Date();
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1, 2)}-${pad(now.getDate(), 2)}`;
}

// "2026-12-14" as "14.12.2026".
export const germanDate = (date) => date.split('-').reverse().join('.');

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

export function isDate(value) {
  if (value === '') return true;
  if (typeof value !== 'string') return false;
  const m = DATE.exec(value);
  if (!m) return false;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  const length = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return day <= length;
}

// C0 controls but tab, line feed and carriage return, and DEL.
const CONTROL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;

export function textOK(value, limit) {
  return typeof value === 'string' && value.length <= limit && !CONTROL.test(value);
}

export function header() {
  const record = {};
  for (const key of headerKeys) record[key] = document.getElementById(key).value;
  return record;
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function validHeader(data) {
  if (!isRecord(data)) return false;
  for (const key of headerKeys) {
    if (!Object.hasOwn(data, key)) return false;
    const value = data[key];
    if (key === 'date') {
      if (!isDate(value)) return false;
    } else if (!textOK(value, 90) || /[\r\n]/.test(value)) {
      return false;
    }
  }
  return true;
}

export function schema(obj, keys) {
  if (!isRecord(obj)) return false;
  const own = Object.keys(obj);
  return own.length === keys.length && keys.every((key) => Object.hasOwn(obj, key));
}

const MARK_KEYS = ['type', 'color', 'x1', 'y1', 'x2', 'y2'];
const fraction = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1;

export function validMark(m) {
  return schema(m, MARK_KEYS) && kinds.includes(m.type) && colors.includes(m.color)
    && fraction(m.x1) && fraction(m.y1) && fraction(m.x2) && fraction(m.y2);
}

export function validPart(part, limit) {
  return schema(part, ['type', 'size']) && imageTypes.includes(part.type)
    && Number.isSafeInteger(part.size) && part.size >= MIN_IMAGE && part.size <= limit;
}

const PROJECT_KEYS = ['format', 'version', 'project', 'location', 'date', 'author', 'logo', 'perPage', 'quality', 'photos'];
const ENTRY_KEYS = {
  1: ['src', 'caption', 'date', 'marks'],
  2: ['type', 'size', 'caption', 'date', 'marks'],
};

export function validateProject(data, version) {
  check(schema(data, PROJECT_KEYS)
    && data.format === FORMAT && data.version === version
    && validHeader(data)
    && (data.perPage === 2 || data.perPage === 4) && qualities.includes(data.quality)
    && Array.isArray(data.photos) && data.photos.length <= MAX_PHOTOS
    && (version === 1
      ? data.logo === null || typeof data.logo === 'string'
      : version === 2 && (data.logo === null || validPart(data.logo, MAX_LOGO))));
  let sum = 0;
  for (const entry of data.photos) {
    check(schema(entry, ENTRY_KEYS[version]) && textOK(entry.caption, 180) && isDate(entry.date)
      && Array.isArray(entry.marks) && entry.marks.length <= MAX_MARKS && entry.marks.every(validMark));
    if (version === 2) {
      check(validPart({ type: entry.type, size: entry.size }, MAX_PICTURE));
      sum += entry.size;
    }
  }
  check(sum <= MAX_RAW, TOO_BIG);
}

// Base64 digit values; 255 marks a character outside the alphabet.
const DIGITS = new Uint8Array(128).fill(255);
'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
  .split('').forEach((c, i) => { DIGITS[c.charCodeAt(0)] = i; });

const DATA_URL = /^data:(image\/jpeg|image\/png|image\/webp);base64,/;

export function unpack(src, limit) {
  // Length first: nothing larger than about 4/3 of the limit is ever decoded.
  check(typeof src === 'string' && src.length <= 4 * Math.ceil(limit / 3) + 32);
  const prefix = DATA_URL.exec(src);
  check(prefix);
  const type = prefix[1];
  const start = prefix[0].length;
  const length = src.length - start;
  check(length > 0 && length % 4 === 0 && /^[A-Za-z0-9+/=]*$/.test(src.slice(start)));
  // "=" only as one or two padding characters at the very end.
  const firstPad = src.indexOf('=', start);
  const padding = firstPad < 0 ? 0 : src.length - firstPad;
  check(padding <= 2 && (padding < 2 || src.endsWith('=')), DAMAGED);
  const size = (length / 4) * 3 - padding;
  check(size <= limit);
  const bytes = new Uint8Array(size);
  let out = 0;
  let i = start;
  const end = src.length - padding;
  for (; i + 4 <= end; i += 4) {
    const n = (DIGITS[src.charCodeAt(i)] << 18) | (DIGITS[src.charCodeAt(i + 1)] << 12)
      | (DIGITS[src.charCodeAt(i + 2)] << 6) | DIGITS[src.charCodeAt(i + 3)];
    bytes[out++] = n >>> 16;
    bytes[out++] = (n >>> 8) & 255;
    bytes[out++] = n & 255;
  }
  // The last group holds one or two bytes; its leftover bits are ignored.
  if (padding > 0) {
    const n = (DIGITS[src.charCodeAt(i)] << 18) | (DIGITS[src.charCodeAt(i + 1)] << 12)
      | (padding === 1 ? DIGITS[src.charCodeAt(i + 2)] << 6 : 0);
    bytes[out++] = n >>> 16;
    if (padding === 1) bytes[out++] = (n >>> 8) & 255;
  }
  return new Blob([bytes], { type });
}
