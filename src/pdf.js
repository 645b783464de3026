// The PDF report writer: a streaming PDF 1.6 serializer, WinAnsi text with a
// ToUnicode map, Helvetica metrics and the A4 layout, and the photo images
// with their marks drawn in.
// Served as its own file and imported by node tests: no DOM at module level.
import * as meta from './image-meta.js';
import { drawMarks } from './marks.js';
import { regularWidths, boldWidths, otherWidths } from './font-widths.js';

// ---------------------------------------------------------------------------
// Serializer and text encoding

const utf8 = new TextEncoder();

export function encode(text) {
  return utf8.encode(text);
}

export function hex(n, digits = 2) {
  return n.toString(16).padStart(digits, '0');
}

// Windows-1252 at 0x80 to 0x9F; NUL marks the five undefined bytes.
const extra = '\u20ac\0\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\0\u017d\0' +
  '\0\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\0\u017e\u0178';
const codes = new Map();
for (let i = 0; i < extra.length; i++) if (extra[i] !== '\0') codes.set(extra.codePointAt(i), 0x80 + i);

const blanks = /[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g;
const dashes = /[\u00ad\u2010\u2011\u2212]/g;

export function clean(value) {
  if (value === undefined || value === null) return '';
  let s = String(value).normalize('NFC').replace(blanks, ' ').replace(dashes, '-').replace(/\u1e9e/g, 'SS');
  if (s.startsWith(' ')) s = s.slice(1);
  if (s.endsWith(' ')) s = s.slice(0, -1);
  return s;
}

// The WinAnsi byte a code point is shown as; 0x3F "?" for everything else.
function winAnsi(cp) {
  return codes.get(cp) ?? (cp <= 0xff ? cp : 0x3f);
}

export function textBytes(text) {
  let out = '';
  for (const ch of text) out += hex(winAnsi(ch.codePointAt(0)));
  return out;
}

export function unicodeMap() {
  const entries = [...codes].sort((a, b) => a[1] - b[1]);
  return [
    '/CIDInit /ProcSet findresource begin',
    '12 dict begin',
    'begincmap',
    '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def',
    '/CMapName /WinAnsi-UCS def',
    '/CMapType 2 def',
    '1 begincodespacerange',
    '<00> <ff>',
    'endcodespacerange',
    '2 beginbfrange',
    '<20> <7e> <0020>',
    '<a0> <ff> <00a0>',
    'endbfrange',
    `${entries.length} beginbfchar`,
    ...entries.map(([cp, byte]) => `<${hex(byte)}> <${hex(cp, 4)}>`),
    'endbfchar',
    'endcmap',
    'CMapName currentdict /CMap defineresource pop',
    'end',
    'end',
  ].join('\n');
}

// Three decimals, rounded on the exact binary value with ties away from zero:
// toFixed rounds the exact value and picks the larger of two equally near
// results, which on the absolute value is away from zero.
export function number(value) {
  let s = Math.abs(value).toFixed(3);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  return s === '0' || value >= 0 ? s : '-' + s;
}

// How one object points at another.
function ref(id) {
  return `${id} 0 R`;
}

export class Pdf {
  constructor(sink) {
    this.sink = sink;
    this.offsets = [null];
    this.length = 0;
    this.closed = false;
  }

  async write(piece) {
    if (this.closed) throw new Error('PDF-Dokument ist bereits abgeschlossen.');
    const bytes = typeof piece === 'string' ? encode(piece) : piece;
    this.length += bytes.byteLength;
    try {
      await this.sink(bytes);
    } catch (error) {
      // The bytes already given stay with the sink; nothing may follow them.
      this.closed = true;
      throw error;
    }
  }

  reserve() {
    this.offsets.push(null);
    return this.offsets.length - 1;
  }

  async put(id, object) {
    // A second write of one number would leave a dead object and a wrong row.
    if (!Number.isInteger(id) || id < 1 || id >= this.offsets.length || this.offsets[id] !== null) {
      throw new Error('PDF-Objektnummer ungültig.');
    }
    this.offsets[id] = this.length;
    await this.write(`${id} 0 obj\n`);
    for (const piece of Array.isArray(object) ? object : [object]) await this.write(piece);
    await this.write('\nendobj\n');
    return id;
  }

  add(object) {
    return this.put(this.reserve(), object);
  }

  stream(dictionary, data) {
    return this.add([`<< ${dictionary} /Length ${data.byteLength} >>\nstream\n`, data, '\nendstream']);
  }

  async finish(root) {
    const start = this.length;
    const count = this.offsets.length;
    if (this.offsets.some((offset, id) => id > 0 && offset === null)) throw new Error('PDF-Objekt fehlt.');
    let table = `xref\n0 ${count}\n0000000000 65535 f \n`;
    for (let id = 1; id < count; id++) table += `${String(this.offsets[id]).padStart(10, '0')} 00000 n \n`;
    await this.write(table);
    await this.write(`trailer\n<< /Size ${count} /Root ${ref(root)} >>\nstartxref\n${start}\n%%EOF\n`);
    this.closed = true;
    return this.length;
  }
}

// ---------------------------------------------------------------------------
// Typography and page layout

const pageWidth = 595.276;
const pageHeight = 841.89;
const margin = 32;
const bodyWidth = pageWidth - 2 * margin;
const gap = 18;
const bodyBottom = 772;

const ink = '0.106 0.141 0.188';
const blue = '0.122 0.227 0.373';
const muted = '0.31 0.37 0.44';
const amber = '0.878 0.647 0.149';
const line = '0.851 0.812 0.733';
const mat = '0.977 0.968 0.947';

// Widths of characters outside WinAnsi: shown as "?", measured as themselves
// where the fonts have them, else as the "?" they become.
let others = null;
function advance(cp, bold) {
  const byte = winAnsi(cp);
  const table = bold ? boldWidths : regularWidths;
  if (byte !== 0x3f || cp === 0x3f) return (byte >= 0x20 ? table[byte - 0x20] : 0) || table[0x3f - 0x20];
  if (!others) {
    others = new Map();
    for (let i = 0; i < otherWidths.length; i += 3) others.set(otherWidths[i], [otherWidths[i + 1], otherWidths[i + 2]]);
  }
  return others.get(cp)?.[bold ? 1 : 0] ?? table[0x3f - 0x20];
}

export function width(text, size, bold = false) {
  let sum = 0;
  for (const ch of text) sum += advance(ch.codePointAt(0), bold);
  return sum * size / 1000;
}

export function wrap(value, limit, size, bold = false) {
  const max = limit * 0.98;
  const fits = (s) => width(s, size, bold) <= max;
  const lines = [];
  let current = '';
  for (const word of clean(value).split(' ')) {
    const joined = current ? current + ' ' + word : word;
    if (fits(joined)) {
      current = joined;
      continue;
    }
    if (current) lines.push(current);
    current = '';
    for (const ch of word) {
      if (current && !fits(current + ch)) {
        lines.push(current);
        current = '';
      }
      current += ch;
    }
  }
  if (current) lines.push(current);
  return lines;
}

// The metrics are built in, so the same text breaks the same way in every
// engine and in node; nothing here can fail.
export function typography() {
  return { width, wrap };
}

export function sheet(measure = typography()) {
  const page = { commands: [], width: measure.width, wrap: measure.wrap };
  page.box = (...args) => box(page, ...args);
  page.text = (...args) => text(page, ...args);
  page.picture = (...args) => picture(page, ...args);
  return page;
}

export function box(page, x, y, w, h, c) {
  page.commands.push(`${c} rg ${number(x)} ${number(pageHeight - y - h)} ${number(w)} ${number(h)} re f`);
}

export function text(page, value, x, y, size, c = ink, bold = false, right = false) {
  const shown = clean(value);
  if (!shown) return;
  const left = right ? x - page.width(shown, size, bold) : x;
  page.commands.push(`BT /${bold ? 'B' : 'R'} ${size} Tf ${c} rg ${number(left)} ${number(pageHeight - y)} Td <${textBytes(shown)}> Tj ET`);
}

export function shorten(lines, count) {
  const kept = lines.slice(0, count);
  if (kept.length) kept[kept.length - 1] = [...kept[kept.length - 1]].slice(0, -1).join('') + '\u2026';
  return kept;
}

export function picture(page, img, x, y, w, h, logo = false) {
  if (!(w > 0) || !(h > 0)) return;
  if (!logo) box(page, x, y, w, h, mat);
  const scale = Math.min(w / img.w, h / img.h);
  const dw = img.w * scale;
  const dh = img.h * scale;
  const left = logo ? x + (w - dw) : x + (w - dw) * 0.5;
  const top = y + (h - dh) / 2;
  page.commands.push(`q ${number(dw)} 0 0 ${number(dh)} ${number(left)} ${number(pageHeight - top - dh)} cm /I${img.id} Do Q`);
}

export function dateText(value) {
  const s = clean(value);
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(s);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : s;
}

export function photoNumber(n) {
  return 'Foto ' + String(n).padStart(2, '0');
}

export function header(page, fields, logo) {
  const project = clean(fields?.project);
  box(page, margin, 31, 16, 3.5, amber);
  text(page, project ? 'BILDKARTOTHEK' : 'DOKUMENTATION', 55, 36, 9.5, blue, true);
  if (logo) picture(page, logo, pageWidth - margin - 104, 26, 104, 42, true);
  const title = project || 'Bildkartothek';
  const limit = logo ? bodyWidth - 118 : bodyWidth;
  let size = 21;
  let lines = page.wrap(title, limit, size, true);
  while (lines.length > 2 && size > 15) {
    size -= 1;
    lines = page.wrap(title, limit, size, true);
  }
  let y = 46;
  for (const l of lines) {
    text(page, l, margin, y + size * 0.85, size, ink, true);
    y += size * 1.15;
  }
  y = Math.max(y, 70) + 15;
  let rows = 1;
  for (const [label, value, offset, limit] of [
    ['ORT', fields?.location, 0, 229],
    ['BEARBEITER', fields?.author, 246, 180],
    ['DATUM', dateText(fields?.date), 443, bodyWidth - 443],
  ]) {
    text(page, label, margin + offset, y, 7.8, muted, true);
    const values = page.wrap(clean(value) || '\u2013', limit, 10.5);
    values.forEach((v, i) => text(page, v, margin + offset, y + 15 + i * 13, 10.5, ink));
    rows = Math.max(rows, values.length);
  }
  y = y + 14 + rows * 13;
  box(page, margin, y, bodyWidth, 0.9, line);
  return y + 15;
}

export function footer(page, current, total, count) {
  box(page, margin, 790, bodyWidth, 0.8, line);
  box(page, margin, 789.5, 25, 1.8, amber);
  text(page, `Bildkartothek \u00b7 ${count} ${count === 1 ? 'Foto' : 'Fotos'}`, margin, 808, 9, muted);
  text(page, `Seite ${current} von ${total}`, pageWidth - margin, 808, 9, blue, true, true);
}

export function photoGrid(page, entries, start, top, perPage) {
  const rowHeight = (bodyBottom - top - gap) / 2;
  const colWidth = (bodyWidth - gap) / 2;
  for (const [i, entry] of entries.entries()) {
    entry.label = photoNumber(start + i + 1);
    entry.taken = dateText(entry.date) || 'ohne Aufnahmedatum';
  }
  if (entries.length > (perPage === 4 ? 2 : 1)) box(page, margin, top + rowHeight + 9, bodyWidth, 0.6, line);

  if (perPage !== 4) {
    const imageWidth = bodyWidth * 0.68;
    const x = margin + imageWidth + gap;
    const column = pageWidth - margin - x;
    const room = rowHeight - 60;
    for (const [i, entry] of entries.entries()) {
      const y = top + i * (rowHeight + gap);
      picture(page, entry.image, margin, y, imageWidth, rowHeight);
      text(page, entry.label, x, y + 15, 15, blue, true);
      text(page, entry.taken, x, y + 33, 9.5, muted);
      box(page, x, y + 47, 22, 2.5, amber);
      let font = 11.5;
      let lines = page.wrap(entry.caption, column, font);
      while (!(lines.length * font * 1.35 <= room || font <= 6.5)) {
        font -= 0.5;
        lines = page.wrap(entry.caption, column, font);
      }
      const maxLines = Math.max(1, Math.floor(room / (font * 1.35)));
      if (lines.length > maxLines) lines = shorten(lines, maxLines);
      lines.forEach((l, j) => text(page, l, x, y + 69 + j * font * 1.35, font, ink));
    }
    return;
  }

  for (let row = 0; row * 2 < entries.length; row++) {
    const pair = entries.slice(row * 2, row * 2 + 2);
    const y = top + row * (rowHeight + gap);
    const least = rowHeight * 0.42;
    let font = 10.5;
    let leading;
    let captions;
    let imageHeight;
    const fit = () => {
      leading = font * 1.24;
      captions = pair.map((entry) => page.wrap(entry.caption, colWidth, font));
      imageHeight = rowHeight - 28 - leading * Math.max(2, ...captions.map((c) => c.length));
    };
    fit();
    while (!(imageHeight >= least || font <= 7.5)) {
      font -= 0.5;
      fit();
    }
    if (imageHeight < least) {
      const maxLines = Math.max(2, Math.floor((rowHeight - 28 - least) / leading));
      captions = captions.map((c) => (c.length > maxLines ? shorten(c, maxLines) : c));
      imageHeight = rowHeight - 28 - leading * Math.max(2, ...captions.map((c) => c.length));
    }
    for (const [c, entry] of pair.entries()) {
      const x = margin + c * (colWidth + gap);
      const baseline = y + imageHeight + 18;
      picture(page, entry.image, x, y, colWidth, imageHeight);
      box(page, x, baseline - 7.5, 3, 8, amber);
      text(page, entry.label, x + 9, baseline, 10.5, blue, true);
      text(page, entry.taken, x + colWidth, baseline, 9.5, muted, false, true);
      captions[c].forEach((l, j) => text(page, l, x, baseline + 16 + j * leading, font, ink));
    }
  }
}

// ---------------------------------------------------------------------------
// Image objects and the document flow

export const qualityLevels = {
  compact: { edge: 960, jpeg: 0.72 },
  standard: { edge: 1600, jpeg: 0.86 },
  high: { edge: 2400, jpeg: 0.94 },
};
const logoLevel = { edge: 640, jpeg: 0.94 };

// Where pixels come from and go to. The page uses an ordinary canvas element
// and the one upright decoder; tests may put stand-ins here.
export const imaging = {
  canvas: () => document.createElement('canvas'),
  decode: (blob) => meta.displayBitmap(blob),
};

function jpegOf(canvas, quality) {
  return new Promise((done, fail) => {
    try {
      canvas.toBlob(done, 'image/jpeg', quality);
    } catch (error) {
      fail(error);
    }
  });
}

export async function imageObject(pdf, blob, marks, level) {
  const canvas = imaging.canvas();
  let bitmap = null;
  try {
    bitmap = await imaging.decode(blob);
    const ratio = Math.min(1, level.edge / Math.max(bitmap.width, bitmap.height));
    const w = Math.max(1, Math.round(bitmap.width * ratio));
    const h = Math.max(1, Math.round(bitmap.height * ratio));
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { alpha: false });
    if (!ctx) throw new Error('Das Bild konnte nicht verarbeitet werden.');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, w, h);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, w, h);
    bitmap.close();
    bitmap = null;
    drawMarks(ctx, marks, w, h);
    const out = await jpegOf(canvas, level.jpeg);
    const bytes = out && out.type === 'image/jpeg' ? new Uint8Array(await out.arrayBuffer()) : null;
    if (!bytes || bytes.length < 3 || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) {
      throw new Error('JPEG-Ausgabe nicht verfügbar.');
    }
    const id = await pdf.stream(`/Type /XObject /Subtype /Image /Width ${w} /Height ${h} ` +
      '/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode', bytes);
    return { id, w, h };
  } finally {
    bitmap?.close();
    canvas.width = 0;
    canvas.height = 0;
  }
}

