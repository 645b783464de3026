// Keyboard focus where its element goes away, in the real window with the X
// server's keyboard: a start-screen button that the first photos hide, and
// a tile that an opened project replaces, leave the focus on "Fotos
// hinzufügen", seen there, and Tab and Shift+Tab go on from it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.mjs';
import { eventually, pageState, idle, snap, byId } from './workflow-support.mjs';

const fixtures = new URL('../fixtures/images/', import.meta.url).pathname;

let app, dir, photo, project;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'bk-e2e-focus-'));
  photo = join(fixtures, 'png-o1.png');
  project = join(dir, 'alt.json');
  writeFileSync(project, JSON.stringify({
    format: 'BildKartothek', version: 1, project: 'Alt', location: '', date: '', author: '', logo: null,
    perPage: 4, quality: 'standard',
    photos: [{ src: `data:image/png;base64,${readFileSync(photo).toString('base64')}`, caption: '', date: '', marks: [] }],
  }));
  app = await startApp();
  await idle(app);
});
after(async () => {
  await app?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The focused element by its name, and whether it is seen: in the window and
// not covered at its middle.
const focused = () => app.exec(`const a = document.activeElement;
  const r = a.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { name: a.id || a.getAttribute('aria-label') || a.tagName.toLowerCase(),
    seen: r.width > 0 && r.bottom > 0 && r.top < innerHeight && a.contains(hit) };`);

async function tabTo(target, limit = 40) {
  for (let i = 0; i < limit && (await focused()).name !== target; i += 1) await app.pressKeys('Tab');
  assert.equal((await focused()).name, target, `Tab reaches ${target}`);
}

const tiles = (n) => eventually(`${n} tiles and the page idle`, async () => {
  const s = await pageState(app);
  return !s.busy && !s.confirm && s.tiles.length === n && s;
}, 30000);

// Each case goes on from the one before (fresh: after "Neu"): the element
// it leaves the focus on, the keys or files that follow, and the photos it
// ends with.
const cases = [
  {
    name: '"Mit Beispiel ausprobieren"', from: 'try', photos: 8,
    act: () => app.pressKeys('Return'),
  },
  {
    name: '"Eigene Fotos auswählen" and a picked photo', from: 'pick', photos: 1, fresh: true,
    // Under automation the engine answers the picker itself; the file goes to its input.
    act: async () => {
      await app.pressKeys('Return');
      await byId(app, 'photo-files').sendKeys(photo);
    },
  },
  {
    name: 'a project opened over the photo that had the focus', from: 'Foto 1 verschieben', photos: 1,
    act: async () => {
      await byId(app, 'project-file').sendKeys(project);
      // Unsaved photos: the question comes first, answered by keyboard.
      await eventually('the question', async () => (await pageState(app)).confirm);
      await app.pressKeys('Tab', 'Return');
    },
  },
];

for (const { name, from, photos, fresh, act } of cases) {
  test(`after ${name} the focus is on "Fotos hinzufügen"`, async () => {
    if (fresh) {
      await app.exec("document.getElementById('new').click()");
      await tiles(0);
    }
    await app.exec("document.getElementById('new').focus()");
    await tabTo(from);
    await act();
    await tiles(photos);
    // The busy dialog holds the focus until the task has ended.
    const after = await eventually('the focus back on the page', async () => {
      const f = await focused();
      return f.name !== 'body' && f.name !== 'busy' && f;
    });
    assert.deepEqual(after, { name: 'add', seen: true });
    await snap(app, `focus-after-${from.replace(/\W+/g, '-')}`);
    await app.pressKeys('Tab');
    assert.deepEqual(await focused(), { name: 'Foto 1 verschieben', seen: true }, 'Tab goes on to the first photo');
    await app.pressKeys('shift+Tab', 'shift+Tab');
    assert.deepEqual(await focused(), { name: 'demo', seen: true }, 'Shift+Tab goes back past it');
  });
}

test('a notice closed by keyboard leaves the focus on "Fotos hinzufügen"', async () => {
  await app.exec("document.getElementById('new').focus()");
  await tabTo('Foto 1 entfernen');
  await app.pressKeys('Return');
  await eventually('the removal notice', async () => (await pageState(app)).message === 'Foto 1 entfernt.');
  await tabTo('dismiss');
  await app.pressKeys('Return');
  await eventually('the notice closed', async () => (await pageState(app)).message === null);
  assert.deepEqual(await focused(), { name: 'add', seen: true });
  await app.pressKeys('Tab');
  assert.deepEqual(await focused(), { name: 'try', seen: true }, 'Tab goes on to the start screen');
});
