// Saving through the real window: the host's save dialog answered from
// outside, blocks made inside the page (so that large ones never cross the
// driver), and what a save leaves in its folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { eventually } from './harness.mjs';

export { eventually };

export const dialogTitle = { pdf: 'PDF-Protokoll speichern', bildkartothek: 'BildKartothek-Projekt speichern' };
export const PROJECT_HEAD = 'BildKartothek/2\n';
export const PROJECT_END = '\nBildKartothek.\n';
export const MiB = 1024 * 1024;

export function scratch(t, name = 'bk-save-') {
  const dir = mkdtempSync(join(tmpdir(), name));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The host's temporary files of a folder; a save must never leave one.
export const tempFiles = (dir) => readdirSync(dir).filter((name) => /^\.bildkartothek-\d+-\d+\.tmp$/.test(name));

export function assertClean(dir) {
  assert.deepEqual(tempFiles(dir), [], `temporary files left in ${dir}`);
}

// A small tmpfs, so that a save runs out of space: { dir }, or { skip: why } when mounting is not permitted.
export function mountTmpfs(t, size) {
  const dir = mkdtempSync(join(tmpdir(), 'bk-full-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    return { skip: `cannot mount a tmpfs here: ${String(error.stderr || error.message).trim()}` };
  }
  t.after(() => {
    try { execFileSync('umount', [dir], { stdio: 'pipe' }); } catch { /* already gone */ }
    rmSync(dir, { recursive: true, force: true });
  });
  return { dir };
}

const visibleWindows = async (app) => (await app.xdotool('search', '--onlyvisible', '--class', '.'))
  .split('\n').filter(Boolean);

// Keys go in through XTEST only, to the focused dialog. With --window, a key
// that closes its dialog is released towards a window that is gone: the X
// server keeps it down and repeats it into the next dialog, which cancels.
async function keysInto(app, id, ...steps) {
  await app.xdotool('windowfocus', '--sync', id);
  for (const step of steps) await app.xdotool(...step);
}

// Types a full path into the save dialog of this kind. With replace, the
// toolkit's "replace the existing file?" question (a window without a title)
// is answered with its default button.
export async function answerDialog(app, kind, path, { replace = false } = {}) {
  const before = new Set(await visibleWindows(app));
  const dialog = await app.waitForWindow(dialogTitle[kind]);
  // The name field has the focus; a full path replaces folder and name.
  await keysInto(app, dialog, ['key', 'ctrl+a'], ['type', '--delay', '5', path], ['key', 'Return']);
  if (!replace) return;
  before.add(dialog);
  // A completion popup of the name field may flash up as well; the question stays.
  let seen = new Set();
  const question = await eventually('the question to replace the file', async () => {
    const fresh = (await visibleWindows(app)).filter((id) => !before.has(id));
    const steady = fresh.find((id) => seen.has(id));
    seen = new Set(fresh);
    return steady;
  });
  await keysInto(app, question, ['key', 'Return']);
}

export async function cancelDialog(app, kind) {
  await keysInto(app, await app.waitForWindow(dialogTitle[kind]), ['key', 'Escape']);
}

// One generator for the page and for the test: a head, then xorshift bytes,
// then a tail, `size` bytes in all.
function fill(block) {
  const enc = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
  const head = enc(block.head ?? ''), tail = enc(block.tail ?? '');
  const bytes = new Uint8Array(block.size);
  bytes.set(head);
  let x = (block.seed >>> 0) || 1;
  for (let i = head.length; i < block.size - tail.length; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xff;
  }
  bytes.set(tail, block.size - tail.length);
  return bytes;
}

export const expectedBytes = (blocks) => Buffer.concat(blocks.map((block) => fill(block)));

// Sends each block as save_chunk from the page, one at a time; stops at the
// first rejection. Resolves [{ ok, value | error }] per block sent.
export function sendBlocks(app, blocks) {
  return app.executeAsync(`
    const [blocks, done] = arguments;
    const fill = ${fill};
    (async () => {
      const results = [];
      for (const block of blocks) {
        try {
          results.push({ ok: true, value: await __BILDKARTOTHEK__.core.invoke('save_chunk', fill(block)) });
        } catch (error) {
          results.push({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) });
          break;
        }
      }
      return results;
    })().then(done, (error) => done([{ ok: false, error: 'page: ' + error }]));`, blocks);
}

// A button of the page, clicked as the user does.
export const click = async (app, id) => (await app.driver.findElement(By.id(id))).click();

// The page's notification text once one shows.
export const notice = (app) => eventually('a notification', () => app.exec(
  `const n = document.getElementById('notification');
   return n.hidden ? null : document.getElementById('message').textContent;`));

// No task running and no dialog of the page open.
export const idle = (app) => eventually('the page to be idle', () => app.exec(
  `return ['busy', 'confirm', 'editor'].every((id) => !document.getElementById(id).open);`));

export async function dismissNotice(app) {
  await app.exec(`document.getElementById('notification').hidden || document.getElementById('dismiss').click();`);
}
