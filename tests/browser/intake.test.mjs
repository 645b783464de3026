// Photo and logo intake in a real engine: previews, the JPEG fallback where
// the engine cannot encode WebP, logos, and a whole batch with its refusals.
// The shell and the board are stubbed with recorders, so the batch's calls
// into them can be read back.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { openApp } from './harness.mjs';
import { pngChunk, pngWith } from '../fixtures/images/exif.mjs';
import { soundImages, damagedImages, typeOf } from '../fixtures/images/decode-cases.mjs';

const dir = new URL('../fixtures/images/', import.meta.url);
const fixture = (name) => readFileSync(new URL(name, dir));
const appDir = fileURLToPath(new URL('../../src/app/', import.meta.url));

const stubs = {
  name: 'stubs',
  setup(b) {
    b.onResolve({ filter: /^\.\/(shell|board)\.js$/ }, (args) => ({ path: args.path, namespace: 'stub' }));
    b.onResolve({ filter: /image-meta\.js$/ }, () => ({ path: '/image-meta.js', external: true }));
    b.onLoad({ filter: /shell/, namespace: 'stub' }, () => ({
      contents: `const log = { push: (c) => globalThis.calls.push(c) };
        export const progress = (...a) => log.push(['progress', ...a]);
        export const notify = (...a) => log.push(['notify', ...a]);`,
    }));
    b.onLoad({ filter: /board/, namespace: 'stub' }, () => ({
      contents: `const log = { push: (c) => globalThis.calls.push(c) };
        export function createTile(item) {
          if (globalThis.failTile) throw new Error('no tile');
          log.push(['createTile']);
          item.tile = document.createElement('li');
          item.url = URL.createObjectURL(item.thumb);
          return item.tile;
        }
        export const renumber = () => log.push(['renumber']);`,
    }));
  },
};

// A decodable PNG padded with an ancillary chunk to exactly `size` bytes.
function paddedPng(size) {
  const base = fixture('base.png');
  return Buffer.from(pngWith(base, [pngChunk('fiLl', new Uint8Array(size - base.length - 12))]));
}

let app;
before(async () => {
  // The module under test, with the report state and the error type beside it.
  const bundle = await build({
    stdin: { contents: "export * from './intake.js'; export { report, Notice } from './model.js';", resolveDir: appDir },
    bundle: true, format: 'esm', write: false, plugins: [stubs], logLevel: 'silent',
  });
  const extra = new Map([
    ['/intake.js', { body: bundle.outputFiles[0].text, type: 'text/javascript' }],
    ['/blank.html', {
      type: 'text/html',
      body: '<!doctype html><meta charset="utf-8"><title>t</title><ul id="photos"></ul><div id="announcement" role="status"></div>',
    }],
    ['/fx/jpeg-o6.jpg', { body: fixture('jpeg-o6.jpg'), type: 'image/jpeg' }],
    ['/fx/png-o6.png', { body: fixture('png-o6.png'), type: 'image/png' }],
    ['/fx/webp-o6.webp', { body: fixture('webp-o6.webp'), type: 'image/webp' }],
    ['/fx/wide.png', { body: fixture('wide.png'), type: 'image/png' }],
    ['/fx/1mib.png', { body: paddedPng(1048576), type: 'image/png' }],
    ['/fx/3mib.png', { body: paddedPng(3 * 1048576), type: 'image/png' }],
    ...[...soundImages, ...Object.keys(damagedImages)].map((name) => [`/fx/${name}`, { body: fixture(name), type: typeOf(name) }]),
  ]);
  app = await openApp({ extra, path: 'blank.html' });
  // Helpers in the page: the module, fixtures as Blobs or Files, solid images of a size.
  await app.page.evaluate(async () => {
    globalThis.m = await import('/intake.js');
    globalThis.fx = async (name, type, asFile) => {
      const blob = await (await fetch(`/fx/${name}`)).blob();
      return asFile ? new File([blob], name, { type: type ?? blob.type }) : new Blob([blob], { type: type ?? blob.type });
    };
    globalThis.solid = (width, height, type = 'image/png', transparent = false) => {
      const c = document.createElement('canvas');
      c.width = width;
      c.height = height;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#c00';
      ctx.fillRect(0, 0, transparent ? width / 2 : width, height);
      return new Promise((ok) => c.toBlob(ok, type));
    };
    globalThis.size = async (blob) => {
      const b = await createImageBitmap(blob);
      const r = [b.width, b.height];
      b.close();
      return r;
    };
  });
});
after(async () => { await app?.close(); });
beforeEach(async () => {
  await app.page.evaluate(() => {
    globalThis.calls = [];
    globalThis.failTile = false;
    document.getElementById('photos').replaceChildren();
    document.getElementById('announcement').textContent = '';
  });
});

