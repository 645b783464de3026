// One report from first start to reopened project, in the real window as a
// user makes it: a remembered header, photos from the picker, captions, a
// move, marks drawn with the pointer, the PDF and the project written
// through the real save dialog, the close guard, and the project opened in
// a new run giving the same PDF and the same project file again.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { startApp, outputDir } from './harness.mjs';
import {
  makePhotos, eventually, pageState, idle, imagesDrawn, snap, byId, tileParts, choose, dragOnCanvas, dragWithMouse, saveThroughDialog,
  readProjectFile, readPdf, colourBox, imageAt, RED, YELLOW,
} from './workflow-support.mjs';

const HEADER = { project: 'Wohnhaus Bergstraße 12', location: 'Köln · Hinterhof', author: 'Jana Müller' };
// Picked in this order: the JPEG (stored sideways), the PNG, the WebP.
const CAPTIONS = ['Riss über dem Fenstersturz, Nordseite.', 'Flur: Übergang Fliese zu Parkett.', 'Treppe, 3. Stufe: Kante gebrochen.'];
// Alt+→ on photo 1, then photo 3 dragged onto photo 1: the captions' order on the pages.
const ORDER = [2, 1, 0];
const PDF_TITLE = 'PDF-Protokoll speichern';
const PROJECT_TITLE = 'BildKartothek-Projekt speichern';

