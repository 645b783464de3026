// Keyboard focus and the editor's box in the real window (WebKitGTK under
// Xvfb), with the X server's keyboard: the focus ring around the drawing
// canvas and around a switch's segment after an arrow key, no sideways
// scrolling in the mark editor, and the focus on "Ändern" once a logo is in.
// The rings are counted in screenshots: pixels of the focus colour around the
// element.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startApp } from './harness.mjs';
import { eventually, idle, snap, byId } from './workflow-support.mjs';

const FOCUS = '#1b65ac'; // the light design's focus colour
const logo = fileURLToPath(new URL('../fixtures/images/alpha.png', import.meta.url));

let app;
before(async () => {
  app = await startApp();
  await idle(app);
});
after(async () => { await app?.close(); });

const active = () => app.exec(`const a = document.activeElement;
  return a.id || (a.name ? a.name + '=' + a.value : a.tagName.toLowerCase());`);

async function tabTo(target, limit = 12) {
  for (let i = 0; i < limit && (await active()) !== target; i += 1) await app.pressKeys('Tab');
  assert.equal(await active(), target, `Tab reaches ${target}`);
}

// The element's box in window pixels, found by a CSS selector.
const box = (selector) => app.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };`, selector);

function focusPixels(file, { x, y, w, h }) {
  return Number(execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-fuzz', '10%',
    '-fill', 'black', '+opaque', FOCUS, '-fill', 'white', '-opaque', FOCUS, '-format', '%[fx:round(mean*w*h)]', 'info:'],
  { encoding: 'utf8' }).trim());
}

// Pixels of the focus colour in the band 1 to 6 px outside the element: a
// 3 px ring 2 px outside it fills most of the band.
async function ring(name, selector) {
  const file = await snap(app, name);
  const b = await box(selector);
  const grow = (n) => ({ x: b.x - n, y: b.y - n, w: b.w + 2 * n, h: b.h + 2 * n });
  const count = focusPixels(file, grow(6)) - focusPixels(file, grow(1));
  return { count, full: 3 * 2 * (b.w + b.h) };
}
const shows = ({ count, full }) => count > full / 2;
const none = ({ count, full }) => count < full / 20;

test('a switch segment keeps its ring after an arrow key, in the side panel', async () => {
  await app.exec("document.getElementById('choose-logo').focus()");
  await app.pressKeys('Tab');
  assert.equal(await active(), 'perPage=4');
  assert.ok(shows(await ring('markup-perpage-tab', 'input[value="4"] + span')), 'ring on "4" after Tab');
  await app.pressKeys('Left');
  assert.equal(await active(), 'perPage=2');
  const two = await ring('markup-perpage-left', 'input[value="2"] + span');
  assert.ok(shows(two), `ring on "2" after Left (${two.count} of ${two.full})`);
  // A click on a segment shows no ring.
  const four = await box('input[value="4"] + span');
  const g = await app.geometry();
  await app.xdotool('mousemove', '--sync', String(g.x + four.x + 10), String(g.y + four.y + 10));
  await app.xdotool('click', '1');
  await eventually('"4" chosen by the click', () => app.exec("return document.querySelector('input[value=\"4\"]').checked"));
  assert.ok(none(await ring('markup-perpage-click', 'input[value="4"] + span')), 'no ring after a click');
});

test('in the mark editor: rings on the shape and colour segments after arrow keys and on the canvas, no sideways scrolling', async () => {
  await app.exec("document.getElementById('try').click()");
  await eventually('the example', async () => {
    // After a change (the switch above), the example asks before it replaces.
    if (await app.exec("return document.getElementById('confirm').open")) await app.exec("document.getElementById('replace').click()");
    return app.exec("return document.querySelectorAll('#photos > li').length === 8 && !document.getElementById('busy').open");
  }, 30000);
  await app.exec("document.querySelector('#photos > li .edit').click()");
  await eventually('the editor', () => app.exec("return document.getElementById('editor').open && !document.getElementById('busy').open"));
  const before = await ring('markup-editor-open', '#drawing');
  assert.ok(none(before), `no ring on the canvas before it has the focus (${before.count})`);

  await tabTo('shape=arrow');
  await app.pressKeys('Right');
  assert.equal(await active(), 'shape=ellipse');
  assert.ok(shows(await ring('markup-editor-shape', 'input[value="ellipse"] + span')), 'ring on "Ellipse" after Right');
  await app.pressKeys('Tab', 'Right');
  assert.equal(await active(), 'color=yellow');
  assert.ok(shows(await ring('markup-editor-colour', 'input[value="yellow"] + span')), 'ring on "Gelb" after Right');

  await tabTo('drawing');
  const canvas = await ring('markup-editor-canvas', '#drawing');
  assert.ok(shows(canvas), `ring around the canvas after Tab (${canvas.count} of ${canvas.full})`);

  assert.deepEqual(await app.exec(`const d = document.getElementById('editor');
    return [d.scrollWidth - d.clientWidth, d.scrollHeight - d.clientHeight];`), [0, 0], 'nothing to scroll in the editor');
  await app.pressKeys('Escape');
  await eventually('the editor closed', () => app.exec("return !document.getElementById('editor').open"));
});

test('once a logo is chosen the focus is on "Ändern"', async () => {
  // The example's logo removed by keyboard leaves the focus on "Firmenlogo hinzufügen".
  await app.exec("document.getElementById('author').focus()");
  await tabTo('remove-logo');
  await app.pressKeys('Return');
  await eventually('the logo removed', () => app.exec("return document.getElementById('logo-view').hidden"));
  assert.equal(await active(), 'choose-logo');
  // The engine answers the file dialog itself under automation; the file goes to the picker's input.
  await byId(app, 'logo-file').sendKeys(logo);
  await eventually('the logo in the panel', () => app.exec(`return !document.getElementById('logo-view').hidden
    && !document.getElementById('busy').open`));
  await eventually('the focus on "Ändern"', async () => await active() === 'replace-logo');
  assert.ok(shows(await ring('markup-logo-focus', '#replace-logo')), 'and its ring shows');
});

// The band 0 to 4 px inside the element, for a ring drawn within it.
async function ringInside(name, selector) {
  const file = await snap(app, name);
  const b = await box(selector);
  const shrink = (n) => ({ x: b.x + n, y: b.y + n, w: b.w - 2 * n, h: b.h - 2 * n });
  const count = focusPixels(file, b) - focusPixels(file, shrink(4));
  return { count, full: 3 * 2 * (b.w + b.h) };
}

// What the mouse did last decides: no ring after it, a ring after a key,
// whatever guess the engine makes for a dialog's first control or for the
// button a dialog gives the focus back to.
test('the ring follows the hand: none after the mouse, shown after a key', async () => {
  await eventually('the example on the board', () => app.exec("return document.querySelectorAll('#photos > li').length === 8"));
  const g = await app.geometry();
  const clickAt = async (selector) => {
    const b = await box(selector);
    await app.xdotool('mousemove', '--sync', String(g.x + b.x + Math.round(b.w / 2)), String(g.y + b.y + Math.round(b.h / 2)));
    await app.xdotool('click', '1');
  };
  const open = (id) => app.exec(`return document.getElementById(arguments[0]).open
    && !document.getElementById('busy').open`, id);

  // The editor opened with the mouse: its first control has the focus, unringed.
  await clickAt('#photos > li:nth-child(1) .edit');
  await eventually('the editor', () => open('editor'));
  assert.equal(await active(), 'close-editor');
  const mouse = await ring('markup-ring-editor-mouse', '#close-editor');
  assert.ok(none(mouse), `no ring on "×" after a click (${mouse.count} of ${mouse.full})`);
  await clickAt('#cancel-editor');
  await eventually('the editor closed', async () => !(await open('editor')));
  // The same opened by keyboard rings it.
  await app.pressKeys('Return');
  await eventually('the editor again', () => open('editor'));
  assert.equal(await active(), 'close-editor');
  assert.ok(shows(await ring('markup-ring-editor-key', '#close-editor')), 'ring on "×" after Return');
  await app.pressKeys('Escape');
  await eventually('the editor closed', async () => !(await open('editor')));

  // The about dialog closed with the mouse gives the focus back without a ring.
  await clickAt('#about');
  await eventually('the about dialog', () => open('info'));
  await clickAt('#ok-info');
  await eventually('the about dialog closed', async () => !(await open('info')));
  assert.equal(await active(), 'about');
  assert.ok(none(await ring('markup-ring-about-mouse', '#about')), 'no ring on the about button after a click');

  // A photo clicked has no ring; moved with Alt+→ it shows one, in its new place.
  await clickAt('#photos > li:nth-child(1) .preview');
  await eventually('the preview focused', async () => (await active()) === 'div');
  assert.ok(none(await ringInside('markup-ring-preview-click', '#photos > li:nth-child(1) .preview')), 'no ring after a click');
  await app.pressKeys('alt+Right');
  await eventually('the photo moved', () => app.exec(`return document.getElementById('announcement').textContent
    === 'Foto von Position 1 nach 2 verschoben.'`));
  const moved = await ringInside('markup-ring-preview-moved', '#photos > li:nth-child(2) .preview');
  // The picture and the badge lie over parts of a ring drawn inside the box.
  assert.ok(moved.count > moved.full / 4, `ring on the moved photo (${moved.count} of ${moved.full})`);
});