test('previews: longest edge 760, never enlarged, a half rounds up; WebP where the engine has it', async () => {
  const result = await app.page.evaluate(async () => {
    const out = [];
    for (const [w, h] of [[4000, 3000], [1520, 1001], [300, 200], [5000, 1]]) {
      const photo = await m.makePhoto(await solid(w, h), null);
      out.push([...(await size(photo.thumb)), photo.thumb.type]);
    }
    return out;
  });
  assert.deepEqual(result, [[760, 570, 'image/webp'], [760, 501, 'image/webp'], [300, 200, 'image/webp'], [760, 1, 'image/webp']]);
});

test('without a WebP encoder the preview is a JPEG on white; with one, transparency stays', async () => {
  const result = await app.page.evaluate(async () => {
    const alphaAt = async (blob) => {
      const b = await createImageBitmap(blob);
      const c = document.createElement('canvas');
      c.width = b.width; c.height = b.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(b, 0, 0);
      return [...ctx.getImageData(b.width - 2, 1, 1, 1).data];
    };
    const image = await solid(100, 50, 'image/png', true);
    const webp = await m.makePhoto(image, null);
    const original = HTMLCanvasElement.prototype.toBlob;
    // An engine without a WebP encoder hands back PNG.
    HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
      return original.call(this, cb, type === 'image/webp' ? 'image/png' : type, q);
    };
    try {
      const jpeg = await m.makePhoto(image, null);
      return { webp: [webp.thumb.type, await alphaAt(webp.thumb)], jpeg: [jpeg.thumb.type, await alphaAt(jpeg.thumb)] };
    } finally {
      HTMLCanvasElement.prototype.toBlob = original;
    }
  });
  assert.deepEqual(result.webp, ['image/webp', [0, 0, 0, 0]]);
  assert.equal(result.jpeg[0], 'image/jpeg');
  assert.ok(result.jpeg[1].every((v) => v > 245), `transparent area became ${result.jpeg[1]}`);
});

test('photo records: date, caption, marks, type and snapshot', async () => {
  const result = await app.page.evaluate(async () => {
    const mark = { type: 'arrow', color: 'red', x1: 0, y1: 0, x2: 1, y2: 1 };
    const picked = await m.makePhoto(await fx('jpeg-o6.jpg', 'image/jpeg', true));
    const entry = await m.makePhoto(await fx('jpeg-o6.jpg'), { caption: 'Riss', date: '', marks: [mark] });
    const dated = await m.makePhoto(await fx('png-o6.png'), { caption: 'x', date: '2020-01-02' });
    const file = await fx('png-o6.png', 'image/jpeg', true);
    const mistyped = await m.makePhoto(file);
    const same = new Uint8Array(await mistyped.blob.arrayBuffer()).join() === new Uint8Array(await file.arrayBuffer()).join();
    const wrong = await m.makePhoto(await fx('png-o6.png', 'image/jpeg'), {}).then(() => 'made', (e) => e.message);
    return {
      picked: [picked.date, picked.caption, picked.marks, await size(picked.thumb)],
      entry: [entry.date, entry.caption, entry.marks],
      dated: [dated.date, dated.marks],
      mistyped: [mistyped.blob.type, mistyped.blob instanceof File, same, Object.keys(mistyped)],
      wrong,
    };
  });
  assert.deepEqual(result, {
    picked: ['2024-05-06', '', [], [30, 40]],
    entry: ['', 'Riss', [{ type: 'arrow', color: 'red', x1: 0, y1: 0, x2: 1, y2: 1 }]],
    dated: ['2020-01-02', []],
    mistyped: ['image/png', false, true, ['blob', 'thumb', 'date', 'caption', 'marks']],
    wrong: 'Das eingebettete Bild hat ein falsches Dateiformat.',
  });
});