describe('a photo report from the first start to the reopened project', () => {
  const out = join(outputDir, 'workflow');
  let home, work, photos, app;
  let remembered;   // the header as the first run left it
  let drawn;        // the marks as dragged, in fractions of the photo

  // A run left over by a failed step is ended first, so that no two share the profile.
  async function launch() {
    await app?.close();
    app = await startApp({ home });
  }

  before(() => {
    rmSync(out, { recursive: true, force: true });
    mkdirSync(out, { recursive: true });
    home = mkdtempSync(join(tmpdir(), 'bk-workflow-home-'));
    work = mkdtempSync(join(tmpdir(), 'bk-workflow-photos-'));
    photos = makePhotos(work);
  });
  after(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  test('a first run takes the header and logo; closing over the typed input asks first', async () => {
    await launch();
    await idle(app);
    for (const [id, text] of Object.entries(HEADER)) await byId(app, id).sendKeys(text);
    await byId(app, 'logo-file').sendKeys(photos.logo);
    remembered = await eventually('the logo in the panel', async () => {
      const s = await pageState(app);
      return !s.busy && s.logo ? s : null;
    });
    const { date, ...texts } = remembered.header;
    assert.deepEqual(texts, HEADER);
    assert.match(date, /^\d{4}-\d{2}-\d{2}$/, 'today, as the start put it');
    await snap(app, '01-header');

    await app.requestClose();
    const asked = await eventually('the close question', async () => (await pageState(app)).confirm);
    assert.deepEqual(asked, { heading: 'BildKartothek schließen?', ok: 'Schließen' });
    await snap(app, '02-close-question');
    await byId(app, 'cancel').click();
    // A round trip through the host comes after a destroy that a wrong answer would have sent.
    assert.equal((await app.invoke('save_abort')).ok, true);
    assert.ok(await app.waitForWindow('BildKartothek', 1000), '"Abbrechen" keeps the window');
    assert.deepEqual((await pageState(app)).header, remembered.header, 'and everything in it');

    await app.requestClose();
    await eventually('the close question again', async () => (await pageState(app)).confirm);
    // The window goes while the driver still waits for the click's answer: its error says nothing.
    const close = await byId(app, 'replace');
    await close.click().catch(() => {});
    assert.ok(await app.exited(), '"Schließen" ends the program');
    await app.close();
    app = null;
  });

  test('the next start shows the remembered header and logo', async () => {
    await launch();
    const state = await eventually('the restored header', async () => {
      const s = await pageState(app);
      return !s.busy && s.header.project ? s : null;
    });
    assert.deepEqual(state.header, remembered.header);
    assert.equal(state.logo, remembered.logo);
    assert.deepEqual([state.count, state.sheets, state.pdfEnabled, state.message], ['0', 'A4', false, null]);
    await snap(app, '03-restored');
  });

  test('photos from the picker come in upright, dated and in the order picked', async () => {
    await byId(app, 'photo-files').sendKeys([photos.jpeg, photos.png, photos.webp].join('\n'));
    const state = await eventually('three tiles with their previews', async () => {
      const s = await pageState(app);
      return !s.busy && s.tiles.length === 3 && s.tiles.every((t) => t.upright) ? s : null;
    }, 30000);
    assert.deepEqual(state.tiles.map(({ number, taken, upright }) => ({ number, taken, upright })), [
      { number: '01', taken: '06.05.2024', upright: 'portrait' },   // orientation 6: stored landscape
      { number: '02', taken: 'Kein Datum', upright: 'landscape' },
      { number: '03', taken: 'Kein Datum', upright: 'landscape' },
    ]);
    assert.deepEqual([state.count, state.sheets, state.pdfEnabled, state.message, state.announcement],
      ['3', 'A4 · 1 Seite', true, null, '3 Fotos hinzugefügt.']);
    await snap(app, '04-photos');
  });

  test('captions, moves by Alt+→ and by drag, and marks drawn with the pointer', async () => {
    for (const [i, text] of CAPTIONS.entries()) await (await tileParts(app, i)).caption.sendKeys(text);
    // Alt+← inside a caption moves the text cursor, not the photo.
    await (await tileParts(app, 1)).caption.sendKeys(Key.chord(Key.ALT, Key.ARROW_LEFT));
    assert.deepEqual((await pageState(app)).tiles.map((t) => t.caption), CAPTIONS);

    await (await tileParts(app, 0)).preview.sendKeys(Key.chord(Key.ALT, Key.ARROW_RIGHT));
    let state = await pageState(app);
    assert.deepEqual(state.tiles.map((t) => t.caption), [CAPTIONS[1], CAPTIONS[0], CAPTIONS[2]]);
    assert.equal(state.announcement, 'Foto von Position 1 nach 2 verschoben.');
    assert.equal(await app.exec('return document.activeElement === document.querySelectorAll(".preview")[1]'), true,
      'the focus stays on the moved photo');

    // Photo 3 dropped onto photo 1 takes its place.
    await dragWithMouse(app, (await tileParts(app, 2)).preview, (await tileParts(app, 0)).tile);
    state = await eventually('the dragged photo in its new place', async () => {
      const s = await pageState(app);
      return s.announcement === 'Foto von Position 3 nach 1 verschoben.' ? s : null;
    });
    assert.deepEqual(state.tiles.map((t) => [t.number, t.caption]), ORDER.map((c, i) => [`0${i + 1}`, CAPTIONS[c]]));
    await snap(app, '05-ordered');

    // The sideways JPEG, now photo 3: a red arrow and a yellow rectangle.
    await (await tileParts(app, 2)).edit.click();
    await eventually('the mark editor', async () => {
      const s = await pageState(app);
      return s.editor && !s.busy;
    });
    assert.equal(await app.exec('return [document.getElementById("heading-editor").textContent, '
      + 'document.getElementById("drawing").width, document.getElementById("drawing").height].join(" ")'),
    'Foto 3 markieren 1440 1920', 'upright, longer edge 1920');
    const arrow = await dragOnCanvas(app, [0.2, 0.25], [0.55, 0.5]);
    await choose(app, 'shape', 'rect');
    await choose(app, 'color', 'yellow');
    const rect = await dragOnCanvas(app, [0.3, 0.6], [0.8, 0.85]);
    await dragOnCanvas(app, [0.5, 0.5], [0.5, 0.5]);   // a click: no mark
    assert.equal(await app.exec('return document.getElementById("mark-count").textContent'), '2 Markierungen');
    drawn = [{ type: 'arrow', color: 'red', ...arrow }, { type: 'rect', color: 'yellow', ...rect }];
    await snap(app, '06-editor');
    await byId(app, 'apply').click();
    state = await idle(app);
    assert.deepEqual(state.tiles.map((t) => t.marked), [false, false, true]);
    await snap(app, '07-marked');
  });

  test('the PDF and the project go through the save dialog; then the window closes at once', async () => {
    const pdf = join(out, 'bericht-1.pdf');
    assert.equal(await saveThroughDialog(app, 'pdf', PDF_TITLE, pdf, '08-save-dialog'), 'Datei gespeichert.');
    await snap(app, '09-pdf-saved');
    const report = readPdf(pdf, join(out, 'images-1'));
    assert.equal(report.pages, 1);
    const text = report.text.replace(/\s+/g, ' ');
    for (const expected of [...Object.values(HEADER), ...CAPTIONS, 'Seite 1 von 1']) {
      assert.ok(text.includes(expected), `the PDF shows ${expected}`);
    }
    const at = ORDER.map((c) => text.indexOf(CAPTIONS[c]));
    assert.deepEqual([...at].sort((a, b) => a - b), at, 'the captions in page order');
    // The logo, then the photos in page order; the marks sit where they were drawn.
    assert.equal(report.images.length, 4);
    const [, first, second, marked] = report.images;
    assert.deepEqual(report.images.map((f) => imageAt(f, 0, 0)).map(({ w, h }) => `${w}x${h}`),
      ['120x64', '1000x750', '1200x900', '1200x1600'], 'the logo, then the photos upright, none above 1600 px');
    // Turned clockwise as orientation 6 says: the stored top-left block is now top right.
    assert.ok(imageAt(marked, 0.02, 0.02).light > 0.5 && imageAt(marked, 0.98, 0.02).light < 0.2);
    for (const plain of [first, second]) {
      assert.deepEqual([colourBox(plain, RED).count, colourBox(plain, YELLOW).count], [0, 0], 'no marks');
    }
    for (const [mark, colour] of [[drawn[0], RED], [drawn[1], YELLOW]]) {
      const found = colourBox(marked, colour);
      assert.ok(found.count > 200, `${mark.type} in ${colour}`);
      for (const k of ['x1', 'y1', 'x2', 'y2']) {
        assert.ok(Math.abs(found[k] - mark[k]) < 0.03, `${mark.type} ${k}: ${found[k]} near ${mark[k]}`);
      }
    }

    const project = join(out, 'projekt-1.bildkartothek');
    assert.equal(await saveThroughDialog(app, 'save', PROJECT_TITLE, project), 'Datei gespeichert.');
    const file = readProjectFile(project);
    assert.deepEqual([file.head, file.end], ['BildKartothek/2\n', '\nBildKartothek.\n']);
    const { photos: entries, ...rest } = file.manifest;
    assert.deepEqual({ ...rest, logo: rest.logo?.type }, {
      format: 'BildKartothek', version: 2, ...remembered.header, logo: 'image/png', perPage: 4, quality: 'standard',
    });
    assert.deepEqual(entries.map((e) => [e.type, e.caption, e.date]), [
      ['image/webp', CAPTIONS[2], ''], ['image/png', CAPTIONS[1], ''], ['image/jpeg', CAPTIONS[0], '2024-05-06'],
    ]);
    // Each photo exactly as it came from the camera, capture data included.
    [photos.webp, photos.png, photos.jpeg].forEach((source, i) => {
      assert.ok(file.photos[i].equals(readFileSync(source)), `photo ${i + 1} unchanged`);
    });
    assert.deepEqual([entries[0].marks, entries[1].marks], [[], []]);
    assert.deepEqual(entries[2].marks.map((m) => Object.keys(m).join()), ['type,color,x1,y1,x2,y2', 'type,color,x1,y1,x2,y2']);
    entries[2].marks.forEach((m, i) => {
      assert.deepEqual([m.type, m.color], [drawn[i].type, drawn[i].color]);
      for (const k of ['x1', 'y1', 'x2', 'y2']) {
        assert.ok(Math.abs(m[k] - drawn[i][k]) <= drawn[i].pixel, `${m.type} ${k}: ${m[k]} near ${drawn[i][k]}`);
      }
    });
    await snap(app, '10-project-saved');
    assert.deepEqual(readdirSync(out).sort(), ['bericht-1.pdf', 'images-1', 'projekt-1.bildkartothek'],
      'no temporary file is left beside the targets');

    // Nothing unsaved now: no question.
    await app.requestClose();
    assert.ok(await app.exited(), 'the program ended without asking');
    await app.close();
    app = null;
  });

  test('the project opened in a new run gives the same PDF and the same project file', async () => {
    await launch();
    await eventually('the restored header', async () => {
      const s = await pageState(app);
      return !s.busy && s.header.project ? s : null;
    });
    await byId(app, 'project-file').sendKeys(join(out, 'projekt-1.bildkartothek'));
    const state = await eventually('the opened project', async () => {
      const s = await pageState(app);
      if (s.confirm) return s;
      if (s.busy || s.tiles.length !== 3 || !s.tiles.every((t) => t.upright)) return null;
      await imagesDrawn(app);
      return pageState(app);
    }, 30000);
    assert.equal(state.confirm, null, 'a restored header is nothing unsaved: no "Projekt ersetzen?"');
    assert.deepEqual(state.header, remembered.header);
    assert.equal(state.logo?.startsWith('data:image/png;base64,'), true);
    assert.deepEqual(state.tiles.map(({ caption, taken, upright, marked }) => [caption, taken, upright, marked]), [
      [CAPTIONS[2], 'Kein Datum', 'landscape', false],
      [CAPTIONS[1], 'Kein Datum', 'landscape', false],
      [CAPTIONS[0], '06.05.2024', 'portrait', true],
    ]);
    assert.equal(state.message, null);
    await snap(app, '11-reopened');

    const pdf = join(out, 'bericht-2.pdf');
    assert.equal(await saveThroughDialog(app, 'pdf', PDF_TITLE, pdf), 'Datei gespeichert.');
    assert.ok(readFileSync(pdf).equals(readFileSync(join(out, 'bericht-1.pdf'))), 'the same PDF, byte for byte');
    const project = join(out, 'projekt-2.bildkartothek');
    assert.equal(await saveThroughDialog(app, 'save', PROJECT_TITLE, project), 'Datei gespeichert.');
    assert.ok(readFileSync(project).equals(readFileSync(join(out, 'projekt-1.bildkartothek'))),
      'the same project file, byte for byte');
    await snap(app, '12-saved-again');

    await app.requestClose();
    assert.ok(await app.exited(), 'the program ended without asking');
  });
});
