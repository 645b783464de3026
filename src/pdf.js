// The PDF report writer: a streaming PDF 1.6 serializer, WinAnsi text with a
// ToUnicode map, Helvetica metrics and the A4 layout, the photo images and the
// one renderer of marks shared with the board and the editor.
// Served as its own file and imported by node tests: no DOM at module level.
import * as meta from './image-meta.js';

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
    await this.write(`trailer\n<< /Size ${count} /Root ${root} 0 R >>\nstartxref\n${start}\n%%EOF\n`);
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
// Image objects, marks and the document flow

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

const halo = 'rgba(23,28,34,0.78)';
const unit = (v) => typeof v === 'number' && v >= 0 && v <= 1;

export function drawMarks(ctx, marks, width, height) {
  if (!Array.isArray(marks) || !marks.length || !(width > 0) || !(height > 0)) return;
  const stroke = Math.max(0.7, Math.min(width, height) * 0.009);
  ctx.save();
  try {
    ctx.beginPath();
    ctx.rect(0, 0, width, height);
    ctx.clip();
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    for (const mark of marks) {
      if (!mark || ![mark.x1, mark.y1, mark.x2, mark.y2].every(unit)) continue;
      const x = mark.x1 * width;
      const y = mark.y1 * height;
      const endX = mark.x2 * width;
      const endY = mark.y2 * height;
      const dx = endX - x;
      const dy = endY - y;
      ctx.beginPath();
      if (mark.type === 'ellipse') {
        ctx.ellipse(x + dx / 2, y + dy / 2, Math.abs(dx / 2), Math.abs(dy / 2), 0, 0, 2 * Math.PI);
      } else if (mark.type === 'rect') {
        ctx.rect(x, y, dx, dy);
      } else if (mark.type === 'arrow') {
        const angle = Math.atan2(dy, dx);
        const head = Math.min(Math.hypot(dx, dy) * 0.48, stroke * 5.4);
        ctx.moveTo(x, y);
        ctx.lineTo(endX, endY);
        for (const a of [angle - 0.5, angle + 0.5]) {
          ctx.moveTo(endX, endY);
          ctx.lineTo(endX - head * Math.cos(a), endY - head * Math.sin(a));
        }
      } else {
        continue;
      }
      ctx.lineWidth = stroke * 1.65;
      ctx.strokeStyle = halo;
      ctx.stroke();
      ctx.lineWidth = stroke;
      ctx.strokeStyle = mark.color === 'yellow' ? '#FFDB15' : '#E62728';
      ctx.stroke();
    }
  } finally {
    ctx.restore();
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
  for (const face of ['Helvetica', 'Helvetica-Bold']) {
    await pdf.add(`<< /Type /Font /Subtype /Type1 /BaseFont /${face} /Encoding /WinAnsiEncoding /ToUnicode ${map} 0 R >>`);
  }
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
      .map((img) => `/I${img.id} ${img.id} 0 R`).join(' ');
    const id = await pdf.add([
      `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${pageWidth} ${pageHeight}]`,
      `/Resources << /Font << /R 2 0 R /B 3 0 R >> /XObject << ${images} >> >>`,
      `/Contents ${contents} 0 R >>`,
    ].join('\n'));
    kids.push(`${id} 0 R`);
  }
  progress(n, n);
  await pdf.put(tree, `<< /Type /Pages /Count ${total} /Kids [${kids.join(' ')}] >>`);
  const root = await pdf.add(`<< /Type /Catalog /Lang (de-DE) /Pages ${tree} 0 R >>`);
  return pdf.finish(root);
}

