// Photo and logo intake in a real engine: previews, the JPEG fallback where
// the engine cannot encode WebP, photo records, logos, and the refusal of
// damaged files. The module is served on its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { openApp } from './harness.mjs';
import { fixture, paddedPng } from './photos.mjs';
import { soundImages, damagedImages, typeOf } from '../fixtures/images/decode-cases.mjs';

const appDir = fileURLToPath(new URL('../../src/app/', import.meta.url));

const served = {
  name: 'served',
  setup(b) {
    b.onResolve({ filter: /image-meta\.js$/ }, () => ({ path: '/image-meta.js', external: true }));
  },
};

let app;
before(async () => {
  const bundle = await build({
    entryPoints: [join(appDir, 'intake.js')], bundle: true, format: 'esm', write: false, plugins: [served], logLevel: 'silent',
  });
  const extra = new Map([
    ['/intake.js', { body: bundle.outputFiles[0].text, type: 'text/javascript' }],
    ['/blank.html', { type: 'text/html', body: '<!doctype html><meta charset="utf-8"><title>t</title>' }],
    ['/fx/3mib.png', { body: paddedPng(3 * 1048576), type: 'image/png' }],
    ...['jpeg-o6.jpg', 'png-o6.png', 'webp-o6.webp', 'wide.png', ...soundImages, ...Object.keys(damagedImages)]
      .map((name) => [`/fx/${name}`, { body: fixture(name), type: typeOf(name) }]),
  ]);
  app = await openApp({ extra, path: 'blank.html' });
  // Helpers in the page: the module, fixtures as Blobs or Files, solid images of a size, a blob's decoded size.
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
        // A project part with its bytes in hand, as the project reader gives
        // it; here a view that does not start its buffer.
        await verdict((async () => {
          const part = await fx(name);
          const held = new Uint8Array(part.size + 7);
          held.set(new Uint8Array(await part.arrayBuffer()), 7);
          return m.makePhoto(part, { caption: '', date: '', marks: [] }, held.subarray(7));
        })()),
      ];
    }
    return out;
  }, [...soundImages, ...Object.keys(damagedImages)]);
  const damaged = 'Bild beschädigt oder nicht lesbar.';
  for (const name of soundImages) assert.deepEqual(result[name], ['taken', 'taken', 'taken', 'taken'], name);
  for (const [name, what] of Object.entries(damagedImages)) assert.deepEqual(result[name], [damaged, damaged, damaged, damaged], what);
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
