import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import {
  Notice, check, today, isDate, textOK, header, validHeader, schema, validMark, validPart,
  validateProject, unpack, MAX_PICTURE, MAX_LOGO, MAX_PHOTOS, MAX_MARKS, MAX_RAW, PROJECT_HEAD, PROJECT_END,
} from '../../src/app/model.js';

const DEFAULT = 'Keine gültige BildKartothek-Projektdatei.';
const TOO_BIG = 'Die Bilddaten des Projekts überschreiten 2 GiB.';
const DAMAGED = 'Die Projektdatei enthält beschädigte Bilddaten.';

// Runs fn and returns the Notice text it raised, or null when it returned.
function noticeOf(fn) {
  try {
    fn();
    return null;
  } catch (e) {
    assert.ok(e instanceof Notice, `expected a Notice, got ${e}`);
    assert.ok(e instanceof Error);
    return e.message;
  }
}

describe('check and Notice', () => {
  test('raises the default text, a given text, or nothing', () => {
    assert.equal(noticeOf(() => check(false)), DEFAULT);
    assert.equal(noticeOf(() => check()), DEFAULT);
    assert.equal(noticeOf(() => check(0, 'Anders.')), 'Anders.');
    assert.equal(noticeOf(() => check(true)), null);
  });

  test('the file markers are 16 ASCII characters each', () => {
    for (const marker of [PROJECT_HEAD, PROJECT_END]) {
      assert.equal(new TextEncoder().encode(marker).length, 16);
    }
  });
});

describe('dates', () => {
  const cases = [
    ['', true], ['2024-02-29', true], ['2023-02-29', false], ['1900-02-29', false], ['2000-02-29', true],
    ['0000-01-01', false], ['0001-01-01', true], ['9999-12-31', true], ['2024-1-05', false],
    ['2024-01-05 ', false], ['2024-01-05\n', false], [' 2024-01-05', false], [20240105, false], [null, false],
    ['2024-13-01', false], ['2024-00-10', false], ['2024-04-31', false], ['2024-04-30', true], ['2024-01-00', false],
    ['٢٠٢٤-01-05', false], ['2024/01/05', false], ['12024-01-05', false],
  ];
  for (const [value, expected] of cases) {
    test(`isDate(${JSON.stringify(value)}) is ${expected}`, () => assert.equal(isDate(value), expected));
  }

  test('today is a valid local date', () => {
    const value = today();
    assert.ok(isDate(value) && value !== '');
    const now = new Date();
    assert.equal(Number(value.slice(8)), now.getDate());
  });
});

describe('texts and headers', () => {
  const textCases = [
    ['a'.repeat(90), 90, true], ['a'.repeat(91), 90, false], ['😀'.repeat(45), 90, true],
    ['a' + '😀'.repeat(45), 90, false], ['a\tb', 90, true], ['a\u000Bb', 90, false], ['a\u007Fb', 90, false],
    ['a\u0000', 90, false], ['a\u001F', 90, false], ['\r\n', 90, true], ['\u0085\u2028', 90, true], [5, 90, false],
    ['', 0, true],
  ];
  for (const [value, limit, expected] of textCases) {
    test(`textOK(${JSON.stringify(value).slice(0, 24)}, ${limit}) is ${expected}`, () => {
      assert.equal(textOK(value, limit), expected);
    });
  }

  const good = { project: 'Neubau', location: 'Köln', date: '2024-05-01', author: 'A. B.' };
  const headerCases = [
    ['a complete header', good, true],
    ['a tab in a text', { ...good, author: 'A\tB' }, true],
    ['an empty date', { ...good, date: '' }, true],
    ['a line feed in a text', { ...good, project: 'a\nb' }, false],
    ['a carriage return in a text', { ...good, location: 'a\rb' }, false],
    ['a text of 91 units', { ...good, author: 'x'.repeat(91) }, false],
    ['a bad date', { ...good, date: '2024-02-30' }, false],
    ['a missing member', { project: '', location: '', date: '' }, false],
    ['a number as text', { ...good, project: 1 }, false],
    ['null', null, false],
  ];
  for (const [name, data, expected] of headerCases) {
    test(`validHeader: ${name}`, () => assert.equal(validHeader(data), expected));
  }

  test('a caption may hold line breaks a header may not', () => {
    assert.ok(textOK('Zeile 1\r\nZeile 2', 180));
    assert.ok(!validHeader({ ...good, project: 'Zeile 1\r\nZeile 2' }));
  });

  test('header() reads the four inputs by id, in order', () => {
    const values = { project: 'P', location: 'L', date: '2024-01-02', author: 'A' };
    globalThis.document = { getElementById: (id) => ({ value: values[id] }) };
    try {
      const record = header();
      assert.deepEqual(Object.keys(record), ['project', 'location', 'date', 'author']);
      assert.deepEqual(record, values);
    } finally {
      delete globalThis.document;
    }
  });
});

