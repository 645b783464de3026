// The board and the mark editor in the real window (WebKitGTK under Xvfb):
// the example project on the board, marks drawn with the real mouse and
// keyboard, and both kept as screenshots in test-output/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { eventually, startApp } from './harness.mjs';
import { clickWithMouse } from './workflow-support.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

// The window's pixels once they show the change: the web view paints a while
// after the page has changed (seconds for freshly decoded previews under
// Xvfb), so wait until the shot differs from the one before, two shots agree,
// and the picture passes its own check.
let shown = null;
const near = (a, b) => a && b && Math.abs(a.mean - b.mean) < 0.002 && Math.abs(a.stddev - b.stddev) < 0.002;
async function screenshot(name, ready = () => true) {
  let last = null;
  const stats = await eventually(`a painted ${name}`, async () => {
    await sleep(200);
    const now = await app.imageStats(await app.screenshot(name));
    const settled = near(now, last) && !near(now, shown) && ready(now);
    last = now;
    return settled && now;
  }, 30000);
  shown = stats;
  return stats;
}

// A point of the drawing canvas as fractions of its box, in window pixels.
async function onCanvas(fx, fy) {
  const [x, y] = await app.exec(`const b = document.getElementById('drawing').getBoundingClientRect();
    return [b.left + ${fx} * b.width, b.top + ${fy} * b.height];`);
  return [String(Math.round(x)), String(Math.round(y))];
}

test('the example project on the board', async () => {
  await clickWithMouse(app, '#try');
  const board = await eventually('eight decoded previews', () => app.exec(`
    const tiles = [...document.querySelectorAll('#photos > li')];
    const ready = tiles.length === 8 && !document.getElementById('busy').open
      && tiles.every((t) => t.querySelector('.preview img').complete && t.querySelector('.preview img').naturalWidth > 0);
    return ready && {
      dates: tiles.map((t) => t.querySelector('.taken-text').textContent),
      count: document.getElementById('count').textContent,
      project: document.getElementById('project').value,
      logo: !document.getElementById('logo-view').hidden,
    };`));
  assert.deepEqual(board, { dates: Array(8).fill('14.12.2026'), count: '8', project: 'Musterobjekt · Hausflur', logo: true });
  // Eight drawings on the board bring thousands of colours; the bare page has a few hundred.
  await screenshot('editor-board-example', (stats) => stats.colors > 5000);
});

test('marks drawn with the real mouse and keyboard in the editor', async () => {
  await clickWithMouse(app, '#photos > li:nth-child(1) .edit');
  await eventually('the editor', () => app.exec("return document.getElementById('editor').open"));
  assert.deepEqual(await app.exec("const c = document.getElementById('drawing'); return [c.width, c.height]"), [1920, 1371]);

  // A yellow rectangle by mouse.
  await app.exec(`document.querySelector('input[name="shape"][value="rect"]').click();
    document.querySelector('input[name="color"][value="yellow"]').click();`);
  await app.xdotool('mousemove', '--window', app.windowId, ...await onCanvas(0.55, 0.2));
  await app.xdotool('mousedown', '1');
  for (const f of [0.6, 0.7, 0.8]) await app.xdotool('mousemove', '--window', app.windowId, ...await onCanvas(f, f - 0.1));
  await app.xdotool('mouseup', '1');
  await eventually('one mark', () => app.exec("return document.getElementById('mark-count').textContent === '1 Markierung'"));

  // A red arrow by keyboard, from the centre to the lower left.
  await app.exec(`document.querySelector('input[name="shape"][value="arrow"]').click();
    document.querySelector('input[name="color"][value="red"]').click();
    document.getElementById('drawing').focus();`);
  await app.pressKeys('Return', 'shift+Left', 'shift+Left', 'shift+Left', 'shift+Left', 'shift+Down', 'shift+Down', 'shift+Down', 'Return');
  // The keys may still be on their way when xdotool returns: wait for the count to move on.
  const count = await eventually('the second mark', () => app.exec(`const t = document.getElementById('mark-count').textContent;
    return t !== '1 Markierung' && t;`));
  assert.equal(count, '2 Markierungen');
  await screenshot('editor-marks');

  // Esc in this engine: the first drops only a mark in progress, the editor stays open.
  await app.pressKeysSeen('Return', 'shift+Up', 'Escape');
  assert.deepEqual(await app.exec(`return [document.getElementById('editor').open,
    document.getElementById('mark-count').textContent]`), [true, '2 Markierungen']);

  // Applied, the tile's overlay carries both marks.
  await clickWithMouse(app, '#apply');
  const overlay = await eventually('the overlay', () => app.exec(`
    const c = document.querySelector('#photos > li:nth-child(1) canvas');
    return !document.getElementById('editor').open && !c.hidden && [c.width, c.height];`));
  assert.deepEqual(overlay, [760, 543]);
  await screenshot('editor-board-marked', (stats) => stats.colors > 5000);
});
