// Files dropped on the real window from another program (a GTK drag source
// offering text/uri-list, as a file manager does), moved with the X pointer:
// the host takes local files and the page fetches them one at a time; text,
// links and the page's own drags stay the page's.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.mjs';
import { startDragSource, dragFromSource, fileUris, middleOf } from './drop-support.mjs';
import { eventually, pageState, idle, imagesDrawn, snap, byId, tileParts, dragWithMouse } from './workflow-support.mjs';
import { uprightCorners } from '../fixtures/images/corners.mjs';

const NO_IMAGE = 'Keine Bilddatei übergeben. Bitte verwenden Sie „Fotos hinzufügen“.';
const DIALOG_OPEN = 'Bilder werden nicht übernommen, solange ein Dialog geöffnet ist. Bitte schließen Sie ihn und legen Sie die Bilder dann erneut ab.';
const LATER = 'Bitte legen Sie die Bilder nach Abschluss des Vorgangs erneut ab.';
const NO_IMAGE_FILE = 'Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.';
const LONG_DROP = 24;  // 12-MP photos: a drop that takes seconds to add
const fixtures = new URL('../fixtures/images/', import.meta.url).pathname;

// The upright corners of each tile's preview, named by the nearest fixture colour.
const previewCorners = (app) => app.executeAsync(`const done = arguments[0];
  (async () => {
    const names = { red: [255, 0, 0], lime: [0, 255, 0], blue: [0, 0, 255], white: [255, 255, 255] };
    const out = [];
    for (const img of document.querySelectorAll('#photos > .tile .preview img')) {
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const at = (x, y) => {
        const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
        return Object.entries(names).sort(([, p], [, q]) =>
          Math.hypot(p[0] - r, p[1] - g, p[2] - b) - Math.hypot(q[0] - r, q[1] - g, q[2] - b))[0][0];
      };
      const [w, h, m] = [canvas.width, canvas.height, 3];
      out.push({ size: w + 'x' + h, corners: [at(m, m), at(w - 1 - m, m), at(m, h - 1 - m), at(w - 1 - m, h - 1 - m)] });
      canvas.width = canvas.height = 0;
    }
    return out;
  })().then(done, (e) => done(String(e)));`);

