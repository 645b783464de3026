// Damaged photos in the real window (WebKitGTK, whose decoder hands back a
// blank bitmap for them): a batch of damaged files beside sound ones keeps
// only the sound ones and sums up the rest, a damaged logo is refused, and a
// project file with a damaged photo does not open.
//
// The files reach the pickers' inputs through WebDriver: under automation the
// engine answers the file dialog itself, so no chooser can be shown here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from './harness.mjs';
import { eventually, pageState, idle, snap, byId } from './workflow-support.mjs';
import { soundImages, damagedImages, typeOf } from '../fixtures/images/decode-cases.mjs';

const DAMAGED = 'Bild beschädigt oder nicht lesbar.';
const fixtures = fileURLToPath(new URL('../fixtures/images/', import.meta.url));

let app, work;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'bk-intake-'));
  app = await startApp();
  await idle(app);
});
after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

// A copy of a fixture in the work folder, as a user's file.
const copy = (name, as = name) => {
  const path = join(work, as);
  copyFileSync(join(fixtures, name), path);
  return path;
};

const settled = (what) => eventually(what, async () => {
  const s = await pageState(app);
  return !s.busy && s.message ? s : null;
}, 30000);

test('a batch of damaged files beside sound ones keeps the sound ones and sums up the rest', async () => {
  // Sound first, then damaged, in the order picked.
  const names = [...soundImages, ...Object.keys(damagedImages)];
  await byId(app, 'photo-files').sendKeys(names.map((name) => copy(name)).join('\n'));
  const state = await settled('the batch summary');
  const refused = Object.keys(damagedImages);
  assert.equal(state.message, `${soundImages.length} von ${names.length} übernommen. ${refused[0]}: ${DAMAGED}`
    + ` Weitere ausgelassene Dateien: ${refused.length - 1}.`);
  assert.equal(state.tiles.length, soundImages.length);
  assert.equal(state.announcement, `${soundImages.length} Fotos hinzugefügt.`);
  await snap(app, 'intake-damaged-summary');
  // Each damaged file alone gives its own reason.
  for (const name of refused.slice(1)) {
    await byId(app, 'photo-files').sendKeys(copy(name, `einzeln-${name}`));
    const alone = await eventually(`the refusal of ${name}`, async () => {
      const s = await pageState(app);
      return !s.busy && s.message?.includes(`einzeln-${name}`) ? s : null;
    }, 30000);
    assert.equal(alone.message, `0 von 1 übernommen. einzeln-${name}: ${DAMAGED}`, damagedImages[name]);
  }
  assert.equal((await pageState(app)).tiles.length, soundImages.length);
  await snap(app, 'intake-damaged-alone');
});

test('a damaged logo is refused and the panel keeps its logo button', async () => {
  await byId(app, 'logo-file').sendKeys(copy('damaged-half.webp', 'logo.webp'));
  const state = await settled('the logo refusal');
  assert.equal(state.message, DAMAGED);
  assert.equal(state.logo, null);
  assert.equal(await app.exec("return document.getElementById('choose-logo').hidden"), false);
});

// A project file of the current format holding the given photos (fixture names).
function projectFile(path, names) {
  const parts = names.map((name) => readFileSync(join(fixtures, name)));
  const manifest = Buffer.from(JSON.stringify({
    format: 'BildKartothek', version: 2, project: 'Schadensfall', location: '', date: '2024-05-06', author: '', logo: null,
    perPage: 4, quality: 'standard',
    photos: names.map((name, i) => ({ type: typeOf(name), size: parts[i].length, caption: name, date: '', marks: [] })),
  }));
  const head = Buffer.alloc(20);
  head.write('BildKartothek/2\n', 'latin1');
  head.writeUInt32LE(manifest.length, 16);
  writeFileSync(path, Buffer.concat([head, manifest, ...parts, Buffer.from('\nBildKartothek.\n', 'latin1')]));
  return path;
}

test('a project file with a damaged photo does not open and leaves the board as it was', async () => {
  const before = await pageState(app);
  await byId(app, 'project-file').sendKeys(projectFile(join(work, 'schaden.bildkartothek'), ['base.jpg', 'damaged-scan.jpg']));
  // The board holds unsaved photos: the replacement is asked first.
  await eventually('the replace question', async () => (await pageState(app)).confirm);
  await byId(app, 'replace').click();
  const state = await settled('the opening failure');
  assert.equal(state.message, DAMAGED);
  assert.deepEqual([state.header, state.tiles], [before.header, before.tiles]);

  // The same project with sound photos only opens.
  await byId(app, 'project-file').sendKeys(projectFile(join(work, 'heil.bildkartothek'), ['base.jpg', 'clear.png']));
  await eventually('the replace question', async () => (await pageState(app)).confirm);
  await byId(app, 'replace').click();
  const opened = await eventually('the opened project', async () => {
    const s = await pageState(app);
    return !s.busy && s.tiles.length === 2 ? s : null;
  }, 30000);
  assert.deepEqual(opened.tiles.map((t) => t.caption), ['base.jpg', 'clear.png']);
  assert.equal(opened.header.project, 'Schadensfall');
});
