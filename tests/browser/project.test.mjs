// "Speichern", "PDF erstellen", opening a project and "Neu" in headless
// chromium: the downloads and their names, the host channel through a fake
// host, a saved project that opens again unchanged, and the new project.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { withApp } from './harness.mjs';
import { openSource } from './source-page.mjs';
import { addPhotos, dirty, focused, hidden, idle } from './photos.mjs';

const BAD_HEADER = 'Bitte prüfen Sie die Projektdaten und das Datum.';

// Small real images, made by a tool no one here wrote.
const work = mkdtempSync(join(tmpdir(), 'bk-project-'));
const make = (name, ...args) => {
  const path = join(work, name);
  execFileSync('convert', [...args, path]);
  return { name, path, bytes: readFileSync(path) };
};
const images = [
  make('erste.jpg', '-size', '96x64', 'gradient:red-blue'),
  make('zweite.png', '-size', '40x90', 'xc:#3a7'),
  make('dritte.webp', '-seed', '3', '-size', '70x50', 'plasma:fractal'),
];
const logoFile = make('logo.png', '-size', '120x64', 'xc:#1F3A5F');
after(() => rmSync(work, { recursive: true, force: true }));

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

async function fillReport(page) {
  await page.fill('#project', 'Haus 3/4');
  await page.fill('#location', 'Bergstraße 7');
  await page.fill('#author', 'Ä. Muster');
  await page.fill('#date', '2026-12-14');
  await page.setInputFiles('#logo-file', logoFile.path);
  await idle(page);
  await page.setInputFiles('#photo-files', images.map((i) => i.path));
  await idle(page);
  await page.evaluate(() => {
    const { photos } = window.__app.model.report;
    photos[0].caption = 'Riss im Putz\nlinks';
    photos[0].marks = [{ type: 'arrow', color: 'red', x1: 0.1, y1: 0.2, x2: 1 / 3, y2: 1 }];
    photos[2].caption = 'Fenster 😀';
    photos[2].marks = [{ type: 'ellipse', color: 'yellow', x1: 0, y1: 0, x2: 5e-7, y2: 0.5 }];
    document.querySelector('input[name="perPage"][value="2"]').click();
    document.getElementById('quality').value = 'high';
  });
}

// What a person would compare: header, options, logo and photo bytes,
// order, captions, dates and marks.
const snapshot = (page) => page.evaluate(async () => {
  const { report } = window.__app.model;
  const bytes = async (blob) => Array.from(new Uint8Array(await blob.arrayBuffer()));
  return {
    header: ['project', 'location', 'date', 'author'].map((id) => document.getElementById(id).value),
    perPage: document.querySelector('input[name="perPage"]:checked').value,
    quality: document.getElementById('quality').value,
    logo: report.logo && { type: report.logo.blob.type, bytes: await bytes(report.logo.blob) },
    photos: await Promise.all(report.photos.map(async (p) => ({
      type: p.blob.type, bytes: await bytes(p.blob), caption: p.caption, date: p.date, marks: p.marks,
    }))),
  };
});

