import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import {
  Pdf, encode, hex, clean, textBytes, unicodeMap, number, typography, width, wrap, sheet, box, text,
  shorten, picture, header, footer, photoGrid, dateText, photoNumber, qualityLevels, imageObject,
  createPDF, imaging,
} from '../../src/pdf.js';
import { recorder } from './canvas-recorder.mjs';

const INK = '0.106 0.141 0.188';
const BLUE = '0.122 0.227 0.373';
const MUTED = '0.31 0.37 0.44';
const AMBER = '0.878 0.647 0.149';
const LINE = '0.851 0.812 0.733';
const MAT = '0.977 0.968 0.947';
const latin1Hex = (s) => Buffer.from(s, 'latin1').toString('hex');

// ---------------------------------------------------------------------------
// A stand-in for canvas, encoder and upright decoder, recording what happens.

const original = { ...imaging };
after(() => Object.assign(imaging, original));

const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 0xff, 0xd9]);
let lab;

function installLab(options = {}) {
  lab = { events: [], canvases: [], open: 0, maxOpen: 0, opened: 0 };
  imaging.canvas = () => {
    const canvas = {
      width: 300,
      height: 150,
      getContext(kind, settings) {
        lab.events.push(['getContext', kind, settings]);
        return options.noContext ? null : recorder(lab.events);
      },
      toBlob(done, type, quality) {
        lab.events.push(['toBlob', type, quality, this.width, this.height, lab.open]);
        done(options.output === undefined ? new Blob([JPEG], { type: 'image/jpeg' }) : options.output);
      },
    };
    lab.canvases.push(canvas);
    return canvas;
  };
  imaging.decode = async (blob) => {
    if (blob.fail) throw blob.fail;
    lab.open++;
    lab.opened++;
    lab.maxOpen = Math.max(lab.maxOpen, lab.open);
    return { width: blob.w, height: blob.h, close() { lab.open--; lab.events.push(['close']); } };
  };
}

const photo = (w = 1600, h = 1200, more = {}) => ({ blob: { w, h }, caption: '', date: '', marks: [], ...more });

async function produce(fields, progress) {
  const pieces = [];
  const length = await createPDF(fields, async (piece) => { pieces.push(piece); }, progress);
  const bytes = Buffer.concat(pieces);
  return { pieces, bytes, text: bytes.toString('latin1'), length };
}

// Object text between its head and "\nendobj\n"; the data for a stream.
function object(file, id) {
  const start = file.indexOf(`\n${id} 0 obj\n`) + 1;
  assert.ok(start > 0, `object ${id} missing`);
  const body = file.slice(start + `${id} 0 obj\n`.length, file.indexOf('\nendobj\n', start));
  const data = /^<< [^]*? >>\nstream\n([^]*)\nendstream$/.exec(body);
  return data ? data[1] : body;
}
const commands = (file, id) => object(file, id).split('\n');

// ---------------------------------------------------------------------------

const MAP = [
  '/CIDInit /ProcSet findresource begin', '12 dict begin', 'begincmap',
  '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def', '/CMapName /WinAnsi-UCS def',
  '/CMapType 2 def', '1 begincodespacerange', '<00> <ff>', 'endcodespacerange', '2 beginbfrange',
  '<20> <7e> <0020>', '<a0> <ff> <00a0>', 'endbfrange', '27 beginbfchar',
  '<80> <20ac>', '<82> <201a>', '<83> <0192>', '<84> <201e>', '<85> <2026>', '<86> <2020>', '<87> <2021>',
  '<88> <02c6>', '<89> <2030>', '<8a> <0160>', '<8b> <2039>', '<8c> <0152>', '<8e> <017d>', '<91> <2018>',
  '<92> <2019>', '<93> <201c>', '<94> <201d>', '<95> <2022>', '<96> <2013>', '<97> <2014>', '<98> <02dc>',
  '<99> <2122>', '<9a> <0161>', '<9b> <203a>', '<9c> <0153>', '<9e> <017e>', '<9f> <0178>',
  'endbfchar', 'endcmap', 'CMapName currentdict /CMap defineresource pop', 'end', 'end',
].join('\n');
const HEAD = Buffer.from('255044462d312e360a25c3a2c3a3c38fc3930a', 'hex');
const font = (id, face) => `${id} 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /${face} /Encoding /WinAnsiEncoding /ToUnicode 1 0 R >>\nendobj\n`;
const PREFIX = Buffer.concat([HEAD, Buffer.from(`1 0 obj\n<<  /Length 697 >>\nstream\n${MAP}\nendstream\nendobj\n` +
  font(2, 'Helvetica') + font(3, 'Helvetica-Bold'), 'latin1')]);

