// What the workflow suite does as a user and reads back from outside: photos
// made for it, the page as it stands, pointer drags in the mark editor,
// saves through the real save dialog, and the files that come out.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By, Origin } from 'selenium-webdriver';
import { eventually, outputDir } from './harness.mjs';

export { eventually };

const tool = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// Three photos as a camera and two other programs leave them. The JPEG is
// stored landscape with orientation 6 (shown portrait) and carries a capture
// date. Dark blocks sit in the stored top left; cool colours only, so that a
// red or yellow pixel in the PDF can only come from a mark.
export function makePhotos(dir) {
  mkdirSync(dir, { recursive: true });
  const photo = (name, size, from, to, block, extra = []) => {
    const file = join(dir, name);
    tool('convert', ['-size', size, `gradient:${from}-${to}`, '-fill', block,
      '-draw', 'rectangle 0,0 199,149', '-depth', '8', ...extra, file]);
    return file;
  };
  const jpeg = photo('baustelle.jpg', '1600x1200', '#1e3a5f', '#9fb8c8', '#0b1624', ['-quality', '90']);
  tool('exiftool', ['-q', '-overwrite_original', '-n', '-Orientation=6', '-DateTimeOriginal=2024:05:06 10:00:00', jpeg]);
  const png = photo('flur.png', '1200x900', '#2f4f2f', '#c0d0c0', '#0f1f0f');
  const webp = photo('treppe.webp', '1000x750', '#3a2f5f', '#c8c0d8', '#101030', ['-quality', '90']);
  const logo = join(dir, 'logo.png');
  tool('convert', ['-size', '120x64', 'xc:#eef2f6', '-fill', '#1b3a66', '-draw', 'polygon 0,64 40,20 80,64',
    '-fill', '#f0a020', '-draw', 'circle 96,18 96,8', logo]);
  return { jpeg, png, webp, logo };
}


// Everything a user can see of the report, read from the page.
export function pageState(app) {
  return app.exec(`
    const $ = (id) => document.getElementById(id);
    return {
      header: Object.fromEntries(['project', 'location', 'date', 'author'].map((k) => [k, $(k).value])),
      logo: $('logo-view').hidden ? null : $('logo').getAttribute('src'),
      count: $('count').textContent,
      sheets: $('sheets').textContent,
      pdfEnabled: !$('pdf').disabled,
      busy: $('busy').open,
      confirm: $('confirm').open ? { heading: $('heading-confirm').textContent, ok: $('replace').textContent } : null,
      editor: $('editor').open,
      message: $('notification').hidden ? null : $('message').textContent,
      announcement: $('announcement').textContent,
      tiles: [...document.querySelectorAll('#photos > .tile')].map((tile) => {
        const img = tile.querySelector('.preview img');
        return {
          number: tile.querySelector('.number').textContent,
          caption: tile.querySelector('textarea').value,
          taken: tile.querySelector('.taken-text').textContent,
          upright: img.naturalWidth ? (img.naturalWidth > img.naturalHeight ? 'landscape' : 'portrait') : null,
          marked: !tile.querySelector('canvas.overlay').hidden,
        };
      }),
    };`);
}

// No task running and no dialog of the page open.
export const idle = (app) => eventually('the page to be idle', async () => {
  const s = await pageState(app);
  return !s.busy && !s.confirm && !s.editor ? s : null;
});

