// One photo report, made in a page by the PDF writer and read back with
// tools no one here wrote (qpdf, poppler): shared by the browser test and
// the test in the real window.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

export const DPI = 150;

// Photos as a camera and a phone would give them (a grey JPEG is stored with
// one component), plus a logo with a transparent half; plain grounds so that
// a mark's colour stands out. The bytes go into the page as text, since the
// page's own policy allows no fetching.
export function makeImages(dir) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const file = (name) => join(dir, name);
  const im = (...args) => execFileSync('convert', args);
  im('-size', '1600x1200', 'xc:#808080', '-quality', '90', file('grey.jpg'));
  im('-size', '900x1200', 'gradient:#3060a0-#a0c0e0', file('portrait.png'));
  im('-size', '1200x900', 'xc:#606060', '-quality', '90', file('third.jpg'));
  im('-size', '150x100', 'xc:none', '-size', '150x100', 'xc:#1040c0', '+append', file('logo.png'));
  const entry = (path, type) => ({ base64: readFileSync(path).toString('base64'), type });
  const fixtures = new URL('../fixtures/images/', import.meta.url);
  return {
    grey: entry(file('grey.jpg'), 'image/jpeg'),
    portrait: entry(file('portrait.png'), 'image/png'),
    third: entry(file('third.jpg'), 'image/jpeg'),
    logo: entry(file('logo.png'), 'image/png'),
    'jpeg-o6': entry(new URL('jpeg-o6.jpg', fixtures), 'image/jpeg'),
    'png-o6': entry(new URL('png-o6.png', fixtures), 'image/png'),
  };
}

export const RECT = { type: 'rect', color: 'red', x1: 0.2, y1: 0.2, x2: 0.6, y2: 0.7 };
export const ELLIPSE = { type: 'ellipse', color: 'yellow', x1: 0.65, y1: 0.2, x2: 0.95, y2: 0.6 };
const ARROW = { type: 'arrow', color: 'red', x1: 0.1, y1: 0.9, x2: 0.5, y2: 0.5 };

export const FIELDS = {
  project: 'Neubau Kita „Sonnenschein“',
  location: 'Köln-Süd, Mühlenweg 3',
  author: 'Jürgen Weiß',
  date: '2026-12-14',
  perPage: 2,
  quality: 'standard',
  photos: [
    { src: 'grey', caption: 'Riss über der Tür – Kosten ca. 500 €', date: '2026-12-01', marks: [RECT, ELLIPSE] },
    { src: 'portrait', caption: 'Fenster öffnet schwergängig', date: '', marks: [ARROW] },
    { src: 'third', caption: 'Übergabe Schlüssel', date: '2026-12-02', marks: [] },
  ],
};
export const TURNED = { perPage: 4, photos: [{ src: 'jpeg-o6' }, { src: 'png-o6' }] };

// Runs in the page (self-contained): createPDF over fresh Blobs with the logo;
// returns the file as base64, its length, the progress calls and the sink calls.
export async function inPage([input, images, moduleUrl]) {
  const { createPDF } = await import(moduleUrl);
  const blob = (src) => new Blob([Uint8Array.from(atob(images[src].base64), (c) => c.charCodeAt(0))],
    { type: images[src].type });
  const photos = input.photos.map((p) => ({ ...p, blob: blob(p.src) }));
  const pieces = [];
  const progress = [];
  const length = await createPDF({ ...input, photos, logo: blob('logo') },
    async (piece) => { pieces.push(piece.slice()); }, (k, n) => progress.push([k, n]));
  const all = new Uint8Array(pieces.reduce((s, p) => s + p.length, 0));
  let at = 0;
  for (const p of pieces) { all.set(p, at); at += p.length; }
  let binary = '';
  for (let i = 0; i < all.length; i += 0x8000) binary += String.fromCharCode(...all.subarray(i, i + 0x8000));
  return { base64: btoa(binary), length, progress, calls: pieces.length };
}

// Writes the file and renders its pages; returns what the checks below need.
export function keep(result, dir, name) {
  const bytes = Buffer.from(result.base64, 'base64');
  const file = join(dir, `${name}.pdf`);
  writeFileSync(file, bytes);
  execFileSync('pdftoppm', ['-r', String(DPI), file, join(dir, name)]);
  const pages = readdirSync(dir).filter((f) => new RegExp(`^${name}-\\d+\\.ppm$`).test(f)).sort().map((f) => join(dir, f));
  return { ...result, bytes, file, pages };
}

const run = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  return { code: r.status, out: r.stdout + r.stderr };
};

export function checkStructure(report, pages) {
  const check = run('qpdf', ['--check', report.file]);
  assert.equal(check.code, 0, check.out);
  assert.match(check.out, /No syntax or stream encoding errors found/);
  const info = run('pdfinfo', [report.file]).out;
  assert.match(info, /^PDF version:\s+1\.6$/m);
  assert.match(info, new RegExp(`^Pages:\\s+${pages}$`, 'm'));
  assert.match(info, /^Page size:\s+595\.276 x 841\.89 pts \(A4\)$/m);
  assert.equal(report.pages.length, pages);
  assert.equal(report.length, report.bytes.length);
}

export function checkTexts(report) {
  const pages = run('pdftotext', ['-enc', 'UTF-8', report.file, '-']).out.split('\f').map((p) => p.replace(/\s+/g, ' '));
  for (const expected of ['BILDKARTOTHEK', 'Neubau Kita „Sonnenschein“', 'Köln-Süd, Mühlenweg 3', 'Jürgen Weiß',
    '14.12.2026', 'Foto 01', '01.12.2026', 'Riss über der Tür – Kosten ca. 500 €', 'Foto 02', 'ohne Aufnahmedatum',
    'Fenster öffnet schwergängig', 'Bildkartothek · 3 Fotos', 'Seite 1 von 2']) {
    assert.ok(pages[0].includes(expected), `page 1 lacks ${expected}: ${pages[0]}`);
  }
  for (const expected of ['Foto 03', 'Übergabe Schlüssel', '02.12.2026', 'Seite 2 von 2']) {
    assert.ok(pages[1].includes(expected), `page 2 lacks ${expected}: ${pages[1]}`);
  }
}