describe('serializer', () => {
  beforeEach(() => installLab());

  test('every report opens with the same 1,001 bytes: head, map, both fonts', async () => {
    assert.equal(PREFIX.length, 1001);
    assert.equal(PREFIX.indexOf('2 0 obj'), 768);
    assert.equal(PREFIX.indexOf('3 0 obj'), 882);
    for (const fields of [
      { photos: [photo()] },
      { photos: [photo(), photo(), photo()], perPage: 4, quality: 'high', project: 'Bau', logo: { w: 300, h: 100 } },
    ]) {
      const { bytes } = await produce(fields);
      assert.deepEqual(bytes.subarray(0, 19), HEAD);
      assert.deepEqual(bytes.subarray(0, 1001), PREFIX);
      assert.equal(bytes.subarray(1001, 1009).toString(), '5 0 obj\n');
    }
  });

  test('the smallest report: 33 sink calls, file order, table rows and trailer', async () => {
    const { pieces, text: file, length } = await produce({ photos: [photo()] });
    assert.equal(pieces.length, 33);
    assert.equal(length, file.length);
    const order = [...file.matchAll(/(?:^|\n)(\d+) 0 obj\n/g)].map((m) => Number(m[1]));
    assert.deepEqual(order, [1, 2, 3, 5, 6, 7, 4, 8]);

    const x = file.indexOf('\nxref\n') + 1;
    const table = file.slice(x, file.indexOf('trailer\n'));
    const rows = table.slice('xref\n0 9\n'.length).match(/[^]{20}/g);
    assert.ok(table.startsWith('xref\n0 9\n'));
    assert.equal(table.length, 'xref\n0 9\n'.length + 9 * 20);
    assert.equal(rows[0], '0000000000 65535 f \n');
    for (let id = 1; id <= 8; id++) {
      const at = file.indexOf(`${id} 0 obj\n`, id === 1 ? 0 : 1);
      assert.equal(rows[id], `${String(at).padStart(10, '0')} 00000 n \n`, `row of object ${id}`);
    }
    assert.deepEqual(rows.slice(1, 4).map((r) => Number(r.slice(0, 10))), [19, 768, 882]);
    assert.ok(Number(rows[4].slice(0, 10)) > Number(rows[7].slice(0, 10)));
    assert.equal(file.slice(file.indexOf('trailer\n')), `trailer\n<< /Size 9 /Root 8 0 R >>\nstartxref\n${x}\n%%EOF\n`);
    assert.equal(object(file, 8), '<< /Type /Catalog /Lang (de-DE) /Pages 4 0 R >>');
    assert.equal(object(file, 4), '<< /Type /Pages /Count 1 /Kids [7 0 R] >>');
    assert.equal(object(file, 7), '<< /Type /Page /Parent 4 0 R /MediaBox [0 0 595.276 841.89]\n' +
      '/Resources << /Font << /R 2 0 R /B 3 0 R >> /XObject << /I5 5 0 R >> >>\n/Contents 6 0 R >>');
    assert.equal(object(file, 5), Buffer.from(JPEG).toString('latin1'));
    assert.ok(file.includes('5 0 obj\n<< /Type /XObject /Subtype /Image /Width 1600 /Height 1200 /ColorSpace /DeviceRGB ' +
      `/BitsPerComponent 8 /Filter /DCTDecode /Length ${JPEG.length} >>\nstream\n`));
    assert.ok(!/\r/.test(file.replace(object(file, 5), '')));
  });

  test('a reserved number never written fails before any table byte', async () => {
    const seen = [];
    const pdf = new Pdf(async (b) => { seen.push(Buffer.from(b).toString('latin1')); });
    await pdf.add('<< >>');
    pdf.reserve();
    await assert.rejects(pdf.finish(1), { message: 'PDF-Objekt fehlt.' });
    assert.ok(!seen.join('').includes('xref'));
    assert.equal(seen.join(''), '1 0 obj\n<< >>\nendobj\n');
  });

  test('objects are written once under reserved numbers; rows follow numbers, not file order', async () => {
    const seen = [];
    const pdf = new Pdf(async (b) => { seen.push(b); });
    const late = pdf.reserve();
    await pdf.add('A');
    await assert.rejects(pdf.put(7, 'x'), /PDF-Objektnummer/);
    await pdf.put(late, ['B', encode('C')]);
    await assert.rejects(pdf.put(late, 'again'), /PDF-Objektnummer/);
    const total = await pdf.finish(2);
    const file = Buffer.concat(seen).toString('latin1');
    assert.equal(total, file.length);
    assert.equal(file, '2 0 obj\nA\nendobj\n1 0 obj\nBC\nendobj\nxref\n0 3\n0000000000 65535 f \n' +
      '0000000017 00000 n \n0000000000 00000 n \ntrailer\n<< /Size 3 /Root 2 0 R >>\nstartxref\n35\n%%EOF\n');
    await assert.rejects(pdf.write('more'));
  });

  test('bytes go to the sink as the same buffer; a sink failure passes up unchanged and ends the document', async () => {
    const seen = [];
    const failure = new Error('Kanal weg');
    let calls = 0;
    const pdf = new Pdf(async (b) => { seen.push(b); if (++calls === 2) throw failure; });
    const data = new Uint8Array([1, 2, 3]);
    await pdf.write(data);
    assert.equal(seen[0], data);
    await assert.rejects(pdf.stream('', data), (e) => e === failure);
    await assert.rejects(pdf.write('x'));
    assert.equal(seen.length, 2);
  });
});