test('picture: the size check runs on the upright decoded size; broken images are refused', async () => {
  const result = await app.page.evaluate(async () => {
    const { bitmap } = await m.picture(await fx('wide.png'));
    const wide = [bitmap.width, bitmap.height];
    bitmap.close();
    const header = (await fx('png-o6.png')).slice(0, 64);
    const refusal = (p) => p.then(() => 'accepted', (e) => e.message);
    return {
      wide,
      truncated: await refusal(m.picture(new Blob([header], { type: 'image/png' }))),
      gif: await refusal(m.picture(new Blob(['GIF89a'.padEnd(40, 'x')]))),
    };
  });
  assert.deepEqual(result, {
    wide: [100, 16384],
    truncated: 'Bild beschädigt oder nicht lesbar.',
    gif: 'Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.',
  });
});

test('damaged files are refused as photos, logos and project parts; sound and transparent ones are taken', async () => {
  const result = await app.page.evaluate(async (names) => {
    const out = {};
    const verdict = (p) => p.then((r) => { r?.bitmap?.close(); return 'taken'; }, (e) => e.message);
    for (const name of names) {
      out[name] = [
        await verdict(m.picture(await fx(name, undefined, true))),
        await verdict(m.parseLogo(await fx(name, undefined, true))),
        await verdict(m.makePhoto(await fx(name), { caption: '', date: '', marks: [] })),
      ];
    }
    return out;
  }, [...soundImages, ...Object.keys(damagedImages)]);
  const damaged = 'Bild beschädigt oder nicht lesbar.';
  for (const name of soundImages) assert.deepEqual(result[name], ['taken', 'taken', 'taken'], name);
  for (const [name, what] of Object.entries(damagedImages)) assert.deepEqual(result[name], [damaged, damaged, damaged], what);
});

test('a batch of damaged files beside sound ones keeps the sound ones and sums up the rest', async () => {
  const names = [...soundImages, ...Object.keys(damagedImages)];
  const r = await batch({ entries: names.map((name) => ({ kind: 'fxfile', file: name, name })) });
  const refused = Object.keys(damagedImages);
  assert.deepEqual([r.tiles, r.added, r.announcement], [soundImages.length, soundImages.length, `${soundImages.length} Fotos hinzugefügt.`]);
  assert.deepEqual(r.calls.at(-1), ['notify', `${soundImages.length} von ${names.length} übernommen. ${refused[0]}: `
    + `Bild beschädigt oder nicht lesbar. Weitere ausgelassene Dateien: ${refused.length - 1}.`, undefined, true]);
});

test('logos: picked ones become small PNGs, embedded ones stay as stored', async () => {
  const result = await app.page.evaluate(async () => {
    const picked = await m.parseLogo(new File([await solid(3000, 1000, 'image/jpeg')], 'logo.jpg'));
    const webp = await fx('webp-o6.webp');
    const embedded = await m.parseLogo(webp, true);
    const src = await m.dataURL(webp);
    const fromText = await m.parseLogo(src, true);
    const refusal = (p) => p.then(() => 'accepted', (e) => e.message);
    const decoded = atob(picked.src.split(',')[1]).length;
    return {
      none: await m.parseLogo(null, true),
      picked: [picked.blob.type, await size(picked.blob), picked.src.startsWith('data:image/png;base64,'), decoded === picked.blob.size],
      embedded: [embedded.blob === webp, embedded.src === src],
      fromText: [fromText.blob.type, fromText.src === src],
      big: await refusal(m.parseLogo(await fx('3mib.png'), true)),
      jpg: await refusal(m.parseLogo('data:image/jpg;base64,AAAA', true)),
    };
  });
  assert.deepEqual(result, {
    none: null,
    picked: ['image/png', [640, 213], true, true],
    embedded: [true, true],
    fromText: ['image/webp', true],
    big: 'Das Logo ist zu groß.',
    jpg: 'Keine gültige BildKartothek-Projektdatei.',
  });
});