// A P6 image from pdftoppm: width, height and the RGB bytes.
export function readPPM(file) {
  const data = readFileSync(file);
  const head = data.toString('latin1', 0, 32).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const [, w, h] = head.map(Number);
  const pixels = data.subarray(head[0].length);
  return { w, h, at: (x, y) => [...pixels.subarray((y * w + x) * 3, (y * w + x) * 3 + 3)] };
}

// The rendered pixel at fractions (fx, fy) of image object id, as the page content places it.
function placed(report, pageIndex, id) {
  const image = readPPM(report.pages[pageIndex]);
  const m = report.bytes.toString('latin1').match(new RegExp(`q (\\S+) 0 0 (\\S+) (\\S+) (\\S+) cm /I${id} Do Q`));
  const [dw, dh, px, py] = m.slice(1).map(Number);
  const toPixel = (fx, fy) => [Math.round((px + fx * dw) / 72 * DPI), Math.round((841.89 - (py + (1 - fy) * dh)) / 72 * DPI)];
  return { image, toPixel, at: (fx, fy) => image.at(...toPixel(fx, fy)) };
}

export function checkMarks(report) {
  const { image, toPixel, at } = placed(report, 0, 6);
  assert.ok(Math.abs(image.w - 595.276 / 72 * DPI) < 1.5, `page width ${image.w}`);
  const near = ([x, y], test) => {
    for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) if (test(image.at(x + dx, y + dy))) return true;
    return false;
  };
  const red = ([r, g, b]) => r > 180 && g < 90 && b < 90;
  const yellow = ([r, g, b]) => r > 200 && g > 170 && b < 100;
  const grey = ([r, g, b]) => Math.abs(r - 128) < 12 && Math.abs(g - 128) < 12 && Math.abs(b - 128) < 12;
  assert.ok(near(toPixel(RECT.x1, 0.45), red), 'left edge of the red rectangle');
  assert.ok(near(toPixel(RECT.x2, 0.45), red), 'right edge of the red rectangle');
  assert.ok(near(toPixel(0.4, RECT.y2), red), 'lower edge of the red rectangle');
  assert.ok(grey(at(0.4, 0.45)), 'inside the rectangle the photo shows');
  assert.ok(near(toPixel(ELLIPSE.x2, 0.4), yellow), 'right end of the yellow ellipse');
  assert.ok(near(toPixel(0.8, ELLIPSE.y1), yellow), 'top of the yellow ellipse');
  assert.ok(!near(toPixel(0.8, 0.4), yellow), 'the ellipse is an outline');
  // The logo's transparent half lies on white, not on black.
  const logoLeft = image.at(Math.round((459.276 + 26) / 72 * DPI), Math.round(47 / 72 * DPI));
  const logoRight = image.at(Math.round((459.276 + 78) / 72 * DPI), Math.round(47 / 72 * DPI));
  assert.ok(logoLeft.every((v) => v > 240), `logo ground ${logoLeft}`);
  assert.ok(logoRight[2] > 150 && logoRight[0] < 60, `logo colour ${logoRight}`);
}

// Both test photos are stored sideways (orientation 6) with red top left, lime
// top right, blue bottom left and white bottom right.
export function checkUpright(report) {
  assert.deepEqual(jpegs(report.bytes).map((j) => [j.w, j.h]), [[300, 100], [30, 40], [30, 40]]);
  const colour = ([r, g, b]) => ({ '255,0,0': 'red', '0,255,0': 'lime', '0,0,255': 'blue', '255,255,255': 'white' })[
    [r, g, b].map((v) => (v > 160 ? 255 : v < 90 ? 0 : -1)).join(',')] ?? `${r},${g},${b}`;
  for (const id of [6, 7]) {
    const { at } = placed(report, 0, id);
    assert.deepEqual([at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)].map(colour),
      ['blue', 'red', 'white', 'lime'], `image ${id}`);
  }
}

// The image streams of a PDF: their stated size and what their JPEG frame header says.
export function jpegs(bytes) {
  const text = bytes.toString('latin1');
  return [...text.matchAll(/\/Subtype \/Image \/Width (\d+) \/Height (\d+) [^>]*\/Length (\d+) >>\nstream\n/g)].map((m) => {
    const data = bytes.subarray(m.index + m[0].length, m.index + m[0].length + Number(m[3]));
    let sof = null;
    let exif = false;
    for (let i = 2; i + 4 <= data.length && data[i] === 0xff && data[i + 1] !== 0xda; i += 2 + data.readUInt16BE(i + 2)) {
      if (data[i + 1] === 0xe1 && data.toString('latin1', i + 4, i + 8) === 'Exif') exif = true;
      if (data[i + 1] >= 0xc0 && data[i + 1] <= 0xc2) {
        sof = { height: data.readUInt16BE(i + 5), width: data.readUInt16BE(i + 7), components: data[i + 9] };
      }
    }
    return { w: Number(m[1]), h: Number(m[2]), sof, exif };
  });
}

export function checkImages(report) {
  const found = jpegs(report.bytes);
  assert.deepEqual(found.map((j) => [j.w, j.h]), [[300, 100], [1600, 1200], [900, 1200], [1200, 900]]);
  for (const j of found) assert.deepEqual([j.sof?.width, j.sof?.height, j.sof?.components, j.exif], [j.w, j.h, 3, false]);
}