describe('text encoding', () => {
  test('clean and textBytes', () => {
    for (const [input, cleaned, bytes] of [
      ['Straße\u00a0\u00a0Nr.\t5', 'Straße Nr. 5', '53747261df65204e722e2035'],
      ['STRA\u1e9eE', 'STRASSE', '53545241535345'],
      ['A\u00adB\u2212C', 'A-B-C', '412d422d43'],
      ['€ 5 – “Test” …', '€ 5 – “Test” …', '80203520962093546573749420' + '85'],
      ['e\u0301', 'é', 'e9'],
      ['x\u{1f600}y', 'x\u{1f600}y', '783f79'],
      ['a\ud800b', 'a\ud800b', '613f62'],
      ['a\\b(c)', 'a\\b(c)', '615c62286329'],
      ['  \t\n\r\u0001\u3000 ', '', ''],
      [' Zeile 1\r\nZeile 2\u2028Ende ', 'Zeile 1 Zeile 2 Ende', latin1Hex('Zeile 1 Zeile 2 Ende')],
      [undefined, '', ''],
      [null, '', ''],
      [42, '42', '3432'],
    ]) {
      assert.equal(clean(input), cleaned, JSON.stringify(input));
      assert.equal(textBytes(clean(input)), bytes, JSON.stringify(input));
    }
  });

  test('the ToUnicode map is exactly 697 bytes', () => {
    assert.equal(unicodeMap(), MAP);
    assert.equal(encode(unicodeMap()).length, 697);
  });

  test('number: three decimals of the exact binary value, ties away from zero, no -0', () => {
    for (const [value, written] of [
      [841.89 - 31 - 3.5, '807.39'], [361.26768, '361.268'], [32, '32'], [0.9, '0.9'], [0, '0'],
      [-0.0004, '0'], [-0, '0'], [0.0625, '0.063'], [-0.0625, '-0.063'], [1.0005, '1'], [0.1235, '0.123'],
      [-12.5, '-12.5'], [100, '100'], [1e-9, '0'], [9999.9996, '10000'],
    ]) assert.equal(number(value), written, String(value));
  });

  test('number agrees with exact rational rounding of the double', () => {
    // The double as sign × m × 2^e with BigInts, scaled by 1000, rounded half away from zero.
    const exact = (v) => {
      const view = new DataView(new ArrayBuffer(8));
      view.setFloat64(0, v);
      const bits = view.getBigUint64(0);
      const negative = bits >> 63n === 1n;
      const biased = Number((bits >> 52n) & 0x7ffn);
      const fraction = bits & ((1n << 52n) - 1n);
      const m = biased === 0 ? fraction : fraction | (1n << 52n);
      const e = (biased === 0 ? 1 : biased) - 1075;
      let [num, den] = e >= 0 ? [m * 1000n << BigInt(e), 1n] : [m * 1000n, 1n << BigInt(-e)];
      let q = num / den;
      if ((num % den) * 2n >= den) q += 1n;
      if (q === 0n) return '0';
      const digits = q.toString().padStart(4, '0');
      const text = (digits.slice(0, -3) + '.' + digits.slice(-3)).replace(/0+$/, '').replace(/\.$/, '');
      return (negative ? '-' : '') + text;
    };
    fc.assert(fc.property(fc.double({ min: -2000, max: 2000, noNaN: true }), (v) => number(v) === exact(v)), { numRuns: 5000 });
    fc.assert(fc.property(fc.integer({ min: -2000000, max: 2000000 }), fc.constantFrom(0.5, 0.4999, 0.5001),
      (k, d) => number((k + d) / 1000) === exact((k + d) / 1000)), { numRuns: 3000 });
  });

  test('hex pads lower-case digits', () => {
    assert.equal(hex(10), '0a');
    assert.equal(hex(0x20ac, 4), '20ac');
    assert.equal(hex(255), 'ff');
  });
});

