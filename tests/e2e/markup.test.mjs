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