describe('downloads without the host', { timeout: 180000 }, () => {
  let app;
  let page;
  before(async () => {
    app = await openSource();
    page = app.page;
    await fillReport(page);
  });
  after(() => app.close());

  test('"Speichern" downloads the project, clears unsaved changes, and the file opens again unchanged', async () => {
    const before = await snapshot(page);
    assert.equal(before.photos.length, 3);
    assert.deepEqual(before.photos.map((p) => p.bytes.length), images.map((i) => i.bytes.length));
    await page.evaluate(() => { window.__app.model.report.dirty = true; });
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    await idle(page);
    assert.equal(download.suggestedFilename(), 'BildKartothek-Haus 3_4.bildkartothek');
    assert.equal(await text(page, 'message'), 'Download gestartet.');
    assert.equal(await page.evaluate(() => window.__app.model.report.dirty), false);
    const saved = join(work, 'roundtrip.bildkartothek');
    await download.saveAs(saved);
    const bytes = readFileSync(saved);
    assert.equal(bytes.subarray(0, 16).toString('latin1'), 'BildKartothek/2\n');
    assert.equal(bytes.subarray(-16).toString('latin1'), '\nBildKartothek.\n');

    // Replace the open project, then open the file: everything comes back.
    await page.click('#new');
    assert.equal(await page.evaluate(() => window.__app.model.report.photos.length), 0);
    await page.setInputFiles('#project-file', saved);
    await idle(page);
    assert.equal(await page.evaluate(() => document.getElementById('notification').hidden), true);
    // The opened project no longer needs its file.
    rmSync(saved);
    assert.deepEqual(await snapshot(page), before);
    assert.equal(await page.evaluate(() => window.__app.model.report.dirty), false);
  });

  test('"PDF erstellen" downloads a PDF named after the project and leaves unsaved changes as they were', async () => {
    await page.evaluate(() => { window.__app.model.report.dirty = true; });
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#pdf')]);
    await idle(page);
    assert.equal(download.suggestedFilename(), 'BildKartothek-Haus 3_4.pdf');
    const path = join(work, 'report.pdf');
    await download.saveAs(path);
    const pdf = readFileSync(path);
    assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-');
    assert.match(pdf.subarray(-8).toString('latin1'), /%%EOF\s*$/);
    assert.equal(await text(page, 'message'), 'Download gestartet.');
    assert.equal(await page.evaluate(() => window.__app.model.report.dirty), true);
  });

  test('a half-typed date stops both commands before anything is written', async () => {
    await page.fill('#date', '');
    await page.focus('#date');
    await page.keyboard.type('12');
    await page.evaluate(() => document.activeElement.blur());
    assert.equal(await page.evaluate(() => document.getElementById('date').validity.valid), false);
    let downloads = 0;
    page.on('download', () => { downloads++; });
    for (const id of ['#save', '#pdf']) {
      await page.click(id);
      await idle(page);
      assert.equal(await text(page, 'message'), BAD_HEADER);
      await page.click('#dismiss');
    }
    assert.equal(downloads, 0);
    await page.fill('#date', '2026-12-14');
  });

  test('a version 1 file opens and is saved again as version 2 with the same image bytes and types', async () => {
    const url = ({ name, bytes }) => `data:image/${{ jpg: 'jpeg', png: 'png', webp: 'webp' }[name.split('.')[1]]};base64,${bytes.toString('base64')}`;
    const old = {
      format: 'BildKartothek', version: 1, project: 'Altbau', location: 'Hof', date: '2019-03-04', author: 'B.',
      logo: url(logoFile), perPage: 2, quality: 'compact',
      photos: images.map((image, i) => ({ src: url(image), caption: `Bild ${i}`, date: i ? '' : '2019-03-01',
        marks: i === 1 ? [{ type: 'rect', color: 'red', x1: 0.25, y1: 0.25, x2: 0.75, y2: 0.75 }] : [] })),
    };
    const path = join(work, 'alt.json');
    writeFileSync(path, JSON.stringify(old));
    await page.setInputFiles('#project-file', path);
    if (await page.evaluate(() => document.getElementById('confirm').open)) await page.click('#replace');
    await idle(page);
    assert.equal(await page.evaluate(() => document.getElementById('notification').hidden), true);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    await idle(page);
    assert.equal(download.suggestedFilename(), 'BildKartothek-Altbau.bildkartothek');
    const saved = join(work, 'neu.bildkartothek');
    await download.saveAs(saved);
    const { readContainer, bytesOf } = await import('../../src/app/project.js');
    const bytes = new Uint8Array(readFileSync(saved));
    const source = await readContainer(new File([bytes], 'neu.bildkartothek'), bytes.subarray(0, 20));
    assert.deepEqual(
      { ...source.data, logo: null, photos: source.data.photos.map(({ caption, date, marks }) => ({ caption, date, marks })) },
      { ...old, version: 2, logo: null, photos: old.photos.map(({ caption, date, marks }) => ({ caption, date, marks })) });
    assert.equal(source.logoPart.type, 'image/png');
    assert.deepEqual(Buffer.from(await bytesOf(source.logoPart)), logoFile.bytes);
    for (let i = 0; i < images.length; i++) {
      const { blob: part } = await source.parts(i);
      assert.equal(part.type, url(images[i]).slice(5, url(images[i]).indexOf(';')));
      assert.deepEqual(Buffer.from(await bytesOf(part)), images[i].bytes);
    }
  });
});

// The host channel as the page sees it: records every call and its bytes.
function fakeHost(answer, refuseChunk) {
  window.__calls = [];
  window.__blocks = [];
  globalThis.__BILDKARTOTHEK__ = {
    core: {
      async invoke(command, args) {
        window.__calls.push(command);
        if (command === 'save_chunk' && refuseChunk) throw refuseChunk;
        if (command === 'save_chunk') window.__blocks.push(args.slice());
        if (command === 'save_begin') return answer;
        return null;
      },
    },
    event: { listen: async () => () => {} },
    window: { getCurrentWindow: () => ({ label: 'main', onCloseRequested: async () => () => {}, destroy: async () => {} }) },
  };
}