describe('measuring and wrapping', () => {
  test('widths are Helvetica\'s, kerning off; characters outside WinAnsi are measured as themselves', () => {
    assert.equal(width('Seite 1 von 1', 9, true), 55.026);
    assert.equal(width('AV', 1000), 1334);
    assert.equal(width('Wi', 10), 11.66);
    assert.equal(width('Wi', 10, true), 12.22);
    assert.equal(width('€', 1000), 556);
    // shown as "?" either way; measured by the font's own glyph where it has one
    assert.equal(width('\u0416\u03c9', 1000), 923 + 781);
    assert.equal(width('\u0416', 1000, true), 904);
    assert.equal(width('\u{1f600}', 1000), width('?', 1000));
    assert.equal(width('\u0081', 1000, true), width('?', 1000, true));
    assert.equal(width('', 12), 0);
    assert.equal(typography().width, width);
  });

  test('greedy wrapping', () => {
    const w = (s) => width(s, 10);
    for (const [value, limit, lines] of [
      ['', 100, []],
      ['   ', 100, []],
      ['eins zwei drei', 1000, ['eins zwei drei']],
      ['eins zwei drei', (w('eins zwei') + 0.01) / 0.98, ['eins zwei', 'drei']],
      ['eins zwei drei', w('zwei drei') / 0.98 - 0.01, ['eins', 'zwei', 'drei']],
      // a long word breaks between characters, its last piece takes the next word
      ['12 1234567890 k', w('1234') / 0.98 + 0.01, ['12', '1234', '5678', '90 k']],
      // a word that fits alone starts a new line whole
      ['abc defg', w('defg') / 0.98 + 0.01, ['abc', 'defg']],
      // a lone character is never split
      ['WW', 1, ['W', 'W']],
      ['x\u{1f600}\u{1f600}', w('x?') / 0.98 + 0.01, ['x\u{1f600}', '\u{1f600}']],
      ['Zeile\neins\tzwei', 1000, ['Zeile eins zwei']],
    ]) assert.deepEqual(wrap(value, limit, 10), lines, `${JSON.stringify(value)} at ${limit}`);
  });

  test('wrapped lines keep every character in order, fit, and break a word only when it cannot fit', () => {
    const word = fc.stringMatching(/^[a-zA-ZäöüßW€\u{1f600}]{1,30}$/u);
    fc.assert(fc.property(fc.array(word, { maxLength: 25 }), fc.integer({ min: 5, max: 300 }), fc.constantFrom(6.5, 10.5, 21),
      fc.boolean(), (words, limit, size, bold) => {
        const value = words.join(' \n ');
        const lines = wrap(value, limit, size, bold);
        assert.equal(lines.join('').replace(/ /g, ''), clean(value).replace(/ /g, ''));
        for (const l of lines) {
          assert.ok(l && !l.startsWith(' ') && !l.endsWith(' '));
          assert.ok(width(l, size, bold) <= limit * 0.98 || [...l].length === 1, `${l} too wide`);
        }
        // A word that fits a line of its own is never split.
        const whole = new Set(lines.flatMap((l) => l.split(' ')));
        for (const w of words) if (width(w, size, bold) <= limit * 0.98) assert.ok(whole.has(w), `${w} was split`);
      }), { numRuns: 300 });
  });

  test('shorten cuts to count lines and replaces the last character with …', () => {
    assert.deepEqual(shorten(['eins', 'zwei', 'drei'], 2), ['eins', 'zwe\u2026']);
    assert.deepEqual(shorten(['a\u{1f600}', 'b'], 1), ['a\u2026']);
  });

  test('dateText and photoNumber', () => {
    for (const [value, shown] of [
      ['2026-12-14', '14.12.2026'], ['2026-12-14T08:00', '14.12.2026'], [' 2026-01-02 ', '02.01.2026'],
      ['', ''], [undefined, ''], ['14.12.2026', '14.12.2026'], ['２０２６-12-14', '２０２６-12-14'], ['26-12-14', '26-12-14'],
    ]) assert.equal(dateText(value), shown, String(value));
    for (const [n, label] of [[1, 'Foto 01'], [10, 'Foto 10'], [123, 'Foto 123']]) assert.equal(photoNumber(n), label);
  });
});

// Decodes a text command into its parts.
function texts(cmds) {
  return cmds.map((c) => /^BT \/([RB]) (\S+) Tf (.+) rg (\S+) (\S+) Td <([0-9a-f]*)> Tj ET$/.exec(c)).filter(Boolean)
    .map(([, f, size, color, x, y, h]) => ({ bold: f === 'B', size: Number(size), color, x: Number(x), y: Number(y),
      text: Buffer.from(h, 'hex').toString('latin1') }));
}
const pictures = (cmds) => cmds.map((c) => /^q (\S+) 0 0 (\S+) (\S+) (\S+) cm \/I(\d+) Do Q$/.exec(c)).filter(Boolean)
  .map(([, w, h, x, y, id]) => ({ w: Number(w), h: Number(h), x: Number(x), y: Number(y), id: Number(id) }));
const boxes = (cmds, color) => cmds.map((c) => new RegExp(`^${color} rg (\\S+) (\\S+) (\\S+) (\\S+) re f$`).exec(c))
  .filter(Boolean).map((m) => m.slice(1).map(Number));

