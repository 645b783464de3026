// The project file at the container and manifest level: what the writer
// produces reads back unchanged, and every damaged or foreign file gives
// its own text. Photo records (which need a decoder) are made in the
// browser tests.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  ascii, bytesOf, loadProject, projectRecord, rawBudget, readContainer, readJSON, writeManifest, writeProject,
} from '../../src/app/project.js';
import { MAX_JSON, Notice, validateProject } from '../../src/app/model.js';

const INVALID = 'Keine gültige BildKartothek-Projektdatei.';
const TOO_BIG = 'Die Bilddaten des Projekts überschreiten 2 GiB.';
const DAMAGED_DESCRIPTION = 'Die Projektbeschreibung ist beschädigt.';
const INCOMPLETE = 'Die Projektdatei ist unvollständig oder beschädigt.';
const PART_UNREADABLE = 'Die Projektdatei lässt sich nicht mehr lesen.';
const V1_TOO_BIG = 'Projektdatei zu groß (Version 1: maximal 96 MiB).';
const V1_UNREADABLE = 'Die Datei ist keine lesbare BildKartothek-Projektdatei.';
const BAD_BASE64 = 'Die Projektdatei enthält beschädigte Bilddaten.';

// Signature plus filler: enough for the readers, which never decode.
const image = (type, size, seed) => {
  const bytes = new Uint8Array(size).map((_, i) => (i * 7 + seed) & 255);
  const sig = { 'image/png': [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'image/jpeg': [0xff, 0xd8, 0xff] }[type];
  bytes.set(sig);
  return new Blob([bytes], { type });
};

const mark = (type, color, x1, y1, x2, y2) => ({ type, color, x1, y1, x2, y2 });
const fields = { project: 'Haus "Süd" \\ 3/4', location: 'Bergstraße\t7', date: '2026-12-14', author: 'Ä. Muster', perPage: 2, quality: 'high' };
const logo = { blob: image('image/png', 300, 1) };
const photos = [
  { blob: image('image/jpeg', 1000, 2), caption: 'Riss\nim Putz\r\n', date: '2026-12-01', marks: [mark('arrow', 'red', 0, 0.5, 1, 1 / 3)] },
  { blob: image('image/png', 24, 3), caption: '', date: '', marks: [] },
  { blob: image('image/jpeg', 4096, 4), caption: 'lose \ud800 Hälfte 😀', date: '2024-02-29', marks: [mark('rect', 'yellow', 5e-7, 0.1, 0.30000000000000004, 1)] },
];

async function container(record = projectRecord(fields, logo, photos), withLogo = logo, list = photos) {
  validateProject(record, 2);
  const pieces = [];
  await writeProject(async (bytes) => { pieces.push(bytes.slice()); }, writeManifest(record), withLogo, list, () => {});
  return new Uint8Array(await new Blob(pieces).arrayBuffer());
}

const file = (bytes, name = 'p.bildkartothek') => new File([bytes], name);
const failsWith = (promise, text) => assert.rejects(promise, (e) => {
  assert.ok(e instanceof Notice, `not a Notice: ${e}`);
  assert.equal(e.message, text);
  return true;
});

describe('manifest writer', () => {
  test('writes members in order, escapes only what JSON needs and numbers in shortest form', () => {
    const record = projectRecord(fields, logo, photos.slice(0, 1).concat(photos[2]));
    const text = new TextDecoder().decode(writeManifest(record));
    assert.equal(text, '{"format":"BildKartothek","version":2,"project":"Haus \\"Süd\\" \\\\ 3/4",'
      + '"location":"Bergstraße\\t7","date":"2026-12-14","author":"Ä. Muster",'
      + '"logo":{"type":"image/png","size":300},"perPage":2,"quality":"high","photos":['
      + '{"type":"image/jpeg","size":1000,"caption":"Riss\\nim Putz\\r\\n","date":"2026-12-01",'
      + '"marks":[{"type":"arrow","color":"red","x1":0,"y1":0.5,"x2":1,"y2":0.3333333333333333}]},'
      + '{"type":"image/jpeg","size":4096,"caption":"lose \\ud800 Hälfte 😀","date":"2024-02-29",'
      + '"marks":[{"type":"rect","color":"yellow","x1":5e-7,"y1":0.1,"x2":0.30000000000000004,"y2":1}]}]}');
  });

  test('keeps the member order of marks that came from a file', () => {
    const fromFile = { y2: 1, x1: 0, type: 'ellipse', x2: 1, color: 'red', y1: 0 };
    const record = projectRecord(fields, null, [{ ...photos[1], marks: [fromFile] }]);
    assert.match(new TextDecoder().decode(writeManifest(record)), /"marks":\[\{"y2":1,"x1":0,"type":"ellipse","x2":1,"color":"red","y1":0\}\]/);
  });
});

describe('version 2 round trip', () => {
  test('the written file reads back to the same record, logo and photo bytes', async () => {
    const bytes = await container();
    const record = projectRecord(fields, logo, photos);
    const manifestLength = new DataView(bytes.buffer).getUint32(16, true);
    assert.equal(bytes.length, 20 + manifestLength + 300 + 1000 + 24 + 4096 + 16);
    assert.deepEqual(bytes.subarray(0, 16), ascii('BildKartothek/2\n'));
    assert.deepEqual(bytes.subarray(-16), ascii('\nBildKartothek.\n'));

    const source = await readContainer(file(bytes), bytes.subarray(0, 20));
    assert.deepEqual(source.data, record);
    assert.equal(source.logoPart.type, 'image/png');
    assert.deepEqual(await bytesOf(source.logoPart), await bytesOf(logo.blob));
    for (let i = 0; i < photos.length; i++) {
      const { blob: part, bytes: held } = await source.parts(i);
      assert.equal(part.type, photos[i].blob.type);
      assert.deepEqual(await bytesOf(part), await bytesOf(photos[i].blob));
      assert.deepEqual(held, await bytesOf(part));
    }
  });

  test('a project without logo and photos is 36 bytes plus its manifest and opens', async () => {
    const record = projectRecord(fields, null, []);
    const bytes = await container(record, null, []);
    assert.equal(bytes.length, 36 + writeManifest(record).length);
    const source = await readContainer(file(bytes), bytes.subarray(0, 20));
    assert.deepEqual(source.data, record);
    assert.equal(source.logoPart, null);
  });

  test('the version follows the content, not the name', async () => {
    const v2 = await container();
    const v1 = new TextEncoder().encode('{"format":"BildKartothek"}');
    await failsWith(loadProject(file(v1, 'alt.bildkartothek')), INVALID);
    // Read as a container: a cut file fails the container's own size rule.
    await failsWith(loadProject(file(v2.subarray(0, v2.length - 1), 'neu.json')), INCOMPLETE);
  });

  test('a manifest with a byte order mark opens', async () => {
    const record = projectRecord(fields, null, []);
    const manifest = new Uint8Array([0xef, 0xbb, 0xbf, ...writeManifest(record)]);
    const bytes = withManifest(manifest, []);
    assert.deepEqual((await readContainer(file(bytes), bytes.subarray(0, 20))).data, record);
  });
});

describe('writing the container', () => {
  // An image that fails the test when anyone reads it: the sink does that.
  const unread = (n) => Object.assign(new Blob([new Uint8Array(n)]), {
    arrayBuffer: () => assert.fail('read by the writer'),
    stream: () => assert.fail('read by the writer'),
    text: () => assert.fail('read by the writer'),
  });

  test('hands the sink head, manifest, logo, photos in page order and end, the images as their Blobs', async () => {
    const [logoImage, ...list] = [5, 6, 7].map((n) => ({ blob: unread(n) }));
    const pieces = [];
    const steps = [];
    await writeProject(async (piece) => { pieces.push(piece); }, new Uint8Array([1, 2]), logoImage, list,
      (i, n) => steps.push(`${i}/${n} before ${pieces.length}`));
    assert.equal(pieces.length, 6);
    assert.deepEqual([...pieces[0].subarray(0, 16)], [...ascii('BildKartothek/2\n')]);
    assert.deepEqual([...pieces[1]], [1, 2]);
    assert.deepEqual(pieces.slice(2, 5), [logoImage.blob, ...list.map((p) => p.blob)]);
    assert.deepEqual([...pieces[5]], [...ascii('\nBildKartothek.\n')]);
    assert.deepEqual(steps, ['0/2 before 3', '1/2 before 4']);
  });

  test('a sink that fails ends the writing with its error', async () => {
    const list = [{ blob: unread(3) }, { blob: unread(4) }];
    const written = [];
    await assert.rejects(writeProject((piece) => {
      written.push(piece);
      return piece instanceof Blob ? Promise.reject(new Notice('voll')) : Promise.resolve();
    }, new Uint8Array([1, 2]), null, list, () => {}), /voll/);
    assert.equal(written.length, 3);
  });
});

// A container with a hand-made manifest and parts.
function withManifest(manifest, parts, declared = manifest.length) {
  const head = new Uint8Array(20);
  head.set(ascii('BildKartothek/2\n'));
  new DataView(head.buffer).setUint32(16, declared, true);
  const out = [head, manifest, ...parts, ascii('\nBildKartothek.\n')];
  const bytes = new Uint8Array(out.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of out) { bytes.set(p, at); at += p.length; }
  return bytes;
}

describe('damaged version 2 files', async () => {
  const good = await container();
  const manifestLength = new DataView(good.buffer).getUint32(16, true);
  const partsStart = 20 + manifestLength;
  const edit = (f) => { const b = good.slice(); f(b); return b; };
  const splice = (at, remove, insert = []) => new Uint8Array([...good.subarray(0, at), ...insert, ...good.subarray(at + remove)]);
  const text = (s) => new TextEncoder().encode(s);
  const emptyRecord = JSON.stringify(projectRecord(fields, null, []));
  const manySizes = JSON.stringify({ ...projectRecord(fields, null, []),
    photos: Array.from({ length: 64 }, () => ({ type: 'image/jpeg', size: 32 * 1024 * 1024, caption: '', date: '', marks: [] }))
      .concat({ type: 'image/jpeg', size: 24, caption: '', date: '', marks: [] }) });

  const rows = [
    ['only the 16-byte head (read as version 1)', ascii('BildKartothek/2\n'), V1_UNREADABLE],
    ['manifest length 0', withManifest(text(''), [], 0), INVALID],
    ['manifest length 1', withManifest(text('0'), [], 1), INVALID],
    ['manifest length 16,777,217', withManifest(text('{}'), [], 16777217), INVALID],
    ['manifest longer than the file', withManifest(text('{}'), [], 40), INVALID],
    ['an empty object as manifest in 38 bytes', withManifest(text('{}'), []), INVALID],
    ['a manifest that is not JSON', withManifest(text('{"format":'), []), DAMAGED_DESCRIPTION],
    ['a manifest with one invalid UTF-8 byte', withManifest(new Uint8Array([...text(emptyRecord.slice(0, 40)), 0xff, ...text(emptyRecord.slice(41))]), []), DAMAGED_DESCRIPTION],
    ['photo sizes above 2 GiB', withManifest(text(manySizes), []), TOO_BIG],
    ['one byte added to the image parts', splice(partsStart + 10, 0, [1]), INCOMPLETE],
    ['one byte removed from the image parts', splice(partsStart + 10, 1), INCOMPLETE],
    ['the last byte changed', edit((b) => { b[b.length - 1] = 0x0d; }), INCOMPLETE],
    ['a byte changed inside the end marker', edit((b) => { b[b.length - 9] ^= 1; }), INCOMPLETE],
    ['anything after the end marker', new Uint8Array([...good, 0x0a]), INCOMPLETE],
  ];
  for (const [name, bytes, expected] of rows) {
    test(`${name}: ${expected}`, () => failsWith(loadProject(file(bytes)), expected));
  }

  test('a part that reads short fails with its own text', async () => {
    const real = file(good);
    const shortened = { size: real.size, slice: (a, b = real.size) => real.slice(a, a >= partsStart + 300 && b < real.size ? b - 1 : b) };
    const source = await readContainer(shortened, good.subarray(0, 20));
    await failsWith(source.parts(0), PART_UNREADABLE);
  });

  test('a file that vanishes while being read is no message for the user', async () => {
    const real = file(good);
    const gone = { size: real.size, slice: (a, b = real.size) => (a >= partsStart && b < real.size ? { arrayBuffer: () => Promise.reject(new Error('NotReadableError')) } : real.slice(a, b)) };
    await assert.rejects(readContainer(gone, good.subarray(0, 20)), (e) => !(e instanceof Notice));
  });
});

describe('version 1 files', () => {
  const dataURL = (blob, bytes) => `data:${blob.type};base64,${Buffer.from(bytes).toString('base64')}`;
  const v1 = async (photoSrcs, logoSrc = null) => JSON.stringify({
    format: 'BildKartothek', version: 1, project: 'Alt', location: '', date: '', author: '', logo: logoSrc,
    perPage: 4, quality: 'standard', photos: photoSrcs.map((src) => ({ src, caption: 'c', date: '', marks: [] })),
  });
  // A file that declares its size and fails if its bytes are read.
  const declared = (size) => ({ size, slice: () => new Blob([]), arrayBuffer: () => Promise.reject(new Error('not read')) });

  test('delivers the photos as typed bytes, with a byte order mark and a foreign name', async () => {
    const src = dataURL(photos[0].blob, await bytesOf(photos[0].blob));
    const text = '\ufeff' + await v1([src, src]);
    const source = await readJSON(file(new TextEncoder().encode(text), 'alt.json'));
    assert.equal(source.data.project, 'Alt');
    assert.equal(source.logoPart, null);
    const { blob: part } = await source.parts(1);
    assert.equal(part.type, 'image/jpeg');
    assert.deepEqual(await bytesOf(part), await bytesOf(photos[0].blob));
  });

  test('the size limit is read from the declared size', async () => {
    await failsWith(readJSON(declared(MAX_JSON + 1)), V1_TOO_BIG);
    await failsWith(readJSON(declared(MAX_JSON)), V1_UNREADABLE);
  });

  const rows = [
    ['not JSON', '{"format":"BildKartothek",', V1_UNREADABLE],
    ['invalid UTF-8 that happens to parse', new Uint8Array([0x22, 0xff, 0x22]), INVALID],
    ['a version 2 record', JSON.stringify(projectRecord(fields, null, [])), INVALID],
  ];
  for (const [name, content, expected] of rows) {
    test(`${name}: ${expected}`, () => failsWith(loadProject(file(typeof content === 'string' ? new TextEncoder().encode(content) : content)), expected));
  }

  test('a photo whose payload is not base64 fails when it is read', async () => {
    const source = await readJSON(file(new TextEncoder().encode(await v1(['data:image/png;base64,AA=A']))));
    await failsWith(source.parts(0), BAD_BASE64);
  });

  test('the running total of photo bytes stops just past 2 GiB', () => {
    const count = rawBudget();
    const piece = { size: 1024 * 1024 * 1024 - 1 };
    count(piece);
    count(piece);
    assert.doesNotThrow(() => count({ size: 2 }));
    assert.throws(() => count({ size: 1 }), (e) => e instanceof Notice && e.message === INVALID);
  });
});