describe('saving through the host', { timeout: 180000 }, () => {
  for (const [answer, status] of [[false, 'Speichern abgebrochen.'], [true, 'Datei gespeichert.']]) {
    test(`a save_begin answered ${answer} ends in "${status}"`, async () => {
      const app = await openSource({ init: fakeHost, initArg: answer });
      const { page } = app;
      try {
        await fillReport(page);
        await page.evaluate(() => { window.__app.model.report.dirty = true; });
        await page.click('#save');
        await idle(page);
        assert.equal(await text(page, 'message'), status);
        assert.equal(await page.evaluate(() => window.__app.model.report.dirty), !answer);
        const calls = await page.evaluate(() => window.__calls);
        assert.deepEqual(calls, answer ? ['save_begin', 'save_chunk', 'save_finish'] : ['save_begin']);
        if (!answer) return;
        // The blocks form a container that the reader takes back as written.
        const same = await page.evaluate(async () => {
          const { project, model } = window.__app;
          const file = new File(window.__blocks, 'x.bildkartothek');
          const head = new Uint8Array(await file.slice(0, 20).arrayBuffer());
          const source = await project.readContainer(file, head);
          const photos = model.report.photos;
          const eq = async (a, b) => a.type === b.type
            && new Uint8Array(await a.arrayBuffer()).join() === new Uint8Array(await b.arrayBuffer()).join();
          const parts = [];
          for (let i = 0; i < photos.length; i++) parts.push(await eq((await source.parts(i)).blob, photos[i].blob));
          return { logo: await eq(source.logoPart, model.report.logo.blob), parts, captions: source.data.photos.map((p) => p.caption) };
        });
        assert.deepEqual(same, { logo: true, parts: [true, true, true], captions: ['Riss im Putz\nlinks', '', 'Fenster 😀'] });
      } finally {
        await app.close();
      }
    });
  }

  test('a refused block ends the save with the host\'s text and the work still unsaved', async () => {
    const app = await openSource({ init: `(${fakeHost})(true, 'Die Datei wäre größer als 4 GiB.')` });
    const { page } = app;
    try {
      await fillReport(page);
      await page.evaluate(() => { window.__app.model.report.dirty = true; });
      await page.click('#save');
      await idle(page);
      assert.equal(await text(page, 'message'), 'Die Datei wäre größer als 4 GiB.');
      // A small project travels as one block, sent by the closing: no abort follows.
      assert.deepEqual(await page.evaluate(() => window.__calls), ['save_begin', 'save_chunk']);
      assert.equal(await page.evaluate(() => window.__app.model.report.dirty), true);
    } finally {
      await app.close();
    }
  });

  test('a project or header that would not open again stops the command before the dialog', async () => {
    const app = await openSource({ init: fakeHost, initArg: true });
    const { page } = app;
    try {
      await fillReport(page);
      const rows = [
        ['#save', () => { window.__app.model.report.photos[1].caption = 'Steuerzeichen \u0007'; }, 'Keine gültige BildKartothek-Projektdatei.'],
        ['#save', () => { window.__app.model.report.photos[1].marks = [{ type: 'arrow', color: 'red', x1: 0, y1: 0, x2: 1.5, y2: 0 }]; }, 'Keine gültige BildKartothek-Projektdatei.'],
        ['#pdf', () => { document.getElementById('author').value = 'Glocke \u0007'; }, BAD_HEADER],
        ['#save', () => { document.getElementById('author').value = 'Glocke \u0007'; }, BAD_HEADER],
      ];
      for (const [button, spoil, message] of rows) {
        const kept = await page.evaluate(() => {
          const p = window.__app.model.report.photos[1];
          return { caption: p.caption, marks: p.marks, author: document.getElementById('author').value };
        });
        await page.evaluate(spoil);
        await page.click(button);
        await idle(page);
        assert.equal(await text(page, 'message'), message);
        assert.deepEqual(await page.evaluate(() => window.__calls), []);
        await page.evaluate((k) => {
          Object.assign(window.__app.model.report.photos[1], { caption: k.caption, marks: k.marks });
          document.getElementById('author').value = k.author;
        }, kept);
      }
    } finally {
      await app.close();
    }
  });

  test('saving and opening count the photos; the save ends with a bar without value', async () => {
    const app = await openSource({ init: fakeHost, initArg: true });
    const { page } = app;
    try {
      await fillReport(page);
      // Each state of the busy dialog once, in order: its text and the bar.
      await page.evaluate(() => {
        window.__texts = [];
        const bar = document.querySelector('#busy progress');
        new MutationObserver(() => {
          const state = `${document.getElementById('progress-text').textContent} ${bar.hasAttribute('value') ? `${bar.value}/${bar.max}` : 'läuft'}`;
          if (window.__texts.at(-1) !== state) window.__texts.push(state);
        }).observe(document.getElementById('progress-text'), { childList: true, characterData: true, subtree: true });
      });
      await page.click('#save');
      await idle(page);
      assert.equal(await text(page, 'message'), 'Datei gespeichert.');
      assert.deepEqual(await page.evaluate(() => window.__texts.splice(0)), ['Projekt speichern … läuft',
        'Projekt speichern … 0/3', 'Projekt speichern … 1/3', 'Projekt speichern … 2/3', 'Projekt speichern … läuft']);

      const path = join(work, 'gezaehlt.bildkartothek');
      writeFileSync(path, Buffer.concat((await page.evaluate(() => window.__blocks.map((b) => Array.from(b)))).map((b) => Buffer.from(b))));
      await page.setInputFiles('#project-file', path);
      await idle(page);
      assert.equal(await page.evaluate(() => document.getElementById('notification').hidden), true);
      assert.deepEqual(await page.evaluate(() => window.__texts),
        ['Projekt öffnen … läuft', 'Projekt öffnen … 0/3', 'Projekt öffnen … 1/3', 'Projekt öffnen … 2/3']);
    } finally {
      await app.close();
    }
  });

  test('"PDF erstellen" counts photos and reads "PDF speichern …" at the end', async () => {
    const app = await openSource({ init: fakeHost, initArg: true });
    const { page } = app;
    try {
      await fillReport(page);
      await page.evaluate(() => {
        window.__texts = [];
        const bar = document.querySelector('#busy progress');
        new MutationObserver(() => window.__texts.push(`${document.getElementById('progress-text').textContent} ${bar.value}/${bar.max}`))
          .observe(document.getElementById('progress-text'), { childList: true, characterData: true, subtree: true });
      });
      await page.click('#pdf');
      await idle(page);
      assert.equal(await text(page, 'message'), 'Datei gespeichert.');
      const texts = [...new Set(await page.evaluate(() => window.__texts))];
      assert.deepEqual(texts.filter((t) => !t.startsWith('PDF erstellen … 0/1')).slice(-4),
        ['PDF erstellen … 0/3', 'PDF erstellen … 1/3', 'PDF erstellen … 2/3', 'PDF speichern … 3/3']);
      const head = await page.evaluate(() => String.fromCharCode(...window.__blocks[0].subarray(0, 5)));
      assert.equal(head, '%PDF-');
    } finally {
      await app.close();
    }
  });
});