describe('page layout', () => {
  beforeEach(() => installLab());

  test('the worked example: a 2-up page with empty header and one plain photo', async () => {
    const { text: file } = await produce({ photos: [photo(1600, 1200)], perPage: 2 });
    const t = (font, size, color, x, y, s) => `BT /${font} ${size} Tf ${color} rg ${x} ${y} Td <${latin1Hex(s)}> Tj ET`;
    assert.deepEqual(commands(file, 6), [
      `${AMBER} rg 32 807.39 16 3.5 re f`,
      t('B', 9.5, BLUE, 55, 805.89, 'DOKUMENTATION'),
      t('B', 21, INK, 32, 778.04, 'Bildkartothek'),
      t('B', 7.8, MUTED, 32, 756.74, 'ORT'),
      t('R', 10.5, INK, 32, 741.74, '\x96'),
      t('B', 7.8, MUTED, 278, 756.74, 'BEARBEITER'),
      t('R', 10.5, INK, 278, 741.74, '\x96'),
      t('B', 7.8, MUTED, 475, 756.74, 'DATUM'),
      t('R', 10.5, INK, 475, 741.74, '\x96'),
      `${LINE} rg 32 728.84 531.276 0.9 re f`,
      `${MAT} rg 32 401.315 361.268 313.425 re f`,
      'q 361.268 0 0 270.951 32 422.552 cm /I5 Do Q',
      t('B', 15, BLUE, 411.268, 699.74, 'Foto 01'),
      t('R', 9.5, MUTED, 411.268, 681.74, 'ohne Aufnahmedatum'),
      `${AMBER} rg 411.268 665.24 22 2.5 re f`,
      `${LINE} rg 32 51.09 531.276 0.8 re f`,
      `${AMBER} rg 32 50.59 25 1.8 re f`,
      t('R', 9, MUTED, 32, 33.89, 'Bildkartothek \xb7 1 Foto'),
      t('B', 9, BLUE, 508.25, 33.89, 'Seite 1 von 1'),
    ]);
  });

  test('header label, title and field values', () => {
    for (const [fields, label, title] of [
      [{}, 'DOKUMENTATION', 'Bildkartothek'],
      [{ project: ' \t\n ' }, 'DOKUMENTATION', 'Bildkartothek'],
      [{ project: '  Neubau\tHalle 3 ' }, 'BILDKARTOTHEK', 'Neubau Halle 3'],
    ]) {
      const page = sheet();
      assert.equal(header(page, fields, null), 127.15);
      const shown = texts(page.commands);
      assert.equal(shown[0].text, label);
      assert.equal(shown[1].text, title);
    }
    const page = sheet();
    header(page, { location: 'Köln', author: 'A. Müller', date: '2026-12-14' }, null);
    assert.deepEqual(texts(page.commands).filter((t) => t.size === 10.5).map((t) => [t.text, t.x]),
      [['Köln', 32], ['A. Müller', 278], ['14.12.2026', 475]]);
  });

  test('title shrinks from 21 pt while it needs more than two lines, down to 15 pt with every line drawn', () => {
    const titleLines = (project, logo = null) => {
      const page = sheet();
      const top = header(page, { project }, logo);
      return { top, lines: texts(page.commands).filter((t) => t.bold && t.color === INK) };
    };
    const words = (n) => Array.from({ length: n }, (_, i) => `Wort${i}`).join(' ');
    const two = titleLines(words(12));
    assert.equal(two.lines.length, 2);
    assert.ok(two.lines.every((l) => l.size === 21));
    const shrunk = titleLines(words(17));
    assert.ok(shrunk.lines.length <= 2 && shrunk.lines[0].size < 21 && shrunk.lines[0].size > 15, JSON.stringify(shrunk.lines));
    const most = titleLines(words(40));
    assert.ok(most.lines.length > 2);
    assert.ok(most.lines.every((l) => l.size === 15));
    assert.equal(number(most.lines[0].y - most.lines[1].y), '17.25');
    assert.equal(number(most.top), number(46 + most.lines.length * 15 * 1.15 + 15 + 14 + 13 + 15));
    // the logo takes 118 pt of the title's width
    const fitsWide = 'Sanierung der Wohnanlage an der Lindenstraße';
    assert.equal(titleLines(fitsWide).lines.length, 1);
    assert.equal(titleLines(fitsWide, { id: 5, w: 10, h: 10 }).lines.length, 2);
  });

  test('header fields wrap; the tallest one moves the rule and the photo area down', () => {
    const page = sheet();
    const top = header(page, { location: 'Baustelle ' + 'sehr lang '.repeat(16), author: 'Kurz' }, null);
    const values = texts(page.commands).filter((t) => t.size === 10.5 && t.x === 32);
    assert.ok(values.length >= 3);
    assert.equal(top, 85.15 + 14 + values.length * 13 + 15);
    assert.deepEqual(boxes(page.commands, LINE).at(-1), [32, number(841.89 - (top - 15) - 0.9) * 1, 531.276, 0.9]);
  });

  test('logo fitting in the 104 × 42 box: flush right, centred vertically, scaled up or down', () => {
    for (const [w, h, expected] of [
      [300, 100, { w: 104, h: 34.667, x: 459.276, y: 841.89 - 26 - (42 - 104 / 3) / 2 - 104 / 3 }],
      [100, 100, { w: 42, h: 42, x: 521.276, y: 841.89 - 26 - 42 }],
      [10, 4, { w: 104, h: 41.6, x: 459.276, y: 841.89 - 26 - 0.2 - 41.6 }],
    ]) {
      const page = sheet();
      header(page, {}, { id: 5, w, h });
      const [logo] = pictures(page.commands);
      assert.deepEqual(logo, { ...expected, y: Number(number(expected.y)), id: 5 }, `${w}×${h}`);
      assert.equal(boxes(page.commands, MAT).length, 0, 'no mat behind the logo');
    }
  });

  test('picture keeps the ratio, centres on its mat and draws nothing without area', () => {
    const page = sheet();
    picture(page, { id: 9, w: 100, h: 400 }, 10, 20, 200, 100);
    assert.deepEqual(boxes(page.commands, MAT), [[10, 841.89 - 20 - 100, 200, 100].map((v) => Number(number(v)))]);
    assert.deepEqual(pictures(page.commands), [{ w: 25, h: 100, x: 97.5, y: Number(number(841.89 - 120)), id: 9 }]);
    picture(page, { id: 9, w: 1, h: 1 }, 0, 0, 0, 10);
    picture(page, { id: 9, w: 1, h: 1 }, 0, 0, 10, -1);
    box(page, 1, 2, 3, 4, INK);
    text(page, ' \t ', 1, 2, 9);
    text(page, 'R', 100, 0, 10, INK, false, true);
    assert.equal(page.commands.length, 4);
    assert.equal(texts(page.commands)[0].x, 100 - 7.22);
  });

  test('footer: photo count, "Foto" for one, page number right-aligned', () => {
    for (const [count, left] of [[1, 'Bildkartothek \xb7 1 Foto'], [7, 'Bildkartothek \xb7 7 Fotos'], [0, 'Bildkartothek \xb7 0 Fotos']]) {
      const page = sheet();
      footer(page, 2, 3, count);
      const [l, r] = texts(page.commands);
      assert.equal(l.text, left);
      assert.equal(r.text, 'Seite 2 von 3');
      assert.equal(number(r.x + width('Seite 2 von 3', 9, true)), '563.276');
    }
  });

  test('2-up: photo left, texts right, captions shrink and are shortened', () => {
    const entry = (caption, date = '') => ({ image: { id: 5, w: 4, h: 3 }, caption, date });
    const layout = (entries) => {
      const page = sheet();
      photoGrid(page, entries, 4, 127.15, 2);
      return page.commands;
    };
    const one = layout([entry('Riss im Putz, Nordseite', '2026-03-01')]);
    assert.equal(boxes(one, LINE).length, 0, 'no middle rule for one photo');
    const shown = texts(one);
    assert.deepEqual(shown.map((t) => t.text), ['Foto 05', '01.03.2026', 'Riss im Putz, Nordseite']);
    assert.deepEqual([shown[2].size, shown[2].x, shown[2].y], [11.5, 411.268, Number(number(841.89 - 127.15 - 69))]);

    const two = layout([entry('a'), entry('b')]);
    assert.deepEqual(boxes(two, LINE), [[32, Number(number(841.89 - (127.15 + 313.425 + 9) - 0.6)), 531.276, 0.6]]);
    assert.deepEqual(texts(two).filter((t) => t.bold).map((t) => t.text), ['Foto 05', 'Foto 06']);

    const room = 313.425 - 60;
    const fitted = texts(layout([entry('Wort '.repeat(90))])).slice(2);
    const size = fitted[0].size;
    assert.ok(size < 11.5 && size > 6.5);
    assert.ok(fitted.length * size * 1.35 <= room && fitted.every((t) => t.size === size));
    assert.ok(!fitted.at(-1).text.endsWith('\x85'));

    const cut = texts(layout([entry('x'.repeat(180) + ' Ende '.repeat(200))])).slice(2);
    assert.equal(cut[0].size, 6.5);
    assert.equal(cut.length, Math.floor(room / (6.5 * 1.35)));
    assert.ok(cut.at(-1).text.endsWith('\x85'));
    assert.equal(number(cut[1].y - cut[0].y), number(-6.5 * 1.35));
  });

  test('4-up: pairs share font and cell height; captions cut at 7.5 pt keep 42 % for the photo', () => {
    const entry = (w, h, caption = '') => ({ image: { id: 5, w, h }, caption, date: '' });
    const layout = (entries) => {
      const page = sheet();
      photoGrid(page, entries, 0, 127.15, 4);
      return page.commands;
    };
    const rowHeight = 313.425;
    const one = layout([entry(4, 3)]);
    assert.equal(boxes(one, LINE).length, 0);
    assert.deepEqual(boxes(one, MAT).map((b) => b[0]), [32]);

    const three = layout([entry(4, 3), entry(3, 4, 'Hochformat'), entry(1, 1)]);
    assert.equal(boxes(three, LINE).length, 1);
    const mats = boxes(three, MAT);
    assert.deepEqual(mats.map((b) => b[0]), [32, 306.638, 32]);
    assert.equal(mats[0][3], mats[1][3], 'one cell height per row');
    const labels = texts(three).filter((t) => t.bold);
    assert.deepEqual(labels.map((t) => [t.text, t.x]), [['Foto 01', 41], ['Foto 02', 315.638], ['Foto 03', 41]]);
    assert.equal(labels[0].y, labels[1].y);
    assert.ok(labels[2].y < labels[0].y - rowHeight);
    const [landscape, portrait] = pictures(three);
    assert.ok(Math.abs(landscape.y + landscape.h / 2 - (portrait.y + portrait.h / 2)) < 0.002, 'both centred on their mats');
    const dates = texts(three).filter((t) => t.text === 'ohne Aufnahmedatum');
    assert.ok(Math.abs(dates[1].x + width('ohne Aufnahmedatum', 9.5) - 563.276) < 0.002, 'date ends at the cell edge');

    const long = 'Schaden '.repeat(200);
    const cut = layout([entry(4, 3, long), entry(4, 3, 'kurz')]);
    const captionLines = texts(cut).filter((t) => !t.bold && t.x === 32 && t.color === INK);
    assert.ok(captionLines.every((t) => t.size === 7.5));
    const leading = 7.5 * 1.24;
    assert.equal(captionLines.length, Math.max(2, Math.floor((rowHeight - 28 - rowHeight * 0.42) / leading)));
    assert.ok(captionLines.at(-1).text.endsWith('\x85'));
    const imageHeight = boxes(cut, MAT)[0][3];
    assert.ok(imageHeight >= rowHeight * 0.42 - 0.001);
  });
});

