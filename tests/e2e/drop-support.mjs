// Drags from another program onto the real window: a small GTK drag source
// (drag-source.py, run by Debian's python3 with GTK) that offers files as
// text/uri-list or plain text, moved with the X server's pointer.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { root } from './harness.mjs';

const script = join(root, 'tests', 'e2e', 'drag-source.py');

// The source window (160 px square at the screen's top left) on the app's display.
export async function startDragSource(app, mode, items) {
  const child = spawn('/usr/bin/python3', [script, mode, ...items], { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const end = Date.now() + 15000;
  while (!out.includes('ready')) {
    if (child.exitCode !== null || Date.now() > end) throw new Error(`drag source did not start: ${err.slice(-500)}`);
    await sleep(50);
  }
  return {
    drags: () => (out.match(/^done/gm) ?? []).length,
    async close() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((ok) => child.once('exit', ok));
      }
    },
  };
}

// Files as a file manager hands them over.
export const fileUris = (paths) => paths.map((p) => pathToFileURL(p).href);

// A drag with the real pointer from the source onto a point of the page
// (viewport pixels), paced like a hand so that each program sees every
// motion; the drag ends when the source has heard the drop's outcome.
// (Without --sync once the drag runs: xdotool's wait for the pointer takes
// most of a second per step under the drag's grab.)
export async function dragFromSource(app, source, to) {
  const g = await app.geometry();
  const before = source.drags();
  const [ax, ay] = [80, 80];
  const [bx, by] = [g.x + to.x, g.y + to.y];
  await app.xdotool('mousemove', '--sync', String(ax), String(ay));
  await app.xdotool('mousedown', '1');
  for (let step = 1; step <= 20; step += 1) {
    const f = step / 20;
    await app.xdotool('mousemove', String(Math.round(ax + (bx - ax) * f)), String(Math.round(ay + (by - ay) * f)));
    await sleep(40);
  }
  // A few motions over the target, as a hand hovers before letting go.
  for (let step = 0; step < 5; step += 1) {
    await app.xdotool('mousemove', String(bx + (step % 2)), String(by));
    await sleep(60);
  }
  await app.xdotool('mouseup', '1');
  const end = Date.now() + 10000;
  while (source.drags() === before && Date.now() < end) await sleep(50);
}

// The middle of an element of the page, in viewport pixels.
export const middleOf = (app, id) => app.exec(`const r = document.getElementById(arguments[0]).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, id);