describe('opening is all or nothing', { timeout: 180000 }, () => {
  test('a project whose last photo is mistyped leaves the open project as it was', async () => {
    const app = await openSource();
    const { page } = app;
    try {
      // A file with two good photos and a last one whose declared type is wrong.
      const file = await page.evaluate(async (list) => {
        const { project, model } = window.__app;
        const blobs = list.map(([bytes, type]) => new Blob([new Uint8Array(bytes)], { type }));
        const record = project.projectRecord({ project: 'Fremd', location: '', date: '', author: '', perPage: 4, quality: 'standard' }, null,
          blobs.map((blob) => ({ blob, caption: 'x', date: '', marks: [] })));
        record.photos[2].type = 'image/png';
        model.validateProject(record, 2);
        const pieces = [];
        await project.writeProject(async (b) => pieces.push(b.slice()), project.writeManifest(record), null,
          blobs.map((blob) => ({ blob })), () => {});
        return Array.from(new Uint8Array(await new Blob(pieces).arrayBuffer()));
      }, [[[...images[1].bytes], 'image/png'], [[...images[1].bytes], 'image/png'], [[...images[0].bytes], 'image/jpeg']]);
      const path = join(work, 'falsch.bildkartothek');
      writeFileSync(path, Buffer.from(file));

      await page.fill('#project', 'Meins');
      await page.setInputFiles('#photo-files', images[1].path);
      await idle(page);
      const before = await snapshot(page);
      await page.setInputFiles('#project-file', path);
      await page.click('#replace');
      await idle(page);
      assert.equal(await text(page, 'message'), 'Das eingebettete Bild hat ein falsches Dateiformat.');
      assert.deepEqual(await snapshot(page), before);
      assert.equal(await page.evaluate(() => window.__app.model.report.dirty), true);
    } finally {
      await app.close();
    }
  });
});

describe('"Neu"', () => {
  test('"Neu" asks only with unsaved changes and then clears the board and focuses the first field', () => withApp({}, async (page) => {
    await addPhotos(page, 2);
    await page.fill('#project', 'Altbau');
    await page.fill('#date', '2020-01-02');
    await page.click('#new');
    assert.equal(await page.$eval('#confirm', (d) => d.open), true);
    assert.equal(await text(page, 'heading-confirm'), 'Projekt ersetzen?');
    await page.click('#cancel');
    assert.equal(await page.locator('#photos > li').count(), 2);

    await page.click('#new');
    await page.click('#replace');
    await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 0);
    assert.equal(await page.inputValue('#project'), '');
    assert.equal(await page.inputValue('#date'), await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    }));
    assert.equal(await focused(page), 'project');
    assert.equal(await dirty(page), false);
    assert.equal(await hidden(page, 'empty'), false);

    await page.click('#new'); // nothing unsaved: no question
    assert.equal(await page.$eval('#confirm', (d) => d.open), false);
  }));
});