// Every image of the page in view decoded and two frames on: a preview's
// marks are drawn on its load, a moment after its size is known. (A lazy
// preview below the view does not load until scrolled to.)
export const imagesDrawn = (app) => app.executeAsync(`const done = arguments[0];
  const inView = (i) => i.loading !== 'lazy' || i.getBoundingClientRect().top < innerHeight;
  Promise.all([...document.images].filter((i) => i.src && inView(i)).map((i) => i.decode().catch(() => {})))
    .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);

// The window as drawn once the page has painted its current state: the
// previews decode asynchronously and the web view paints late, so grabs are
// taken until two in a row agree.
export async function snap(app, name) {
  await imagesDrawn(app);
  let previous = null;
  return eventually(`a settled screenshot ${name}`, async () => {
    const file = await app.screenshot(`workflow-${name}`);
    const pixels = readFileSync(file);
    const settled = previous !== null && pixels.equals(previous) && (await app.imageStats(file)).colors > 64;
    previous = pixels;
    return settled ? file : null;
  });
}

export const byId = (app, id) => app.driver.findElement(By.id(id));
export const tileParts = async (app, index) => {
  const tiles = await app.driver.findElements(By.css('#photos > .tile'));
  const tile = tiles[index];
  return {
    tile,
    preview: await tile.findElement(By.css('.preview')),
    caption: await tile.findElement(By.css('textarea')),
    edit: await tile.findElement(By.css('.edit')),
  };
};

// The label around a radio of the editor or the side panel (the inputs are hidden).
export const choose = async (app, name, value) =>
  (await app.driver.findElement(By.css(`input[name="${name}"][value="${value}"]`))).findElement(By.xpath('..')).click();

// A pointer drag on the editor canvas between two points given as fractions
// of the photo, through the canvas as it is shown (scaled to fit).
export async function dragOnCanvas(app, from, to) {
  const box = await app.exec(`const r = document.getElementById('drawing').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };`);
  const at = ([fx, fy]) => ({ x: Math.round(box.left + fx * box.width), y: Math.round(box.top + fy * box.height) });
  const a = at(from);
  const b = at(to);
  let actions = app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...a }).press();
  for (let step = 1; step <= 8; step += 1) {
    actions = actions.move({ origin: Origin.VIEWPORT, x: Math.round(a.x + ((b.x - a.x) * step) / 8),
      y: Math.round(a.y + ((b.y - a.y) * step) / 8), duration: 10 });
  }
  await actions.release().perform();
  // The drag as the page gets it (whole viewport pixels), with one pixel as a fraction.
  return { x1: (a.x - box.left) / box.width, y1: (a.y - box.top) / box.height,
    x2: (b.x - box.left) / box.width, y2: (b.y - box.top) / box.height, pixel: 1 / Math.min(box.width, box.height) };
}

// A click with the X server's pointer in the middle of the first element
// the selector finds.
export async function clickWithMouse(app, selector) {
  const point = await app.exec(`const el = document.querySelector(arguments[0]);
    const r = el && el.getBoundingClientRect();
    return r && r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;`, selector);
  if (!point) throw new Error(`nothing to click at ${selector}`);
  const g = await app.geometry();
  await app.xdotool('mousemove', '--sync', String(Math.round(g.x + point[0])), String(Math.round(g.y + point[1])));
  await app.xdotool('click', '1');
}

// A drag with the real pointer from the middle of one element onto another.
// WebDriver's simulated pointer starts an HTML drag but never delivers its
// drop in this engine; the X server's pointer goes through GTK's own drag.
export async function dragWithMouse(app, from, to) {
  const centre = (el) => app.exec(`const r = arguments[0].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, el);
  const [a, b, g] = [await centre(from), await centre(to), await app.geometry()];
  const at = (f) => [String(Math.round(g.x + a.x + (b.x - a.x) * f)), String(Math.round(g.y + a.y + (b.y - a.y) * f))];
  await app.xdotool('mousemove', '--sync', ...at(0));
  await app.xdotool('mousedown', '1');
  // Paced like a hand, so that GTK sees the drag threshold passed and each motion.
  for (let step = 1; step <= 15; step += 1) {
    await app.xdotool('mousemove', '--sync', ...at(step / 15));
    await sleep(40);
  }
  await app.xdotool('mouseup', '1');
}

// A click on "Speichern" or "PDF erstellen", the real save dialog answered
// with a typed path, and the notification that tells the result.
// With a name, the whole screen is kept once the dialog is up.
export async function saveThroughDialog(app, button, title, path, shot) {
  await byId(app, button).click();
  await app.waitForWindow(title);
  if (shot) tool('import', ['-display', app.display, '-window', 'root', join(outputDir, `workflow-${shot}.png`)]);
  await app.typeIntoDialog(title, path);
  const state = await eventually(`the result of ${button}`, async () => {
    const s = await pageState(app);
    return !s.busy && s.message ? s : null;
  }, 60000);
  return state.message;
}

// A project file read from outside: its head, the manifest and the parts.
export function readProjectFile(file) {
  const bytes = readFileSync(file);
  const head = bytes.subarray(0, 16).toString('latin1');
  const length = bytes.readUInt32LE(16);
  const manifest = JSON.parse(bytes.subarray(20, 20 + length).toString('utf8'));
  let offset = 20 + length;
  const take = (size) => {
    const part = bytes.subarray(offset, offset + size);
    offset += size;
    return part;
  };
  const logo = manifest.logo ? take(manifest.logo.size) : null;
  const photos = manifest.photos.map((p) => take(p.size));
  return { head, manifest, logo, photos, end: bytes.subarray(offset).toString('latin1') };
}

// A PDF as a reader sees it: valid structure, pages, text, and its images
// (logo first, then the photos in page order) as PNG files.
export function readPdf(file, dir) {
  tool('qpdf', ['--check', file]);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(tool('pdfinfo', [file]))[1]);
  const text = tool('pdftotext', ['-layout', file, '-']);
  mkdirSync(dir, { recursive: true });
  tool('pdfimages', ['-png', file, join(dir, 'img')]);
  const images = readdirSync(dir).filter((f) => f.startsWith('img-')).sort().map((f) => join(dir, f));
  return { pages, text, images };
}

// Where the pixels of one mark colour are in an image, as fractions of its
// size, and how many there are (JPEG moves colours a little: a fuzz).
export function colourBox(image, colour) {
  const out = tool('convert', [image, '-fuzz', '14%', '-fill', 'black', '+opaque', colour,
    '-fuzz', '0', '-fill', 'white', '+opaque', 'black', '-format', '%w %h %[fx:mean*w*h] %@', 'info:']).trim();
  const [w, h, count, geometry] = out.split(' ');
  const m = /^(\d+)x(\d+)\+(\d+)\+(\d+)$/.exec(geometry);
  if (!m || Number(count) < 1) return { count: 0 };
  const [bw, bh, bx, by] = m.slice(1).map(Number);
  return { count: Number(count), x1: bx / w, y1: by / h, x2: (bx + bw) / w, y2: (by + bh) / h };
}

// An image's size and how bright it is at a point given in fractions (0 to 1).
export function imageAt(image, fx, fy) {
  const [w, h, light] = tool('convert', [image, '-format',
    `%w %h %[fx:p{${fx}*(w-1),${fy}*(h-1)}.intensity]`, 'info:']).trim().split(' ').map(Number);
  return { w, h, light };
}

export const RED = '#E62728';
export const YELLOW = '#FFDB15';