describe('files dropped from another program', () => {
  let app, dir;

  // Drops with the real pointer from a drag source offering these items.
  async function dropOn(target, mode, items) {
    const source = await startDragSource(app, mode, items);
    try {
      await dragFromSource(app, source, target);
    } finally {
      await source.close();
    }
  }
  const board = () => middleOf(app, 'workspace');

  // "Neu", and the question answered, so that each case starts empty.
  async function startOver() {
    await byId(app, 'dismiss').click().catch(() => {});
    await byId(app, 'new').click();
    if ((await pageState(app)).confirm) await byId(app, 'replace').click();
    await eventually('an empty board', async () => (await pageState(app)).tiles.length === 0 && !(await pageState(app)).confirm);
  }

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'bk-e2e-drop-'));
    // Named so that their order is neither alphabetical nor by type.
    copyFileSync(join(fixtures, 'jpeg-o6.jpg'), join(dir, 'c-treppe.jpg'));
    copyFileSync(join(fixtures, 'png-o3.png'), join(dir, 'a-flur.png'));
    copyFileSync(join(fixtures, 'webp-o8.webp'), join(dir, 'b-hof.webp'));
    const exif = (file, ...args) => execFileSync('exiftool', ['-q', '-overwrite_original', ...args, join(dir, file)]);
    exif('a-flur.png', '-DateTimeOriginal=');
    exif('b-hof.webp', '-DateTimeOriginal=2023:11:02 08:30:00');
    writeFileSync(join(dir, 'notiz.txt'), 'Kein Bild: nur eine Zeile Text, die länger ist als jede Bildsignatur.\n');
    mkdirSync(join(dir, 'Ordner'));
    // One byte over the photo limit, and a photo its owner may not read.
    writeFileSync(join(dir, 'gross.jpg'), '');
    truncateSync(join(dir, 'gross.jpg'), 33_554_433);
    copyFileSync(join(fixtures, 'jpeg-o1.jpg'), join(dir, 'gesperrt.jpg'));
    chmodSync(join(dir, 'gesperrt.jpg'), 0o000);
    // 12-MP photos, each with its own capture date in drop order; named
    // backwards so that no sort by name gives that order.
    execFileSync('convert', ['-size', '4000x3000', 'gradient:#1e3a5f-#9fb8c8', '-quality', '92', join(dir, 'gross-12mp.jpg')]);
    const dates = [];
    for (let i = 0; i < LONG_DROP; i += 1) {
      const file = join(dir, `serie-${String(LONG_DROP - i).padStart(2, '0')}.jpg`);
      copyFileSync(join(dir, 'gross-12mp.jpg'), file);
      dates.push('-DateTimeOriginal=2024:03:' + String(i + 1).padStart(2, '0') + ' 09:00:00', file, '-execute');
    }
    execFileSync('exiftool', ['-q', '-overwrite_original', ...dates]);
    app = await startApp({ ownFileModes: true });
    await idle(app);
  });
  after(async () => {
    await app?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('three images become photos in the order given, upright, with their dates', async () => {
    await dropOn(await board(), 'uris', fileUris(['c-treppe.jpg', 'a-flur.png', 'b-hof.webp'].map((f) => join(dir, f))));
    const state = await eventually('three tiles with their previews', async () => {
      const s = await pageState(app);
      if (s.busy || s.tiles.length !== 3) return null;
      await imagesDrawn(app);
      return pageState(app);
    });
    assert.deepEqual(state.tiles.map((t) => [t.number, t.taken, t.upright]), [
      ['01', '06.05.2024', 'portrait'], ['02', 'Kein Datum', 'landscape'], ['03', '02.11.2023', 'portrait']]);
    assert.equal(state.announcement, '3 Fotos hinzugefügt.');
    assert.equal(state.message, null, 'no refusal');
    assert.deepEqual(await previewCorners(app), [
      { size: '30x40', corners: uprightCorners[6] }, { size: '40x30', corners: uprightCorners[3] },
      { size: '30x40', corners: uprightCorners[8] }]);
    await snap(app, 'drop-three-images');
  });

  test('a file that is no image and a folder are refused in the summary; the image is taken', async () => {
    await startOver();
    await dropOn(await board(), 'uris', fileUris([join(dir, 'notiz.txt'), join(dir, 'a-flur.png'), join(dir, 'Ordner')]));
    const state = await eventually('the summary', async () => {
      const s = await pageState(app);
      return !s.busy && s.message ? s : null;
    });
    assert.equal(state.tiles.length, 1);
    assert.equal(state.message, '1 von 3 übernommen. notiz.txt: Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.'
      + ' Weitere ausgelassene Dateien: 1.');
    await snap(app, 'drop-refused');
  });

  test('a second drop while the first is being added loses nothing of the first, and its refusal stays', async () => {
    await startOver();
    const series = Array.from({ length: LONG_DROP }, (_, i) => join(dir, `serie-${String(LONG_DROP - i).padStart(2, '0')}.jpg`));
    await dropOn(await board(), 'uris', fileUris([...series, join(dir, 'notiz.txt')]));
    await eventually('the first photos of the long drop', async () => {
      const s = await pageState(app);
      return s.busy && s.tiles.length > 0;
    });
    await dropOn(await board(), 'uris', fileUris([join(dir, 'b-hof.webp')]));
    // Refused at once, while the first drop is still being added.
    const during = await eventually('the refusal of the second drop', async () => {
      const s = await pageState(app);
      return s.message === LATER ? s : null;
    });
    assert.equal(during.busy, true);
    assert.ok(during.tiles.length < LONG_DROP, `${during.tiles.length} photos added before the second drop`);
    await app.screenshot('drop-during-drop');  // the page still changing: no settled grab
    const state = await idle(app);
    assert.deepEqual(state.tiles.map((t) => t.taken),
      Array.from({ length: LONG_DROP }, (_, i) => `${String(i + 1).padStart(2, '0')}.03.2024`));
    assert.equal(state.message, `${LONG_DROP} von ${LONG_DROP + 1} übernommen. notiz.txt: ${NO_IMAGE_FILE} ${LATER}`);
    await snap(app, 'drop-after-drop');

    // Dropped again once the first is done, the photo is taken.
    await dropOn(await board(), 'uris', fileUris([join(dir, 'b-hof.webp')]));
    const again = await eventually('the photo dropped again', async () => {
      const s = await pageState(app);
      return !s.busy && s.tiles.length === LONG_DROP + 1 ? s : null;
    });
    assert.equal(again.tiles.at(-1).taken, '02.11.2023');
  });

  test('a file too large, one that cannot be read and a folder get the texts a picked file gets', async () => {
    await startOver();
    const files = ['a-flur.png', 'gross.jpg', 'gesperrt.jpg', 'Ordner', 'b-hof.webp'].map((f) => join(dir, f));
    await dropOn(await board(), 'uris', fileUris(files));
    const dropped = await eventually('the summary', async () => {
      const s = await pageState(app);
      return !s.busy && s.message ? s : null;
    });
    assert.deepEqual(dropped.tiles.map((t) => t.taken), ['Kein Datum', '02.11.2023']);
    assert.equal(dropped.message, '2 von 5 übernommen. gross.jpg: Bild größer als 32 MiB. Weitere ausgelassene Dateien: 2.');
    await snap(app, 'drop-texts');

    // Each refused file alone, dropped and picked. A folder cannot be picked.
    const cases = [
      ['gross.jpg', 'Bild größer als 32 MiB.'],
      ['gesperrt.jpg', 'Bild nicht lesbar.'],
      ['Ordner', NO_IMAGE_FILE, false],
    ];
    for (const [name, reason, pickable = true] of cases) {
      await startOver();
      await dropOn(await board(), 'uris', fileUris([join(dir, name)]));
      const summary = await eventually(`the summary for ${name} dropped`, async () => {
        const s = await pageState(app);
        return !s.busy && s.message ? s.message : null;
      });
      assert.equal(summary, `0 von 1 übernommen. ${name}: ${reason}`);
      if (!pickable) continue;
      await startOver();
      await byId(app, 'photo-files').sendKeys(join(dir, name));
      assert.equal(await eventually(`the summary for ${name} picked`, async () => {
        const s = await pageState(app);
        return !s.busy && s.message ? s.message : null;
      }), summary);
    }
  });

  test('a photo dropped with a web link is taken; the link counts among the skipped', async () => {
    await startOver();
    await dropOn(await board(), 'uris', [...fileUris([join(dir, 'a-flur.png')]), 'https://example.org/fotos/bild.jpg']);
    const state = await eventually('the summary', async () => {
      const s = await pageState(app);
      return !s.busy && s.message ? s : null;
    });
    assert.deepEqual(state.tiles.map((t) => t.taken), ['Kein Datum']);
    assert.equal(state.message, '1 von 2 übernommen. bild.jpg: Keine Datei auf diesem Computer.');
    await snap(app, 'drop-photo-and-link');
  });

  test('a drop while the mark editor is open is refused with its message and not taken later', async () => {
    await startOver();
    await dropOn(await board(), 'uris', fileUris([join(dir, 'a-flur.png')]));
    await eventually('one tile', async () => (await pageState(app)).tiles.length === 1);
    await (await tileParts(app, 0)).edit.click();
    await eventually('the editor', async () => (await pageState(app)).editor);
    await dropOn(await middleOf(app, 'drawing'), 'uris', fileUris([join(dir, 'b-hof.webp')]));
    const state = await eventually('the refusal', async () => {
      const s = await pageState(app);
      return s.message ? s : null;
    });
    assert.equal(state.message, DIALOG_OPEN);
    assert.equal(state.editor, true);
    await snap(app, 'drop-while-editing');
    await byId(app, 'cancel-editor').click();
    const after = await idle(app);
    assert.equal(after.tiles.length, 1);
    assert.equal(after.message, DIALOG_OPEN);
    await snap(app, 'drop-after-editing');
  });

  test('a web link and plain text still reach the page\'s own drop handling', async () => {
    await startOver();
    await app.exec(`window.__drops = [];
      addEventListener('drop', (e) => __drops.push([...e.dataTransfer.types].join(',')), true);`);
    await dropOn(await board(), 'uris', ['https://example.org/bild.jpg']);
    assert.equal(await eventually('the page\'s message', async () => (await pageState(app)).message), NO_IMAGE);
    await byId(app, 'dismiss').click();
    await dropOn(await board(), 'text', ['Ein Satz, kein Bild.']);
    const drops = await eventually('two drops seen by the page', async () => {
      const seen = await app.exec('return window.__drops');
      return seen.length === 2 ? seen : null;
    });
    assert.ok(drops[0].split(',').includes('text/uri-list'), drops[0]);
    assert.ok(drops[1].split(',').includes('text/plain'), drops[1]);
    const state = await pageState(app);
    assert.equal(state.tiles.length, 0);
    assert.equal(state.message, null);
  });

  test('the page\'s own drag naming a local file stays the page\'s: no file is handed out', async () => {
    await startOver();
    await dropOn(await board(), 'uris', fileUris([join(dir, 'a-flur.png'), join(dir, 'b-hof.webp')]));
    await eventually('two tiles', async () => (await pageState(app)).tiles.length === 2);
    // A page that writes a file URI into its own drag and lets it be copied,
    // as a hostile page would to have the host read that file for it.
    await app.exec(`const uri = arguments[0];
      addEventListener('dragstart', (e) => {
        e.dataTransfer.setData('text/uri-list', uri);
        e.dataTransfer.effectAllowed = 'copyMove';
      });`, fileUris([join(dir, 'c-treppe.jpg')])[0]);
    const [first, second] = [await tileParts(app, 0), await tileParts(app, 1)];
    await dragWithMouse(app, first.preview, second.preview);
    // The page's own handling: a file drag that brought no file.
    assert.equal(await eventually('the page\'s message', async () => (await pageState(app)).message), NO_IMAGE);
    const state = await idle(app);
    assert.deepEqual(state.tiles.map((t) => t.taken), ['Kein Datum', '02.11.2023']);
  });
});