describe('document flow', () => {
  beforeEach(() => installLab());

  test('no photos: fails and never calls the sink', async () => {
    for (const photos of [undefined, [], 'x', { length: 1 }]) {
      let calls = 0;
      await assert.rejects(createPDF({ photos }, async () => { calls++; }), { message: 'Bitte fügen Sie zuerst Fotos hinzu.' });
      assert.equal(calls, 0);
    }
  });

  test('photos per page and quality level from the input, with their defaults', async () => {
    for (const [perPage, pages] of [[3, 3], [undefined, 3], ['x', 3], [2, 3], ['4', 2], [4, 2]]) {
      const { text: file } = await produce({ photos: Array.from({ length: 5 }, () => photo()), perPage });
      assert.match(file, new RegExp(`/Type /Pages /Count ${pages} `), String(perPage));
    }
    for (const [quality, [w, h], jpeg] of [
      ['compact', [4000, 3000], [960, 720, 0.72]], ['high', [4000, 3000], [2400, 1800, 0.94]],
      ['standard', [800, 600], [800, 600, 0.86]], ['high', [800, 600], [800, 600, 0.94]],
      ['ultra', [4000, 3000], [1600, 1200, 0.86]], [undefined, [3000, 4000], [1200, 1600, 0.86]],
      ['toString', [10000, 10], [1600, 2, 0.86]], ['standard', [1, 9000], [1, 1600, 0.86]],
    ]) {
      installLab();
      const { text: file } = await produce({ photos: [photo(w, h)], quality });
      const [, type, q, cw, ch] = lab.events.find((e) => e[0] === 'toBlob');
      assert.deepEqual([cw, ch, q, type], [...jpeg, 'image/jpeg'], `${quality} ${w}×${h}`);
      assert.ok(file.includes(`/Width ${jpeg[0]} /Height ${jpeg[1]} `));
    }
    assert.deepEqual(qualityLevels.standard, { edge: 1600, jpeg: 0.86 });
  });

  test('seven photos at four per page: object numbers with and without a logo', async () => {
    for (const shift of [0, 1]) {
      installLab();
      const fields = { photos: Array.from({ length: 7 }, () => photo()), perPage: 4, logo: shift ? { w: 300, h: 100 } : null };
      const { text: file } = await produce(fields);
      const s = (n) => n + shift;
      const images = (ids) => [...(shift ? ['/I5 5 0 R'] : []), ...ids.map((id) => `/I${s(id)} ${s(id)} 0 R`)].join(' ');
      assert.equal(object(file, 4), `<< /Type /Pages /Count 2 /Kids [${s(10)} 0 R ${s(15)} 0 R] >>`);
      assert.equal(object(file, s(10)), `<< /Type /Page /Parent 4 0 R /MediaBox [0 0 595.276 841.89]\n` +
        `/Resources << /Font << /R 2 0 R /B 3 0 R >> /XObject << ${images([5, 6, 7, 8])} >> >>\n/Contents ${s(9)} 0 R >>`);
      assert.match(object(file, s(15)), new RegExp(`/XObject << ${images([11, 12, 13])} >> >>\n/Contents ${s(14)} 0 R >>$`));
      assert.equal(object(file, s(16)), '<< /Type /Catalog /Lang (de-DE) /Pages 4 0 R >>');
      assert.match(file, new RegExp(`trailer\n<< /Size ${s(17)} /Root ${s(16)} 0 R >>`));
      const second = texts(commands(file, s(14)));
      assert.equal(second.find((t) => t.text.startsWith('Foto ')).text, 'Foto 05');
      assert.ok(second.some((t) => t.text === 'Seite 2 von 2'));
      assert.ok(second.some((t) => t.text === 'Bildkartothek \xb7 7 Fotos'));
      if (shift) {
        assert.deepEqual(lab.events.filter((e) => e[0] === 'toBlob')[0].slice(2, 5), [0.94, 300, 100]);
        assert.equal(pictures(commands(file, s(14)))[0].id, 5, 'the logo comes first on every page');
      }
    }
  });

  test('progress before each photo, then once at n of n before the page tree', async () => {
    const calls = [];
    await produce({ photos: [photo(), photo(), photo()], perPage: 2 }, (k, n) => {
      calls.push([k, n, lab.opened]);
    });
    assert.deepEqual(calls, [[0, 3, 0], [1, 3, 1], [2, 3, 2], [3, 3, 3]]);
  });

  test('one decoded photo at a time, closed before marks and encoding; canvases released', async () => {
    const marks = [{ type: 'rect', color: 'red', x1: 0.1, y1: 0.1, x2: 0.5, y2: 0.5 }];
    await produce({ photos: [photo(4000, 3000, { marks }), photo(), photo()], perPage: 4, logo: { w: 64, h: 64 } });
    assert.equal(lab.maxOpen, 1);
    assert.equal(lab.open, 0);
    assert.ok(lab.events.filter((e) => e[0] === 'toBlob').every((e) => e[5] === 0), 'no bitmap open while encoding');
    assert.ok(lab.canvases.every((c) => c.width === 0 && c.height === 0));

    installLab();
    await produce({ photos: [photo(4000, 3000, { marks })] });
    const steps = lab.events.map((e) => (e[0] === 'set' ? `${e[1]}=${e[2]}` : e[0]));
    assert.deepEqual(lab.events[0], ['getContext', '2d', { alpha: false }]);
    assert.deepEqual(steps.slice(0, 7), ['getContext', 'fillStyle=#fff', 'fillRect', 'imageSmoothingEnabled=true',
      'imageSmoothingQuality=high', 'drawImage', 'close']);
    assert.deepEqual(lab.events[2].slice(1), [0, 0, 1600, 1200]);
    assert.deepEqual(lab.events[5].slice(2), [0, 0, 1600, 1200]);
    assert.ok(steps.indexOf('stroke') > steps.indexOf('close') && steps.indexOf('stroke') < steps.indexOf('toBlob'));
  });

  test('image failures pass on; canvas and bitmap are released first', async () => {
    const broken = new Error('Bild beschädigt oder nicht lesbar.');
    for (const [options, blob, message] of [
      [{}, { fail: broken }, broken.message],
      [{ noContext: true }, { w: 10, h: 10 }, 'Das Bild konnte nicht verarbeitet werden.'],
      [{ output: null }, { w: 10, h: 10 }, 'JPEG-Ausgabe nicht verfügbar.'],
      [{ output: new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/jpeg' }) }, { w: 10, h: 10 }, 'JPEG-Ausgabe nicht verfügbar.'],
      [{ output: new Blob([JPEG], { type: 'image/png' }) }, { w: 10, h: 10 }, 'JPEG-Ausgabe nicht verfügbar.'],
    ]) {
      installLab(options);
      const pieces = [];
      const error = await createPDF({ photos: [photo(), { blob }] }, async (p) => { pieces.push(p); }).catch((e) => e);
      assert.equal(error.message, message);
      if (blob.fail) assert.equal(error, broken);
      assert.equal(lab.open, 0);
      assert.ok(lab.canvases.every((c) => c.width === 0 && c.height === 0));
      assert.ok(!Buffer.concat(pieces).toString('latin1').includes('xref'));
    }
  });

  test('imageObject writes one image stream and returns its reference', async () => {
    const seen = [];
    const pdf = new Pdf(async (b) => { seen.push(b); });
    const ref = await imageObject(pdf, { w: 10000, h: 10 }, [], { edge: 1600, jpeg: 0.5 });
    assert.deepEqual(ref, { id: 1, w: 1600, h: 2 });
    assert.equal(seen[2].buffer.byteLength, JPEG.length);
  });
});