// widths:begin
// Advance widths in 1/1000 em of the bytes 0x20 to 0xFF, from tools/afm-widths.mjs.
const regularWidths = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
  1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
  333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
  556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,
  556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
  0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,
  278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
  400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
  667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
  556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
  556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
];
const boldWidths = [
  278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
  975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
  333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
  611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 0,
  556, 0, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
  0, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, 0, 500, 667,
  278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,
  400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,
  722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
  556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,
  611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,
];
// Other characters of the fonts: code point, regular width, bold width.
const otherWidths = [
  0x0100, 667, 722, 0x0101, 556, 556, 0x0102, 667, 722, 0x0103, 556, 556, 0x0104, 667, 722,
  0x0105, 556, 556, 0x0106, 722, 722, 0x0107, 500, 556, 0x0108, 722, 722, 0x0109, 500, 556,
  0x010a, 722, 722, 0x010b, 500, 556, 0x010c, 722, 722, 0x010d, 500, 556, 0x010e, 722, 722,
  0x010f, 643, 743, 0x0110, 722, 722, 0x0111, 556, 611, 0x0112, 667, 667, 0x0113, 556, 556,
  0x0114, 667, 667, 0x0115, 556, 556, 0x0116, 667, 667, 0x0117, 556, 556, 0x0118, 667, 667,
  0x0119, 556, 556, 0x011a, 667, 667, 0x011b, 556, 556, 0x011c, 778, 778, 0x011d, 556, 611,
  0x011e, 778, 778, 0x011f, 556, 611, 0x0120, 778, 778, 0x0121, 556, 611, 0x0122, 778, 778,
  0x0123, 556, 611, 0x0124, 722, 722, 0x0125, 556, 611, 0x0126, 722, 722, 0x0127, 556, 611,
  0x0128, 278, 278, 0x0129, 278, 278, 0x012a, 278, 278, 0x012b, 278, 278, 0x012c, 278, 278,
  0x012d, 278, 278, 0x012e, 278, 278, 0x012f, 222, 278, 0x0130, 278, 278, 0x0131, 278, 278,
  0x0132, 735, 785, 0x0133, 444, 556, 0x0134, 500, 556, 0x0135, 222, 278, 0x0136, 667, 722,
  0x0137, 500, 556, 0x0138, 500, 556, 0x0139, 556, 611, 0x013a, 222, 278, 0x013b, 556, 611,
  0x013c, 222, 278, 0x013d, 556, 611, 0x013e, 299, 400, 0x013f, 556, 611, 0x0140, 334, 479,
  0x0141, 556, 611, 0x0142, 222, 278, 0x0143, 722, 722, 0x0144, 556, 611, 0x0145, 722, 722,
  0x0146, 556, 611, 0x0147, 722, 722, 0x0148, 556, 611, 0x0149, 604, 708, 0x014a, 723, 723,
  0x014b, 556, 611, 0x014c, 778, 778, 0x014d, 556, 611, 0x014e, 778, 778, 0x014f, 556, 611,
  0x0150, 778, 778, 0x0151, 556, 611, 0x0154, 722, 722, 0x0155, 333, 389, 0x0156, 722, 722,
  0x0157, 333, 389, 0x0158, 722, 722, 0x0159, 333, 389, 0x015a, 667, 667, 0x015b, 500, 556,
  0x015c, 667, 667, 0x015d, 500, 556, 0x015e, 667, 667, 0x015f, 500, 556, 0x0162, 611, 611,
  0x0163, 278, 333, 0x0164, 611, 611, 0x0165, 317, 389, 0x0166, 611, 611, 0x0167, 278, 333,
  0x0168, 722, 722, 0x0169, 556, 611, 0x016a, 722, 722, 0x016b, 556, 611, 0x016c, 722, 722,
  0x016d, 556, 611, 0x016e, 722, 722, 0x016f, 556, 611, 0x0170, 722, 722, 0x0171, 556, 611,
  0x0172, 722, 722, 0x0173, 556, 611, 0x0174, 944, 944, 0x0175, 722, 778, 0x0176, 667, 667,
  0x0177, 500, 556, 0x0179, 611, 611, 0x017a, 500, 500, 0x017b, 611, 611, 0x017c, 500, 500,
  0x017f, 222, 278, 0x01fa, 667, 722, 0x01fb, 556, 556, 0x01fc, 1000, 1000, 0x01fd, 889, 889,
  0x01fe, 778, 778, 0x01ff, 611, 611, 0x0218, 667, 667, 0x0219, 500, 556, 0x021a, 611, 611,
  0x021b, 278, 333, 0x02c7, 333, 333, 0x02c9, 333, 333, 0x02d8, 333, 333, 0x02d9, 333, 333,
  0x02da, 333, 333, 0x02db, 333, 333, 0x02dd, 333, 333, 0x0384, 333, 333, 0x0385, 333, 465,
  0x0386, 667, 722, 0x0387, 278, 278, 0x0388, 784, 853, 0x0389, 838, 906, 0x038a, 384, 474,
  0x038c, 774, 825, 0x038e, 855, 927, 0x038f, 752, 838, 0x0390, 222, 278, 0x0391, 667, 722,
  0x0392, 667, 722, 0x0393, 551, 601, 0x0394, 668, 719, 0x0395, 667, 667, 0x0396, 611, 611,
  0x0397, 722, 722, 0x0398, 778, 778, 0x0399, 278, 278, 0x039a, 667, 722, 0x039b, 668, 667,
  0x039c, 833, 833, 0x039d, 722, 722, 0x039e, 650, 644, 0x039f, 778, 778, 0x03a0, 722, 722,
  0x03a1, 667, 667, 0x03a3, 618, 600, 0x03a4, 611, 611, 0x03a5, 667, 667, 0x03a6, 798, 821,
  0x03a7, 667, 667, 0x03a8, 835, 809, 0x03a9, 748, 802, 0x03aa, 278, 278, 0x03ab, 667, 667,
  0x03ac, 578, 615, 0x03ad, 446, 451, 0x03ae, 556, 611, 0x03af, 222, 278, 0x03b0, 547, 582,
  0x03b1, 578, 615, 0x03b2, 575, 610, 0x03b3, 500, 556, 0x03b4, 557, 606, 0x03b5, 446, 475,
  0x03b6, 441, 460, 0x03b7, 556, 611, 0x03b8, 556, 541, 0x03b9, 222, 278, 0x03ba, 500, 558,
  0x03bb, 500, 556, 0x03bc, 576, 612, 0x03bd, 500, 556, 0x03be, 448, 445, 0x03bf, 556, 611,
  0x03c0, 690, 766, 0x03c1, 569, 619, 0x03c2, 482, 520, 0x03c3, 617, 684, 0x03c4, 395, 446,
  0x03c5, 547, 582, 0x03c6, 648, 715, 0x03c7, 525, 576, 0x03c8, 713, 753, 0x03c9, 781, 845,
  0x03ca, 222, 278, 0x03cb, 547, 582, 0x03cc, 556, 611, 0x03cd, 547, 582, 0x03ce, 781, 845,
  0x03d1, 547, 582, 0x03d5, 560, 750, 0x03d6, 781, 845, 0x0400, 667, 667, 0x0401, 667, 669,
  0x0402, 865, 885, 0x0403, 542, 567, 0x0404, 719, 711, 0x0405, 667, 667, 0x0406, 278, 278,
  0x0407, 278, 276, 0x0408, 500, 556, 0x0409, 1057, 1094, 0x040a, 1010, 1063, 0x040b, 854, 875,
  0x040c, 583, 610, 0x040d, 719, 719, 0x040e, 635, 622, 0x040f, 719, 719, 0x0410, 667, 722,
  0x0411, 656, 719, 0x0412, 667, 722, 0x0413, 542, 567, 0x0414, 677, 712, 0x0415, 667, 667,
  0x0416, 923, 904, 0x0417, 604, 626, 0x0418, 719, 719, 0x0419, 719, 719, 0x041a, 583, 610,
  0x041b, 656, 702, 0x041c, 833, 833, 0x041d, 722, 722, 0x041e, 778, 778, 0x041f, 719, 719,
  0x0420, 667, 667, 0x0421, 722, 722, 0x0422, 611, 611, 0x0423, 635, 622, 0x0424, 760, 854,
  0x0425, 667, 667, 0x0426, 740, 730, 0x0427, 667, 703, 0x0428, 917, 1005, 0x0429, 938, 1019,
  0x042a, 792, 870, 0x042b, 885, 979, 0x042c, 656, 719, 0x042d, 719, 711, 0x042e, 1010, 1031,
  0x042f, 722, 719, 0x0430, 556, 556, 0x0431, 573, 618, 0x0432, 531, 615, 0x0433, 365, 417,
  0x0434, 583, 635, 0x0435, 556, 556, 0x0436, 669, 709, 0x0437, 458, 497, 0x0438, 559, 615,
  0x0439, 559, 615, 0x043a, 438, 500, 0x043b, 583, 635, 0x043c, 688, 740, 0x043d, 552, 604,
  0x043e, 556, 611, 0x043f, 542, 604, 0x0440, 556, 611, 0x0441, 500, 556, 0x0442, 458, 490,
  0x0443, 500, 556, 0x0444, 823, 875, 0x0445, 500, 556, 0x0446, 573, 615, 0x0447, 521, 581,
  0x0448, 802, 833, 0x0449, 823, 844, 0x044a, 625, 729, 0x044b, 719, 854, 0x044c, 521, 615,
  0x044d, 510, 552, 0x044e, 750, 854, 0x044f, 542, 583, 0x0450, 556, 556, 0x0451, 556, 556,
  0x0452, 556, 611, 0x0453, 365, 417, 0x0454, 510, 552, 0x0455, 500, 556, 0x0456, 222, 278,
  0x0457, 278, 281, 0x0458, 222, 278, 0x0459, 906, 969, 0x045a, 813, 906, 0x045b, 556, 611,
  0x045c, 438, 500, 0x045d, 559, 615, 0x045e, 500, 556, 0x045f, 552, 604, 0x0462, 778, 869,
  0x0463, 613, 703, 0x0472, 778, 778, 0x0473, 556, 611, 0x0474, 803, 815, 0x0475, 631, 646,
  0x0490, 489, 487, 0x0491, 411, 447, 0x0492, 538, 479, 0x0493, 389, 400, 0x0496, 1021, 1124,
  0x0497, 819, 896, 0x0498, 604, 626, 0x0499, 458, 497, 0x049a, 666, 728, 0x049b, 539, 605,
  0x049c, 618, 678, 0x049d, 505, 559, 0x04a0, 583, 610, 0x04a1, 438, 500, 0x04a2, 722, 722,
  0x04a3, 550, 603, 0x04aa, 722, 722, 0x04ab, 500, 556, 0x04ae, 674, 667, 0x04af, 500, 543,
  0x04b0, 674, 667, 0x04b1, 500, 543, 0x04b2, 709, 717, 0x04b3, 527, 579, 0x04b6, 695, 717,
  0x04b7, 508, 601, 0x04b8, 695, 717, 0x04b9, 508, 601, 0x04ba, 695, 717, 0x04bb, 567, 615,
  0x04c0, 278, 278, 0x04cb, 667, 703, 0x04cc, 521, 581, 0x04cf, 278, 278, 0x04d8, 778, 778,
  0x04d9, 555, 575, 0x04e2, 719, 719, 0x04e3, 559, 615, 0x04e8, 778, 778, 0x04e9, 556, 611,
  0x04ee, 635, 622, 0x04ef, 500, 556, 0x1e80, 944, 944, 0x1e81, 722, 778, 0x1e82, 944, 944,
  0x1e83, 722, 778, 0x1e84, 944, 944, 0x1e85, 722, 778, 0x1ef2, 667, 667, 0x1ef3, 500, 556,
  0x2002, 500, 500, 0x2015, 1000, 1000, 0x2017, 552, 552, 0x201b, 222, 278, 0x2032, 188, 240,
  0x2033, 354, 479, 0x203c, 500, 604, 0x203e, 333, 333, 0x2044, 278, 278, 0x2070, 333, 333,
  0x2074, 333, 333, 0x2075, 333, 333, 0x2076, 333, 333, 0x2077, 333, 333, 0x2078, 333, 333,
  0x2079, 333, 333, 0x207f, 365, 396, 0x20a3, 556, 556, 0x20a4, 556, 556, 0x20a7, 1094, 1094,
  0x20af, 916, 916, 0x20dd, 996, 996, 0x2105, 885, 885, 0x210f, 572, 572, 0x2111, 719, 719,
  0x2112, 830, 866, 0x2113, 323, 489, 0x2116, 1073, 1115, 0x2118, 648, 685, 0x211c, 778, 778,
  0x211e, 759, 759, 0x2120, 609, 609, 0x2126, 768, 768, 0x2128, 608, 608, 0x212d, 664, 664,
  0x212e, 600, 600, 0x212f, 498, 553, 0x2135, 500, 500, 0x2136, 442, 442, 0x2137, 332, 332,
  0x215b, 834, 834, 0x215c, 834, 834, 0x215d, 834, 834, 0x215e, 834, 834, 0x2190, 1000, 1000,
  0x2191, 500, 500, 0x2192, 1000, 1000, 0x2193, 500, 500, 0x2194, 1000, 1000, 0x2195, 500, 500,
  0x2196, 719, 719, 0x2197, 719, 719, 0x2198, 719, 719, 0x2199, 719, 719, 0x21a8, 500, 500,
  0x21b5, 1000, 1000, 0x21c4, 996, 996, 0x21c6, 996, 996, 0x21d0, 722, 722, 0x21d1, 722, 722,
  0x21d2, 722, 722, 0x21d3, 722, 722, 0x21d4, 722, 722, 0x21d5, 719, 719, 0x2200, 593, 593,
  0x2202, 476, 494, 0x2203, 424, 424, 0x2205, 1000, 1000, 0x2206, 612, 612, 0x2207, 741, 741,
  0x2208, 1000, 1000, 0x2209, 1000, 1000, 0x220b, 1000, 1000, 0x220d, 535, 498, 0x220f, 996, 996,
  0x2211, 996, 996, 0x2212, 584, 584, 0x2213, 996, 996, 0x2215, 278, 278, 0x2217, 1000, 1000,
  0x2219, 278, 278, 0x221a, 453, 549, 0x221d, 1000, 1000, 0x221e, 713, 713, 0x221f, 979, 979,
  0x2220, 1000, 1000, 0x2223, 722, 722, 0x2225, 719, 719, 0x2227, 1000, 1000, 0x2228, 1000, 1000,
  0x2229, 719, 719, 0x222a, 719, 719, 0x222b, 274, 274, 0x222e, 996, 996, 0x2234, 1000, 1000,
  0x2235, 996, 996, 0x2237, 996, 996, 0x2245, 1000, 1000, 0x2248, 549, 549, 0x2260, 549, 549,
  0x2261, 583, 583, 0x2262, 996, 996, 0x2264, 549, 549, 0x2265, 549, 549, 0x226a, 996, 996,
  0x226b, 996, 996, 0x2282, 1000, 1000, 0x2283, 1000, 1000, 0x2284, 1000, 1000, 0x2285, 996, 996,
  0x2286, 1000, 1000, 0x2287, 1000, 1000, 0x2295, 1000, 1000, 0x2296, 996, 996, 0x2297, 1000, 1000,
  0x2298, 996, 996, 0x2299, 996, 996, 0x22a2, 996, 996, 0x22a3, 996, 996, 0x22a4, 996, 996,
  0x22a5, 1000, 1000, 0x22bb, 996, 996, 0x2302, 604, 604, 0x2310, 584, 584, 0x2320, 604, 604,
  0x2321, 604, 604, 0x2329, 333, 333, 0x232a, 333, 333, 0x2500, 1000, 1000, 0x2502, 1000, 1000,
  0x250c, 1000, 1000, 0x2510, 1000, 1000, 0x2514, 1000, 1000, 0x2518, 1000, 1000, 0x251c, 1000, 1000,
  0x2524, 1000, 1000, 0x252c, 1000, 1000, 0x2534, 1000, 1000, 0x253c, 1000, 1000, 0x2550, 1000, 1000,
  0x2551, 1000, 1000, 0x2552, 1000, 1000, 0x2553, 1000, 1000, 0x2554, 1000, 1000, 0x2555, 1000, 1000,
  0x2556, 1000, 1000, 0x2557, 1000, 1000, 0x2558, 1000, 1000, 0x2559, 1000, 1000, 0x255a, 1000, 1000,
  0x255b, 1000, 1000, 0x255c, 1000, 1000, 0x255d, 1000, 1000, 0x255e, 1000, 1000, 0x255f, 1000, 1000,
  0x2560, 1000, 1000, 0x2561, 1000, 1000, 0x2562, 1000, 1000, 0x2563, 1000, 1000, 0x2564, 1000, 1000,
  0x2565, 1000, 1000, 0x2566, 1000, 1000, 0x2567, 1000, 1000, 0x2568, 1000, 1000, 0x2569, 1000, 1000,
  0x256a, 1000, 1000, 0x256b, 1000, 1000, 0x256c, 1000, 1000, 0x256d, 996, 996, 0x256e, 996, 996,
  0x256f, 996, 996, 0x2570, 996, 996, 0x2580, 1000, 1000, 0x2584, 1000, 1000, 0x2588, 1000, 1000,
  0x258c, 1000, 1000, 0x2590, 1000, 1000, 0x2591, 996, 996, 0x2592, 996, 996, 0x2593, 996, 996,
  0x25a0, 604, 604, 0x25a1, 604, 604, 0x25aa, 354, 354, 0x25ab, 354, 354, 0x25ac, 1000, 1000,
  0x25b2, 990, 990, 0x25b5, 719, 719, 0x25b9, 719, 719, 0x25ba, 990, 990, 0x25bc, 990, 990,
  0x25bf, 719, 719, 0x25c3, 719, 719, 0x25c4, 990, 990, 0x25c6, 996, 996, 0x25c7, 996, 996,
  0x25ca, 471, 494, 0x25cb, 604, 604, 0x25cf, 604, 604, 0x25d8, 604, 604, 0x25d9, 604, 604,
  0x25e6, 498, 498, 0x263a, 1021, 1021, 0x263b, 1052, 1052, 0x263c, 917, 917, 0x2640, 750, 750,
  0x2642, 750, 750, 0x2660, 531, 531, 0x2663, 656, 656, 0x2665, 594, 594, 0x2666, 510, 510,
  0x266a, 500, 500, 0x266b, 750, 750, 0x301a, 719, 719, 0x301b, 719, 719, 0xefbf, 719, 719,
  0xefc0, 719, 719, 0xefc1, 719, 719, 0xefc2, 719, 719, 0xefc3, 719, 719, 0xefc4, 719, 719,
  0xefc5, 719, 719, 0xefc6, 719, 719, 0xefc7, 719, 719, 0xefc8, 719, 719, 0xefc9, 719, 719,
  0xefca, 719, 719, 0xefcb, 719, 719, 0xefcc, 719, 719, 0xefcd, 719, 719, 0xefce, 719, 719,
  0xefcf, 719, 719, 0xefd0, 719, 719, 0xefd1, 719, 719, 0xefd2, 719, 719, 0xefd3, 719, 719,
  0xefd4, 719, 719, 0xefd5, 572, 608, 0xefd6, 996, 996, 0xefd7, 996, 996, 0xefd8, 996, 996,
  0xefd9, 996, 996, 0xefda, 996, 996, 0xefdb, 996, 996, 0xefdc, 719, 719, 0xefdd, 719, 719,
  0xefde, 719, 719, 0xefdf, 719, 719, 0xefe0, 719, 719, 0xefe1, 719, 719, 0xefe2, 719, 719,
  0xefe3, 719, 719, 0xefe4, 719, 719, 0xefe5, 719, 719, 0xefe6, 719, 719, 0xefe7, 719, 719,
  0xefe8, 719, 719, 0xefe9, 719, 719, 0xefea, 719, 719, 0xefeb, 719, 719, 0xefec, 535, 572,
  0xeffa, 996, 996, 0xeffb, 996, 996, 0xeffc, 996, 996, 0xeffd, 996, 993, 0xeffe, 774, 774,
  0xefff, 498, 498, 0xfb00, 556, 666, 0xfb01, 500, 611, 0xfb02, 500, 611, 0xfb03, 778, 943,
  0xfb04, 778, 943,
];
// widths:end