describe('records', () => {
  const schemaCases = [
    ['exact members', { a: 1, b: 2 }, true],
    ['other order', { b: 1, a: 2 }, true],
    ['one more', { a: 1, b: 2, c: 3 }, false],
    ['one less', { a: 1 }, false],
    ['a different member', { a: 1, c: 2 }, false],
    ['an array', ['a', 'b'], false],
    ['null', null, false],
    ['a string', 'ab', false],
    ['a repeated JSON member counts once', JSON.parse('{"a":1,"b":2,"a":3}'), true],
    ['an inherited member does not count', Object.assign(Object.create({ b: 2 }), { a: 1 }), false],
    ['a JSON __proto__ member counts', JSON.parse('{"a":1,"__proto__":2}'), false],
  ];
  for (const [name, obj, expected] of schemaCases) {
    test(`schema: ${name}`, () => assert.equal(schema(obj, ['a', 'b']), expected));
  }

  const mark = { type: 'arrow', color: 'red', x1: 0, y1: 0.5, x2: 1, y2: 0.25 };
  const markCases = [
    ['ends 0 and 1', mark, true],
    ['ellipse in yellow', { ...mark, type: 'ellipse', color: 'yellow' }, true],
    ['below 0', { ...mark, x1: -0.0001 }, false],
    ['above 1', { ...mark, y2: 1.0001 }, false],
    ['a number as JSON string', JSON.parse('{"type":"rect","color":"red","x1":"0.5","y1":0,"x2":0,"y2":0}'), false],
    ['NaN', { ...mark, y1: NaN }, false],
    ['an extra member', { ...mark, z: 1 }, false],
    ['an unknown kind', { ...mark, type: 'circle' }, false],
    ['an unknown colour', { ...mark, color: 'blue' }, false],
    ['a missing member', { type: 'rect', color: 'red', x1: 0, y1: 0, x2: 0 }, false],
  ];
  for (const [name, m, expected] of markCases) {
    test(`validMark: ${name}`, () => assert.equal(validMark(m), expected));
  }

  const partCases = [
    [23, 'image/png', false], [24, 'image/png', true], [MAX_PICTURE, 'image/jpeg', true],
    [MAX_PICTURE + 1, 'image/jpeg', false], [24.5, 'image/png', false], ['24', 'image/png', false],
    [24, 'IMAGE/PNG', false], [24, 'image/gif', false], [24, 'image/jpg', false], [Infinity, 'image/png', false],
    [2 ** 53, 'image/webp', false],
  ];
  for (const [size, type, expected] of partCases) {
    test(`validPart(${type}, ${size}) is ${expected}`, () => {
      assert.equal(validPart({ type, size }, MAX_PICTURE), expected);
    });
  }

  test('validPart: 24 written as 24.0 or 2.4e1 in JSON passes; extra member fails', () => {
    assert.ok(validPart(JSON.parse('{"type":"image/png","size":2.4e1}'), 100));
    assert.ok(validPart(JSON.parse('{"type":"image/png","size":24.0}'), 100));
    assert.ok(!validPart({ type: 'image/png', size: 24, name: 'x' }, 100));
    assert.ok(!validPart(2.4e1, 100));
  });
});