test('small operations: scaling, releasing, encoding and reading failures', async () => {
  const result = await app.page.evaluate(async () => {
    const bitmap = await createImageBitmap(await solid(100, 50));
    const up = m.scaleImage(bitmap, 1920, true);
    const same = m.scaleImage(bitmap, 1920);
    const sizes = [[up.width, up.height], [same.width, same.height]];
    m.releaseCanvas(up);
    m.releaseCanvas(null);
    const empty = document.createElement('canvas');
    empty.width = 0;
    const encode = await m.toBlob(empty).then(() => 'encoded', (e) => e.message);
    const read = FileReader.prototype.readAsDataURL;
    FileReader.prototype.readAsDataURL = function () { setTimeout(() => this.onerror?.(new ProgressEvent('error'))); };
    const dataURL = await m.dataURL(new Blob(['x'])).then(() => 'read', (e) => e.message);
    FileReader.prototype.readAsDataURL = read;
    return { sizes, released: [up.width, up.height], encode, dataURL, url: await m.dataURL(new Blob(['hi'], { type: 'image/png' })) };
  });
  assert.deepEqual(result, {
    sizes: [[1920, 960], [100, 50]],
    released: [0, 0],
    encode: 'Das Bild konnte nicht verarbeitet werden.',
    dataURL: 'Die Bilddatei lässt sich nicht mehr lesen.',
    url: 'data:image/png;base64,aGk=',
  });
});

// Runs a batch in the page: `existing` fake photos of the given byte sizes are
// put in the report first; entries are made in the page by `make`.
async function batch({ existing = [], entries, resolver = false, failTile = false }) {
  return app.page.evaluate(async ({ existing, entries, resolver, failTile }) => {
    const state = m.report;
    globalThis.calls = [];
    state.photos = existing.map((n) => ({ blob: { size: n } }));
    state.dirty = false;
    globalThis.failTile = failTile;
    const files = [];
    for (const e of entries) {
      if (e.kind === 'fx') files.push(new File([await fx('jpeg-o6.jpg')], e.name));
      if (e.kind === 'bytes') files.push(new File([new Uint8Array(e.size)], e.name));
      if (e.kind === 'gif') files.push(new File(['GIF89a'.padEnd(40, 'x')], e.name, { type: 'image/gif' }));
      if (e.kind === 'fxfile') files.push(new File([await fx(e.file)], e.name));
    }
    const resolved = [];
    const resolve = resolver ? async (entry) => {
      resolved.push(entry.name);
      if (entry.name === 'notice') throw new m.Notice('Die Datei ist nicht mehr da.');
      if (entry.name === 'plain') throw new Error('lost');
      return entry;
    } : undefined;
    await m.addPhotos(files, resolve);
    return {
      calls: globalThis.calls.filter(([k]) => k !== 'createTile'),
      tiles: document.getElementById('photos').children.length,
      added: state.photos.length - existing.length,
      dirty: state.dirty,
      announcement: document.getElementById('announcement').textContent,
      resolved,
    };
  }, { existing, entries, resolver, failTile });
}

