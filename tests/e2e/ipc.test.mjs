// The command channel of the real window: who may call what, raw and JSON
// bodies through to the commands and the native save dialog, and the
// close-request hook from the title bar to the end of the program.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { eventually, startApp, startSiteServer } from './harness.mjs';
import { answerDialog } from './save-support.mjs';

const notGranted = (command) => `Befehl nicht erlaubt: ${command}`;

async function visibleWindows(app) {
  return (await app.xdotool('search', '--onlyvisible', '--name', '.').catch(() => '')).split('\n').filter(Boolean).length;
}

// A raw call of the endpoint, as a page could make it without the interface.
const rawCall = `const [command, headers, done] = arguments;
  fetch('ipc://localhost/' + encodeURIComponent(command), { method: 'POST', headers, body: '{}' })
    .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }));`;

// The run key as the page's interface sends it (read off its own request).
const captureKey = `const done = arguments[0];
  const original = window.fetch;
  window.fetch = (url, options) => { window.fetch = original; done(options.headers['X-BildKartothek-Key']); return original(url, options); };
  __BILDKARTOTHEK__.core.invoke('save_abort');`;

describe('the command channel', () => {
  let app, site, dir;
  before(async () => {
    site = await startSiteServer({ '/page.html': { body: '<!doctype html><title>Fremd</title><p>fremd</p>' } });
    app = await startApp();
    dir = mkdtempSync(join(tmpdir(), 'bk-e2e-save-'));
  });
  after(async () => {
    await app?.close();
    await site?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('granted commands reach the application with JSON and raw bodies', async () => {
    assert.deepEqual(await app.invoke('save_abort'), { ok: true, value: null });
    // Answers of the commands themselves, not of the framework: the call got through.
    for (const [command, args] of [['drop_read', { batch: 1, index: 0 }], ['save_chunk', { __bytes: [37, 80, 68, 70, 45] }],
      ['save_finish', {}]]) {
      const reply = await app.invoke(command, args);
      assert.equal(reply.ok, false, command);
      assert.ok(!reply.error.startsWith('Befehl') && !reply.error.startsWith('Aufruf'), `${command}: ${reply.error}`);
    }
  });

  test('ungranted and unknown commands are refused with a text naming them', async () => {
    const names = ['Save_begin', 'save_begin ', 'save_begi', 'save_beginx', 'format_disk', 'fw:event|unlisten',
      'fw:event|emit', 'fw:window|close', 'fw:window|set_title', 'fw:dialog|save', 'fw:dialog|open', 'fw:dialog|message'];
    for (const name of names) assert.deepEqual(await app.invoke(name, {}), { ok: false, error: notGranted(name) }, name);
    // The save dialog's page script is there, but its commands are not granted: no dialog opens.
    const viaDialog = await app.executeAsync(`const done = arguments[0];
      __BILDKARTOTHEK__.dialog.save({}).then(() => done('opened'), (e) => done(e));`);
    assert.equal(viaDialog, notGranted('fw:dialog|save'));
    await sleep(200);
    assert.equal(await visibleWindows(app), 1);
  });

  test('a call without the run key or with a wrong one is refused before the grants', async () => {
    const key = await app.executeAsync(captureKey);
    assert.match(key, /^[0-9a-f]{64}$/);
    const refused = { status: 400, text: 'Aufruf abgelehnt: ungültiger Schlüssel.' };
    assert.deepEqual(await app.executeAsync(rawCall, 'save_abort', { 'Content-Type': 'application/json' }), refused);
    const wrong = key.replace(/.$/, (c) => (c === '0' ? '1' : '0'));
    assert.deepEqual(await app.executeAsync(rawCall, 'save_abort',
      { 'Content-Type': 'application/json', 'X-BildKartothek-Key': wrong }), refused);
    assert.deepEqual(await app.executeAsync(rawCall, 'format_disk', { 'Content-Type': 'application/json' }), refused);
    assert.deepEqual(await app.executeAsync(rawCall, 'save_abort',
      { 'Content-Type': 'application/json', 'X-BildKartothek-Key': key }), { status: 200, text: 'null' });
  });

  test('the native save dialog is answered by typing a path; the file holds exactly the bytes sent', async () => {
    const target = join(dir, 'Bericht.pdf');
    writeFileSync(target, 'old');
    await app.exec(`window.__begin = null;
      __BILDKARTOTHEK__.core.invoke('save_begin', { kind: 'pdf' }).then((v) => { window.__begin = { v }; }, (e) => { window.__begin = { e }; });`);
    const dialog = await app.waitForWindow('PDF-Protokoll speichern');
    const name = await app.xdotool('getwindowname', dialog);
    assert.equal(name, 'PDF-Protokoll speichern');
    const transient = execFileSync('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR'], { env: app.env, encoding: 'utf8' });
    assert.equal(Number(transient.trim().split(' ').pop()), Number(app.windowId), 'the dialog belongs to the window');
    // An existing file: the dialog asks before replacing it, and is answered once the question is up.
    await answerDialog(app, 'pdf', target, { replace: true });
    const begin = await eventually('save_begin answered', () => app.exec('return window.__begin'));
    assert.deepEqual(begin, { v: true });
    const bytes = Buffer.concat([Buffer.from('%PDF-1.7\n'), Buffer.from([0, 255, 10, 13, 128]), Buffer.from('\n%%EOF\n')]);
    assert.deepEqual(await app.invoke('save_chunk', { __bytes: [...bytes] }), { ok: true, value: null });
    assert.equal(readFileSync(target, 'utf8'), 'old', 'the target is untouched until the end');
    assert.deepEqual(await app.invoke('save_finish', {}), { ok: true, value: null });
    assert.deepEqual(readFileSync(target), bytes);
    assert.deepEqual(readdirSync(dir), ['Bericht.pdf']);
  });

  test('a page of another origin gets no interface and is refused even with the run key', async () => {
    const key = await app.executeAsync(captureKey);
    await app.driver.get(`${site.origin}/page.html`);
    assert.equal(await app.exec('return typeof globalThis.__BILDKARTOTHEK__'), 'undefined');
    const reply = await app.executeAsync(rawCall, 'fw:window|destroy',
      { 'Content-Type': 'application/json', 'X-BildKartothek-Key': key });
    assert.deepEqual(reply, { status: 400, text: 'Aufruf abgelehnt: nur die eigene Seite darf den Befehl senden.' });
    await sleep(200);
    assert.equal(await visibleWindows(app), 1, 'the window is still there');
  });
});

// A page of the application's own origin without the page's own close guard.
const plainPage = 'bildkartothek://localhost/fonts/OFL-Inter.txt';

describe('closing the window', () => {
  const cases = [
    { name: 'without a handler the window closes', handler: null, closes: true },
    { name: 'a handler that lets it go closes it', handler: '() => { window.__asked++; }', closes: true },
    { name: 'an async handler that vetoes keeps it', handler: 'async (e) => { window.__asked++; await null; e.preventDefault(); }', closes: false },
    { name: 'a handler that fails keeps it', handler: '() => { window.__asked++; throw new Error("kaputt"); }', closes: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const app = await startApp();
      try {
        await app.driver.get(plainPage);
        await app.ready();
        if (c.handler) {
          const registered = await app.executeAsync(`const done = arguments[0]; window.__asked = 0;
            __BILDKARTOTHEK__.window.getCurrentWindow().onCloseRequested(${c.handler})
              .then((unlisten) => done(typeof unlisten), (e) => done('refused: ' + e));`);
          assert.equal(registered, 'function');
        }
        await app.requestClose();
        if (c.closes) {
          assert.ok(await app.exited(), 'the program ended');
        } else {
          await eventually('the handler ran', () => app.exec('return window.__asked === 1'));
          await sleep(300);
          assert.equal(await visibleWindows(app), 1);
          // The page can still close it itself.
          // Later than the script's own answer, which the closing window would cut off.
          await app.exec('setTimeout(() => __BILDKARTOTHEK__.window.getCurrentWindow().destroy(), 50)');
          assert.ok(await app.exited(), 'destroy ended the program');
        }
      } finally {
        await app.close();
      }
    });
  }

  test('after the page’s process died the page is loaded afresh and the window still closes', async () => {
    const app = await startApp();
    try {
      // Make the page veto, so a close could only go through if the dead page's hook is forgotten.
      await app.exec(`__BILDKARTOTHEK__.window.getCurrentWindow().onCloseRequested((e) => e.preventDefault());`);
      const webProcess = () => {
        try {
          return execFileSync('pgrep', ['-P', String(app.appPid)], { encoding: 'utf8' }).trim().split('\n')
            .find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
        } catch {
          return undefined;  // between processes, or one ending as we look
        }
      };
      const dead = webProcess();
      assert.ok(dead, 'the web process');
      process.kill(Number(dead), 'SIGKILL');
      // WebDriver drops its session with the page; the pixels show the page is back.
      await eventually('a new page process', () => { const p = webProcess(); return p && p !== dead; });
      await eventually('the page drawn again', async () => {
        const s = await app.imageStats(await app.screenshot('window-after-crash'));
        return s.colors > 64 && s.stddev > 0.05;
      });
      await app.requestClose();
      assert.ok(await app.exited(), 'the program ended');
    } finally {
      await app.close();
    }
  });

  test('the real page closes without asking when nothing is unsaved, and an open save leaves no temporary file', async () => {
    const app = await startApp();
    const dir = mkdtempSync(join(tmpdir(), 'bk-e2e-exit-'));
    try {
      await app.exec(`window.__begin = null;
        __BILDKARTOTHEK__.core.invoke('save_begin', { kind: 'bildkartothek' }).then((v) => { window.__begin = v; });`);
      await app.typeIntoDialog('BildKartothek-Projekt speichern', join(dir, 'Projekt.bildkartothek'));
      await eventually('save_begin answered', () => app.exec('return window.__begin === true'));
      assert.deepEqual(await app.invoke('save_chunk', { __bytes: [...Buffer.from('BildKartothek/2\n')] }), { ok: true, value: null });
      assert.equal(readdirSync(dir).filter((f) => f.endsWith('.tmp')).length, 1);
      await app.requestClose();
      assert.ok(await app.exited(), 'the program ended');
      assert.deepEqual(readdirSync(dir), []);
    } finally {
      await app.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
