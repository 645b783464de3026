// The board in the real window (WebKitGTK under Xvfb): a real drag of files
// from another program, moved with the X server's pointer over the page's
// fields and buttons, keeps the drop overlay shown until it leaves the window,
// and then hides it; the example, the photos per page and "Neu" clicked with
// that pointer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './harness.mjs';
import { clickWithMouse, eventually, idle, pageState, snap } from './workflow-support.mjs';
import { startDragSource, fileUris } from './drop-support.mjs';

const photo = fileURLToPath(new URL('../fixtures/images/base.jpg', import.meta.url));

let app, source;
before(async () => {
  app = await startApp();
  await idle(app);
});
after(async () => {
  await source?.close();
  await app?.close();
});

// The pointer moved as a hand moves it: small steps, each one seen by GTK.
async function glide(from, to) {
  const steps = Math.max(1, Math.ceil(Math.hypot(to[0] - from[0], to[1] - from[1]) / 12));
  for (let i = 1; i <= steps; i += 1) {
    const x = from[0] + ((to[0] - from[0]) * i) / steps;
    const y = from[1] + ((to[1] - from[1]) * i) / steps;
    await app.xdotool('mousemove', '--sync', String(Math.round(x)), String(Math.round(y)));
    await sleep(12);
  }
  return to;
}

test('a file dragged across the page keeps the overlay until it leaves the window', async () => {
  source = await startDragSource(app, 'uris', fileUris([photo]));
  // The middle of the source's window.
  const start = [80, 80];
  // Where the pointer goes: through the header fields, along the start screen's buttons, over the top bar.
  const g = await app.geometry();
  const points = await app.exec(`return ['project', 'location', 'date', 'author', 'choose-logo', 'try', 'pick', 'add', 'open', 'new']
    .map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });`);
  // Every change of the overlay and every element entered, as the page sees them.
  await app.exec(`const overlay = document.getElementById('drop');
    globalThis.seen = { overlay: [], entered: 0 };
    new MutationObserver(() => {
      const now = overlay.hidden ? 'hidden' : 'shown';
      if (seen.overlay.at(-1) !== now) seen.overlay.push(now);
    }).observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
    addEventListener('dragenter', () => { seen.entered += 1; }, true);`);

  await app.xdotool('mousemove', '--sync', ...start.map((v) => String(Math.round(v))));
  await app.xdotool('mousedown', '1');
  let at = start;
  try {
    for (const [x, y] of points) at = await glide(at, [g.x + x, g.y + y]);
    const during = await app.exec('return { ...seen, shown: !document.getElementById("drop").hidden }');
    await snap(app, 'board-drag-overlay');
    at = await glide(at, start);
    await sleep(300);
    const after = await app.exec('return { ...seen, shown: !document.getElementById("drop").hidden }');
    assert.ok(during.entered >= 10, `the drag crossed many elements (${during.entered})`);
    assert.deepEqual([during.overlay, during.shown], [['shown'], true], 'shown from the first move and never hidden on the way');
    assert.deepEqual([after.overlay, after.shown], [['shown', 'hidden'], false], 'hidden once the drag left the window');
  } finally {
    // Let go over the source itself: nothing is dropped on the page.
    await app.xdotool('mouseup', '1');
  }
});

test('the example, two photos per page and "Neu", clicked with the pointer', async () => {
  await clickWithMouse(app, '#try');
  let state = await eventually('the example on the board', async () => {
    const s = await pageState(app);
    return !s.busy && s.tiles.length === 8 ? s : null;
  }, 30000);
  assert.deepEqual([state.count, state.sheets, state.confirm], ['8', 'A4 · 2 Seiten', null]);

  // The label around the hidden radio is what the pointer meets.
  await clickWithMouse(app, '.switch label:has(input[name="perPage"][value="2"])');
  state = await eventually('four sheets', async () => {
    const s = await pageState(app);
    return s.sheets === 'A4 · 4 Seiten' ? s : null;
  });
  await snap(app, 'board-example-two-per-page');

  // The example changed: "Neu" asks first, and "Ersetzen" empties the board.
  await clickWithMouse(app, '#new');
  state = await eventually('the question', async () => (await pageState(app)).confirm);
  assert.deepEqual(state, { heading: 'Projekt ersetzen?', ok: 'Ersetzen' });
  await clickWithMouse(app, '#replace');
  state = await eventually('an empty board', async () => {
    const s = await pageState(app);
    return !s.confirm && s.tiles.length === 0 ? s : null;
  });
  assert.deepEqual([state.count, state.sheets, state.header.project, state.logo], ['0', 'A4', '', null]);
  assert.equal(await app.exec('return document.activeElement.id'), 'project');
  await snap(app, 'board-new');
});