test('a batch with a GIF in the middle keeps the other two and reports the GIF', async () => {
  const r = await batch({ entries: [{ kind: 'fx', name: 'a.jpg' }, { kind: 'gif', name: 'b.gif' }, { kind: 'fx', name: 'c.jpg' }] });
  assert.deepEqual(r.calls, [
    ['progress', 'Fotos hinzufügen …', 0, 3], ['progress', 'Fotos hinzufügen …', 1, 3], ['progress', 'Fotos hinzufügen …', 2, 3],
    ['renumber'],
    ['notify', '2 von 3 übernommen. b.gif: Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.', undefined, true],
  ]);
  assert.deepEqual([r.tiles, r.added, r.dirty, r.announcement], [2, 2, true, '2 Fotos hinzugefügt.']);
});

test('at 498 photos a batch of five adds two; the rest are refused without being read', async () => {
  const entries = ['p1', 'p2', 'p3', 'p4', 'p5'].map((name) => ({ kind: 'fx', name }));
  const r = await batch({ existing: Array(498).fill(1000), entries, resolver: true });
  assert.deepEqual(r.resolved, ['p1', 'p2']);
  assert.equal(r.added, 2);
  assert.deepEqual(r.calls.at(-1), ['notify',
    '2 von 5 übernommen. p3: Höchstens 500 Fotos pro Projekt. Weitere ausgelassene Dateien: 2.', undefined, true]);
});

test('size limits per file and per project', async () => {
  const big = await batch({ entries: [{ kind: 'bytes', name: 'big.jpg', size: 40 * 1048576 }, { kind: 'bytes', name: 'tiny.jpg', size: 10 }] });
  assert.deepEqual(big.calls.at(-1), ['notify',
    '0 von 2 übernommen. big.jpg: Bild größer als 32 MiB. Weitere ausgelassene Dateien: 1.', undefined, true]);
  assert.deepEqual([big.dirty, big.announcement, big.calls.some(([k]) => k === 'renumber')], [false, '', false]);

  const nearly = 2 * 1073741824 - 1048576;
  const over = await batch({ existing: [nearly], entries: [{ kind: 'bytes', name: 'two.png', size: 2 * 1048576 }] });
  assert.equal(over.calls.at(-1)[1], '0 von 1 übernommen. two.png: Das Projekt darf bis zu 2 GiB Bilddaten enthalten.');
  const exact = await batch({ existing: [nearly], entries: [{ kind: 'fxfile', name: 'one.png', file: '1mib.png' }] });
  assert.deepEqual([exact.added, exact.announcement, exact.calls.some(([k]) => k === 'notify')], [1, 'Ein Foto hinzugefügt.', false]);

  const tiny = await batch({ entries: [{ kind: 'bytes', name: 'tiny.jpg', size: 10 }] });
  assert.equal(tiny.calls.at(-1)[1], '0 von 1 übernommen. tiny.jpg: Bild fehlt oder überschreitet 32 MiB.');
});

test('refusal texts: long names, resolver failures, a tile that cannot be made', async () => {
  const long = 'n'.repeat(100);
  const named = await batch({ entries: [{ kind: 'gif', name: long }] });
  assert.ok(named.calls.at(-1)[1].startsWith(`0 von 1 übernommen. ${'n'.repeat(60)}: Bitte`));

  const resolved = await batch({ entries: [{ kind: 'fx', name: 'notice' }, { kind: 'fx', name: 'plain' }], resolver: true });
  assert.equal(resolved.calls.at(-1)[1], '0 von 2 übernommen. notice: Die Datei ist nicht mehr da. Weitere ausgelassene Dateien: 1.');

  const noTile = await batch({ entries: [{ kind: 'fx', name: 'a.jpg' }], failTile: true });
  assert.deepEqual([noTile.added, noTile.tiles, noTile.calls.at(-1)[1]], [0, 0, '0 von 1 übernommen. a.jpg: Bild nicht lesbar.']);
});

test('an empty batch changes nothing and shows nothing', async () => {
  const r = await batch({ existing: [5000], entries: [] });
  assert.deepEqual(r, { calls: [], tiles: 0, added: 0, dirty: false, announcement: '', resolved: [] });
});
