// The program's own open dialogs behind the page's file inputs, in the
// shipped program (WebDriver answers file inputs itself, so the dialogs show
// only without it), worked with the real pointer and keyboard: what each
// lists, one or several files chosen, and the results read back from the
// project files the program writes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, startPlainApp, eventually } from './harness.mjs';
import { byId, idle, readProjectFile } from './workflow-support.mjs';
import { answerDialog } from './save-support.mjs';

const fixtures = new URL('../fixtures/images/', import.meta.url).pathname;
const SAVE_TITLE = 'BildKartothek-Projekt speichern';

describe('the open dialogs of the shipped program', () => {
  let dir, photos, projects, at, plain;

  // A click on a page button as the user makes it, repeated while the page
  // is still busy with the task before, until the dialog is up.
  async function openDialog(button, title) {
    return eventually(`the dialog "${title}"`, async () => {
      await plain.click(at[button]);
      return plain.waitForWindow(title, 2000).catch(() => null);
    }, 30000);
  }
  // Keys into the focused dialog, through XTEST as a keyboard types them.
  async function keys(dialog, ...steps) {
    await plain.xdotool('windowfocus', '--sync', dialog);
    for (const step of steps) {
      await plain.xdotool(...step);
      await sleep(150);
    }
  }
  // The screen once it has stopped changing (and, given a picture, once it
  // differs from that one): the dialog loads folders and completions
  // asynchronously, and a key pressed before it is done goes elsewhere.
  async function settled(unlike = null) {
    const file = join(dir, 'screen.png');
    let last = null;
    return eventually('the screen to settle', async () => {
      await sleep(150);
      execFileSync('import', ['-display', plain.display, '-window', 'root', file]);
      const now = readFileSync(file);
      const done = last !== null && now.equals(last) && !(unlike && now.equals(unlike));
      last = now;
      return done && now;
    }, 30000);
  }
  // The location field (Ctrl+L) takes a folder; its files are listed then.
  async function goTo(dialog, folder) {
    await keys(dialog, ['key', 'ctrl+l'], ['type', '--delay', '10', `${folder}/`]);
    const typed = await settled();
    await keys(dialog, ['key', 'Return']);
    await settled(typed);
  }
  const gone = (dialog) => eventually('the dialog to close', async () =>
    !(await plain.xdotool('search', '--onlyvisible', '--name', '.')).split('\n').includes(dialog));
  async function saveProject(name) {
    const target = join(dir, name);
    await eventually('the save dialog', async () => {
      await plain.click(at.save);
      return plain.waitForWindow(SAVE_TITLE, 2000).catch(() => null);
    }, 30000);
    await answerDialog(plain, 'bildkartothek', target);
    await eventually(`${name} on disk`, () => existsSync(target) && readFileSync(target).toString('latin1').endsWith('\nBildKartothek.\n'));
    return readProjectFile(target);
  }
  const shoot = (name) => plain.screenshot(`open-dialog-${name}`, { screen: true });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'bk-e2e-dialog-'));
    photos = join(dir, 'fotos');
    projects = join(dir, 'projekte');
    mkdirSync(photos);
    mkdirSync(projects);
    copyFileSync(join(fixtures, 'jpeg-o6.jpg'), join(photos, 'c-treppe.jpg'));
    copyFileSync(join(fixtures, 'png-o3.png'), join(photos, 'a-flur.png'));
    copyFileSync(join(fixtures, 'webp-o8.webp'), join(photos, 'b-hof.webp'));
    // Sorts after the images: listed, it would be the last row.
    writeFileSync(join(photos, 'notiz.txt'), 'Kein Bild, nur eine Zeile Text für den Ordner.\n');
    copyFileSync(join(fixtures, 'base.png'), join(dir, 'logo.png'));
    // Beside the project: an older project of another name, and a report.
    const png = readFileSync(join(fixtures, 'png-o1.png')).toString('base64');
    writeFileSync(join(projects, 'alt.json'), JSON.stringify({
      format: 'BildKartothek', version: 1, project: 'Alt', location: '', date: '', author: '', logo: null,
      perPage: 4, quality: 'standard', photos: [{ src: `data:image/png;base64,${png}`, caption: '', date: '', marks: [] }],
    }));
    writeFileSync(join(projects, 'bericht.pdf'), '%PDF-1.6\n%%EOF\n');

    // Where the buttons are (the same page at the same size in both
    // programs), and the project to open, made and saved beforehand.
    const app = await startApp();
    try {
      await idle(app);
      at = await app.exec(`return Object.fromEntries(['pick', 'add', 'choose-logo', 'save', 'open'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [id, { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }];
      }));`);
      await byId(app, 'project').sendKeys('Dialogprobe');
      await byId(app, 'photo-files').sendKeys([join(fixtures, 'webp-o1.webp'), join(fixtures, 'jpeg-o3.jpg')].join('\n'));
      await eventually('two photos', () => app.exec('return document.querySelectorAll("#photos > .tile").length === 2'));
      await idle(app);
      await byId(app, 'save').click();
      await answerDialog(app, 'bildkartothek', join(projects, 'projekt.bildkartothek'));
      await eventually('the project on disk', () => app.exec(`return document.getElementById('message').textContent === 'Datei gespeichert.'`));
    } finally {
      await app.close();
    }
    plain = await startPlainApp();
  });
  after(async () => {
    await plain?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('"Fotos hinzufügen" lists only images, then takes one, then several at once', async () => {
    let dialog = await openDialog('pick', 'Fotos hinzufügen');
    const transient = execFileSync('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR'], { env: plain.env, encoding: 'utf8' });
    assert.equal(Number(transient.trim().split(' ').pop()), Number(plain.windowId), 'the dialog belongs to the window');
    await goTo(dialog, photos);
    await shoot('photos-listed');
    // The last row: the last image, not the text file after it.
    await keys(dialog, ['key', 'End'], ['key', 'Return']);
    await gone(dialog);

    dialog = await openDialog('add', 'Fotos hinzufügen');
    await goTo(dialog, photos);
    await keys(dialog, ['key', 'ctrl+a'], ['key', 'Return']);
    await gone(dialog);

    const dialogLogo = await openDialog('choose-logo', 'Firmenlogo hinzufügen');
    await keys(dialogLogo, ['key', 'ctrl+l'], ['type', '--delay', '10', join(dir, 'logo.png')]);
    await settled();
    await keys(dialogLogo, ['key', 'Return']);
    await gone(dialogLogo);

    await settled();
    await shoot('photos-added');
    const saved = await saveProject('fotos.bildkartothek');
    const file = (name) => readFileSync(join(photos, name));
    assert.deepEqual(saved.photos, ['c-treppe.jpg', 'a-flur.png', 'b-hof.webp', 'c-treppe.jpg'].map(file));
    assert.ok(saved.logo?.length > 0, 'the logo was taken');
  });

  test('"Öffnen" lists the project files of a folder and opens the one chosen by keyboard', async () => {
    const dialog = await openDialog('open', 'Projekt öffnen');
    await goTo(dialog, projects);
    await shoot('projects-listed');
    // Sorted by name: alt.json, then (bericht.pdf would come here) the project.
    await keys(dialog, ['key', 'Home'], ['key', 'Down'], ['key', 'Return']);
    await gone(dialog);
    await settled();
    await shoot('project-opened');
    const reopened = await saveProject('wieder.bildkartothek');
    const original = readProjectFile(join(projects, 'projekt.bildkartothek'));
    assert.equal(reopened.manifest.project, 'Dialogprobe');
    assert.deepEqual(reopened.manifest, original.manifest);
    assert.deepEqual(reopened.photos, original.photos);
  });
});