export async function createPDF(fields, sink, progress = () => {}) {
  const photos = fields?.photos;
  if (!Array.isArray(photos) || !photos.length) throw new Error('Bitte fügen Sie zuerst Fotos hinzu.');
  const perPage = Number(fields.perPage) === 4 ? 4 : 2;
  const level = Object.hasOwn(qualityLevels, fields.quality) ? qualityLevels[fields.quality] : qualityLevels.standard;
  const n = photos.length;
  const total = Math.ceil(n / perPage);
  const measure = typography();
  const pdf = new Pdf(sink);

  await pdf.write('%PDF-1.6\n%\u00e2\u00e3\u00cf\u00d3\n');
  const map = await pdf.stream('', encode(unicodeMap()));
  const font = (face) =>
    pdf.add(`<< /Type /Font /Subtype /Type1 /BaseFont /${face} /Encoding /WinAnsiEncoding /ToUnicode ${ref(map)} >>`);
  const fonts = `/R ${ref(await font('Helvetica'))} /B ${ref(await font('Helvetica-Bold'))}`;
  const tree = pdf.reserve();
  const logo = fields.logo ? await imageObject(pdf, fields.logo, [], logoLevel) : null;
  const kids = [];
  for (let i = 0; i < n; i += perPage) {
    const page = sheet(measure);
    const top = header(page, fields, logo);
    const entries = [];
    for (const [j, photo] of photos.slice(i, i + perPage).entries()) {
      progress(i + j, n);
      const image = await imageObject(pdf, photo?.blob, photo?.marks, level);
      entries.push({ image, caption: photo?.caption, date: photo?.date });
    }
    photoGrid(page, entries, i, top, perPage);
    footer(page, kids.length + 1, total, n);
    const contents = await pdf.stream('', encode(page.commands.join('\n')));
    const images = [...(logo ? [logo] : []), ...entries.map((e) => e.image)]
      .map((img) => `/I${img.id} ${ref(img.id)}`).join(' ');
    const id = await pdf.add([
      `<< /Type /Page /Parent ${ref(tree)} /MediaBox [0 0 ${pageWidth} ${pageHeight}]`,
      `/Resources << /Font << ${fonts} >> /XObject << ${images} >> >>`,
      `/Contents ${ref(contents)} >>`,
    ].join('\n'));
    kids.push(ref(id));
  }
  progress(n, n);
  await pdf.put(tree, `<< /Type /Pages /Count ${total} /Kids [${kids.join(' ')}] >>`);
  const root = await pdf.add(`<< /Type /Catalog /Lang (de-DE) /Pages ${ref(tree)} >>`);
  return pdf.finish(root);
}