describe('validateProject', () => {
  const mark = { type: 'rect', color: 'yellow', x1: 0.1, y1: 0.2, x2: 0.3, y2: 0.4 };
  const entry2 = (size = 1000, extra = {}) => ({ type: 'image/jpeg', size, caption: 'Riss', date: '', marks: [mark], ...extra });
  const entry1 = (extra = {}) => ({ src: 'data:image/png;base64,AAAA', caption: '', date: '2024-01-01', marks: [], ...extra });
  const project = (version, extra = {}) => ({
    format: 'BildKartothek', version, project: 'P', location: 'L', date: '2024-05-06', author: 'A',
    logo: null, perPage: 4, quality: 'standard', photos: version === 2 ? [entry2()] : [entry1()], ...extra,
  });
  const marks = (n) => Array.from({ length: n }, () => mark);
  // Parts that add up to total, each one within MAX_PICTURE.
  const split = (total) => {
    const n = Math.ceil(total / MAX_PICTURE) + 1;
    const base = Math.floor(total / n);
    return Array.from({ length: n }, (_, i) => entry2(i === 0 ? total - base * (n - 1) : base));
  };

  const cases = [
    ['a version 2 record', project(2), 2, null],
    ['a version 1 record', project(1), 1, null],
    ['keys in any order', Object.fromEntries(Object.entries(project(2)).reverse()), 2, null],
    ['500 photos', project(2, { photos: Array.from({ length: MAX_PHOTOS }, () => entry2()) }), 2, null],
    ['501 photos', project(2, { photos: Array.from({ length: MAX_PHOTOS + 1 }, () => entry2()) }), 2, DEFAULT],
    ['150 marks', project(2, { photos: [entry2(100, { marks: marks(MAX_MARKS) })] }), 2, null],
    ['151 marks', project(2, { photos: [entry2(100, { marks: marks(MAX_MARKS + 1) })] }), 2, DEFAULT],
    ['perPage as a JSON string', project(2, { perPage: '4' }), 2, DEFAULT],
    ['perPage 4.0 from JSON', project(2, { perPage: JSON.parse('4.0') }), 2, null],
    ['perPage 3', project(2, { perPage: 3 }), 2, DEFAULT],
    ['quality unknown', project(2, { quality: 'best' }), 2, DEFAULT],
    ['format misspelt', project(2, { format: 'Bildkartothek' }), 2, DEFAULT],
    ['a version 1 record checked as version 2', project(1), 2, DEFAULT],
    ['a version 2 record checked as version 1', project(2), 1, DEFAULT],
    ['version as a string', project(2, { version: '2' }), 2, DEFAULT],
    ['an extra member', project(2, { extra: 1 }), 2, DEFAULT],
    ['a missing member', (({ quality, ...rest }) => rest)(project(2)), 2, DEFAULT],
    ['a bad header date', project(2, { date: '2024-02-30' }), 2, DEFAULT],
    ['photos not an array', project(2, { photos: {} }), 2, DEFAULT],
    ['an array as record', [], 2, DEFAULT],
    ['null as record', null, 2, DEFAULT],
    ['v1 logo as a data URL string', project(1, { logo: 'data:image/png;base64,AAAA' }), 1, null],
    ['v1 logo as a part', project(1, { logo: { type: 'image/png', size: 100 } }), 1, DEFAULT],
    ['v2 logo as a part', project(2, { logo: { type: 'image/png', size: MAX_LOGO } }), 2, null],
    ['v2 logo too large', project(2, { logo: { type: 'image/png', size: MAX_LOGO + 1 } }), 2, DEFAULT],
    ['v2 logo as a string', project(2, { logo: 'data:image/png;base64,AAAA' }), 2, DEFAULT],
    ['v2 entry with src', project(2, { photos: [entry1()] }), 2, DEFAULT],
    ['v1 entry with type and size', project(1, { photos: [entry2()] }), 1, DEFAULT],
    ['caption of 180 units with line breaks', project(2, { photos: [entry2(100, { caption: 'a\r\n'.repeat(60) })] }), 2, null],
    ['caption of 181 units', project(2, { photos: [entry2(100, { caption: 'a'.repeat(181) })] }), 2, DEFAULT],
    ['caption with U+0007', project(2, { photos: [entry2(100, { caption: 'a\u0007' })] }), 2, DEFAULT],
    ['entry date invalid', project(2, { photos: [entry2(100, { date: '2024-1-1' })] }), 2, DEFAULT],
    ['an invalid mark', project(2, { photos: [entry2(100, { marks: [{ ...mark, x1: 2 }] })] }), 2, DEFAULT],
    ['marks not an array', project(2, { photos: [entry2(100, { marks: null })] }), 2, DEFAULT],
    ['part of 23 bytes', project(2, { photos: [entry2(23)] }), 2, DEFAULT],
    ['part above 32 MiB', project(2, { photos: [entry2(MAX_PICTURE + 1)] }), 2, DEFAULT],
    ['parts of exactly 2 GiB', project(2, { photos: split(MAX_RAW) }), 2, null],
    ['parts of 2 GiB and one byte', project(2, { photos: split(MAX_RAW + 1) }), 2, TOO_BIG],
    ['too large and a later entry with an extra member',
      project(2, { photos: [...split(MAX_RAW + 1), entry2(100, { extra: 1 })] }), 2, DEFAULT],
    ['too large and a later entry too small',
      project(2, { photos: [...split(MAX_RAW + 1), entry2(5)] }), 2, DEFAULT],
    ['v1 ignores sizes (its src is read later)', project(1, { photos: Array.from({ length: 3 }, () => entry1()) }), 1, null],
  ];
  for (const [name, data, version, expected] of cases) {
    test(name, () => assert.equal(noticeOf(() => validateProject(data, version)), expected));
  }
});

describe('unpack', () => {
  const png = 'data:image/png;base64,';
  const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());

  const failures = [
    ['a prefix with nothing behind it', png, MAX_LOGO, DEFAULT],
    ['image/jpg for image/jpeg', 'data:image/jpg;base64,AAAA', MAX_LOGO, DEFAULT],
    ['a type in upper case', 'data:image/PNG;base64,AAAA', MAX_LOGO, DEFAULT],
    ['GIF', 'data:image/gif;base64,AAAA', MAX_LOGO, DEFAULT],
    ['a further parameter', 'data:image/png;charset=utf-8;base64,AAAA', MAX_LOGO, DEFAULT],
    ['no base64 marker', 'data:image/png,AAAA', MAX_LOGO, DEFAULT],
    ['a payload of 5 characters', png + 'AAAAA', MAX_LOGO, DEFAULT],
    ['a character outside the alphabet', png + 'AA-A', MAX_LOGO, DEFAULT],
    ['white space in the payload', png + 'AA AAAAA', MAX_LOGO, DEFAULT],
    ['three "=" at the end', png + 'AAAAA===', MAX_LOGO, DAMAGED],
    ['"=" inside', png + 'AA=A', MAX_LOGO, DAMAGED],
    ['"=" inside an earlier group', png + 'AA==AAAA', MAX_LOGO, DAMAGED],
    ['only padding', png + '====', MAX_LOGO, DAMAGED],
    ['not a string', 42, MAX_LOGO, DEFAULT],
    ['a string of 2,796,237 units', png + 'A'.repeat(2796237 - png.length), MAX_LOGO, DEFAULT],
  ];
  for (const [name, src, limit, expected] of failures) {
    test(`fails: ${name}`, async () => assert.equal(noticeOf(() => unpack(src, limit)), expected));
  }

  test('the length test comes before anything else', () => {
    // Around the bound for the logo (2,796,236 units), with a payload whose
    // only fault is a misplaced "=": over it the length rule's text, under it
    // the decoder's.
    const over = png + 'AA=A'.padStart(2796238 - png.length, 'A');
    assert.equal(noticeOf(() => unpack(over, MAX_LOGO)), DEFAULT);
    const longest = png + 'AA=A'.padStart(2796234 - png.length, 'A');
    assert.equal(noticeOf(() => unpack(longest, MAX_LOGO)), DAMAGED);
  });

  test('decodes to the limit and not a byte beyond', async () => {
    const exact = Buffer.alloc(MAX_LOGO, 7).toString('base64');
    const blob = unpack(png + exact, MAX_LOGO);
    assert.equal(blob.size, MAX_LOGO);
    assert.equal(blob.type, 'image/png');
    const over = Buffer.alloc(MAX_LOGO + 1, 7).toString('base64');
    assert.equal(noticeOf(() => unpack(png + over, MAX_LOGO)), DEFAULT);
  });

  test('leftover bits in the last group are ignored', async () => {
    assert.deepEqual(await bytesOf(unpack(png + 'QR==', 10)), await bytesOf(unpack(png + 'QQ==', 10)));
    assert.deepEqual(await bytesOf(unpack(png + 'QUJ=', 10)), new Uint8Array([65, 66]));
  });

  test('keeps the declared type', () => {
    for (const type of ['image/jpeg', 'image/png', 'image/webp']) {
      assert.equal(unpack(`data:${type};base64,AAAA`, 10).type, type);
    }
  });

  test('decodes any bytes as the standard decoder does', async () => {
    await fc.assert(fc.asyncProperty(fc.uint8Array({ minLength: 1, maxLength: 200 }), async (data) => {
      const src = 'data:image/webp;base64,' + Buffer.from(data).toString('base64');
      assert.deepEqual(await bytesOf(unpack(src, MAX_PICTURE)), data);
    }));
  });
});
