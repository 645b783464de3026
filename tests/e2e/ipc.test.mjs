// The command channel of the real window: who may call what, raw and JSON
// bodies through to the commands and the native save dialog, bodies of every
// form and the run key that stays in the page interface, and the
// close-request hook from the title bar to the end of the program.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { blankPage, eventually, hostCaughtUp, startApp, startSiteServer } from './harness.mjs';
import { answerDialog, cancelDialog, dialogTitle, tempFiles } from './save-support.mjs';

const notGranted = (command) => `Befehl nicht erlaubt: ${command}`;

async function visibleWindows(app) {
  return (await app.xdotool('search', '--onlyvisible', '--name', '.').catch(() => '')).split('\n').filter(Boolean).length;
}

// The host shows its dialogs in the order they are asked for: once one asked
// for now is up, a dialog that an earlier call had opened would be there too.
async function onlyTheDialogAskedFor(app) {
  await app.exec(`window.__probe = null;
    __BILDKARTOTHEK__.core.invoke('save_begin', { kind: 'pdf' }).then((v) => { window.__probe = { v }; }, (e) => { window.__probe = { e }; });`);
  await app.waitForWindow(dialogTitle.pdf);
  assert.equal(await visibleWindows(app), 2, 'no dialog beside the one asked for');
  await cancelDialog(app, 'pdf');
  assert.deepEqual(await eventually('the dialog cancelled', () => app.exec('return window.__probe')), { v: false });
}

// A raw call of the endpoint, as a page could make it without the interface.
const rawCall = `const [command, headers, done] = arguments;
  fetch('ipc://localhost/' + encodeURIComponent(command), { method: 'POST', headers, body: '{}' })
    .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ failed: String(e) }));`;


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
    await onlyTheDialogAskedFor(app);
  });

  test('a call without the run key or with a wrong one is refused before the grants', async () => {
    const key = app.runKey();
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
    const key = app.runKey();
    await app.driver.get(`${site.origin}/page.html`);
    assert.equal(await app.exec('return typeof globalThis.__BILDKARTOTHEK__'), 'undefined');
    const reply = await app.executeAsync(rawCall, 'fw:window|destroy',
      { 'Content-Type': 'application/json', 'X-BildKartothek-Key': key });
    assert.deepEqual(reply, { status: 400, text: 'Aufruf abgelehnt: nur die eigene Seite darf den Befehl senden.' });
    await app.driver.get(blankPage);
    await hostCaughtUp(app);
    assert.equal(await visibleWindows(app), 1, 'the window is still there');
  });
});


// Bodies made in the page by name, since a Blob or a stream cannot cross the driver.
const makeBody = `const bodies = {
    blob: () => new Blob(['%PDF-1.7']), file: () => new File(['%PDF-1.7'], 'a.pdf'),
    formWithFile: () => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; },
    form: () => { const f = new FormData(); f.append('a', 'b'); return f; },
    stream: () => new ReadableStream({ start(c) { c.enqueue(new Uint8Array([1])); c.close(); } }),
    params: () => new URLSearchParams('a=b'), arrayBuffer: () => new ArrayBuffer(8), words: () => new Uint16Array(4),
    view: () => new DataView(new ArrayBuffer(8)), bytes: () => new Uint8Array([37, 80, 68, 70, 45]),
    text: () => '%PDF-1.7', none: () => undefined,
  };`;
const bodyNames = ['blob', 'file', 'formWithFile', 'form', 'stream', 'params', 'arrayBuffer', 'words', 'view', 'bytes',
  'text', 'none'];

describe('request bodies and the run key', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.close(); });

  // A page that wraps fetch, JSON.stringify or the like must not read the
  // key off the interface's own requests, nor crash the program with a Blob body.
  test('no script of the page gets hold of the run key', async () => {
    const { seen, replies } = await app.executeAsync(`const done = arguments[0];
      const seen = [];
      const note = (what, value) => { try { seen.push(what + ' ' + JSON.stringify(value)); } catch (_) { seen.push(what); } };
      const undo = [];
      const patch = (target, name, descriptor) => {
        const before = Object.getOwnPropertyDescriptor(target, name);
        Object.defineProperty(target, name, { configurable: true, ...descriptor });
        undo.push(() => (before ? Object.defineProperty(target, name, before) : delete target[name]));
      };
      const fetchBefore = window.fetch, stringifyBefore = JSON.stringify;
      patch(window, 'fetch', { writable: true, value: function (url, init) { note('fetch', init); return fetchBefore.apply(this, arguments); } });
      for (const name of ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode',
        'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'X-BildKartothek-Key'])
        patch(Object.prototype, name, { get() { note('getter ' + name, this); return undefined; }, set(v) { note('setter ' + name, v); } });
      patch(Object.prototype, Symbol.iterator, { get() { note('iterator', this); return undefined; } });
      patch(JSON, 'stringify', { writable: true, value: (v) => new Blob([stringifyBefore(v) ?? '{}']) });
      patch(Uint8Array, Symbol.hasInstance, { value: () => true });
      patch(Function.prototype, 'apply', { writable: true, value: Function.prototype.apply });
      patch(Reflect, 'apply', { writable: true, value: (f, t, a) => { note('apply', a); return f.call(t, ...a); } });
      const api = __BILDKARTOTHEK__.core;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
      (async () => {
        const replies = [await settle(api.invoke('save_abort')), await settle(api.invoke('save_chunk', new Blob(['%PDF-']))),
          await settle(api.invoke('save_chunk', new Uint8Array([1]))), await settle(api.invoke('drop_read', { batch: 0, index: 0 }))];
        undo.reverse().forEach((f) => f());
        done({ seen, replies });
      })();`);
    const key = app.runKey();
    assert.ok(!seen.some((entry) => entry.includes(key)), 'the key was seen');
    assert.deepEqual(replies, [{ ok: null }, { error: 'Ungültige Anfrage.' },
      { error: 'Kein Speichervorgang aktiv. Bitte erneut speichern.' }, { error: 'Nicht verfügbar.' }]);
  });

  test('every body form gets an answer, and a save that is open goes on', async (t) => {
    const dir = mkdtempSync(join(tmpdir(), 'bk-e2e-bodies-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const target = join(dir, 'Bericht.pdf');
    const begin = app.invoke('save_begin', { kind: 'pdf' });
    await answerDialog(app, 'pdf', target);
    assert.deepEqual(await begin, { ok: true, value: true });
    assert.deepEqual(await app.invoke('save_chunk', { __bytes: [...Buffer.from('%PDF-1.7\n')] }), { ok: true, value: null });

    // Through the interface: what the host cannot be handed is refused at once,
    // the rest reaches the command as JSON or as raw bytes.
    const viaInterface = await app.executeAsync(`const [names, done] = arguments; ${makeBody}
      (async () => {
        const out = {};
        for (const name of names) {
          out[name] = await __BILDKARTOTHEK__.core.invoke('save_chunk', bodies[name]()).then((v) => ({ ok: v }), (e) => ({ error: e }));
        }
        return out;
      })().then(done);`, bodyNames.filter((name) => name !== 'bytes'));
    const refused = { error: 'Ungültige Anfrage.' };
    const notBinary = { error: 'Die Dateidaten wurden nicht als Binärdaten übertragen.' };
    assert.deepEqual(viaInterface, {
      blob: refused, file: refused, formWithFile: refused, form: refused, stream: refused, params: refused,
      arrayBuffer: notBinary, words: notBinary, view: notBinary, text: notBinary, none: notBinary,
    });

    // Straight to the endpoint, which is all a page can do without the key.
    const keys = { none: null, wrong: '0'.repeat(64) };
    const direct = await app.executeAsync(`const [names, keys, done] = arguments; ${makeBody}
      (async () => {
        const out = {};
        for (const name of names) {
          for (const [which, key] of Object.entries(keys)) {
            const init = { method: 'POST', headers: key ? { 'X-BildKartothek-Key': key } : {}, body: bodies[name]() };
            if (name === 'stream') init.duplex = 'half';
            out[name + ' ' + which] = await fetch('ipc://localhost/save_chunk', init)
              .then(async (r) => r.status + ' ' + await r.text(), (e) => 'not sent: ' + e.name);
          }
        }
        return out;
      })().then(done);`, bodyNames, keys);
    const noKey = '400 Aufruf abgelehnt: ungültiger Schlüssel.';
    const expected = {};
    for (const name of bodyNames) for (const which of Object.keys(keys)) expected[`${name} ${which}`] = noKey;
    // The engine itself does not send a stream.
    expected['stream none'] = expected['stream wrong'] = 'not sent: NotSupportedError';
    assert.deepEqual(direct, expected);

    assert.deepEqual(await app.invoke('save_chunk', { __bytes: [...Buffer.from('%%EOF\n')] }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('save_finish', {}), { ok: true, value: null });
    assert.equal(readFileSync(target, 'utf8'), '%PDF-1.7\n%%EOF\n');
    assert.deepEqual(readdirSync(dir), ['Bericht.pdf']);
  });

  // The engine holds a body of any size in the host's memory before the host
  // can refuse it, so the page must. An ungranted name shows whether a call got
  // through: only the host answers "Befehl nicht erlaubt".
  test('a byte array or a JSON text over the bound is refused in the page, without reaching the host', async () => {
    const bound = 67_108_864;
    const cases = [
      { name: 'bytes one over', bytes: bound + 1, want: 'Ungültiger Datenblock.' },
      { name: 'bytes at the bound', bytes: bound, want: notGranted('format_disk') },
      // {"t":"…"} is 8 bytes around the text.
      { name: 'JSON one over', text: 'a', count: bound - 7, want: 'Ungültige Anfrage.' },
      { name: 'JSON at the bound', text: 'a', count: bound - 8, want: notGranted('format_disk') },
      // Fewer UTF-16 units than the bound, more UTF-8 bytes: the bytes count.
      { name: 'JSON over in UTF-8 only', text: 'ä', count: (bound - 8) / 2 + 1, want: 'Ungültige Anfrage.' },
      { name: 'JSON at the bound in UTF-8', text: 'ä', count: (bound - 8) / 2, want: notGranted('format_disk') },
      { name: 'JSON over in pairs', text: '😀', count: (bound - 8) / 4 + 1, want: 'Ungültige Anfrage.' },
    ];
    for (const c of cases) {
      const reply = await app.executeAsync(`const [c, done] = arguments;
        const args = c.bytes ? new Uint8Array(c.bytes) : { t: c.text.repeat(c.count) };
        __BILDKARTOTHEK__.core.invoke('format_disk', args).then(() => done('answered'), (e) => done(e));`, c);
      assert.equal(reply, c.want, c.name);
    }
  });

  // With the run key, as only the tests have it: JSON the host must take as ill-formed.
  test('a JSON body over the bound, or naming a member twice, is refused as a whole', async () => {
    const send = (command, body) => app.executeAsync(`const [command, key, body, done] = arguments;
      const text = body.over ? '{"kind":"pdf"}' + ' '.repeat(body.over - 20) + '"junk"' : body.text;
      fetch('ipc://localhost/' + command, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-BildKartothek-Key': key }, body: text })
        .then(async (r) => done(r.status + ' ' + await r.text()), (e) => done('failed: ' + e));`, command, app.runKey(), body);
    const refused = '400 Ungültige Anfrage.';
    // 67,108,871 bytes whose first 64 MiB + 1 parse as {"kind":"pdf"}: the whole body counts.
    assert.equal(await send('save_begin', { over: 67_108_871 }), refused);
    assert.equal(await send('save_begin', { text: '{"kind":1,"kind":"nope"}' }), refused);
    assert.equal(await send('save_begin', { text: '{"kind":"pdf","kind":"pdf"}' }), refused);
    assert.equal(await send('drop_read', { text: '{"batch":-1,"batch":0,"index":0}' }), refused);
    assert.equal(await send('drop_read', { text: '{"batch":0,"index":0}' }), '400 Nicht verfügbar.');
    await onlyTheDialogAskedFor(app);
  });
});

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
        await app.driver.get(blankPage);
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
          await hostCaughtUp(app);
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

  // Guards the exit against a save opened in its last tick: no dialog may
  // come up once the window is gone, and none may leave a temporary file.
  test('a save opened in the tick the window is destroyed shows no dialog after the window and leaves nothing', async (t) => {
    const dir = mkdtempSync(join(tmpdir(), 'bk-e2e-race-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const visible = (app, name) => app.xdotool('search', '--onlyvisible', '--name', `^${name}$`).then((ids) => ids !== '', () => false);
    const outlived = [];
    for (let run = 0; run < 15; run++) {
      // Fifteen starts in a row: one that finds no display on a busy machine
      // is started again, since the start is not what is tried here.
      const app = await startApp().catch(() => startApp());
      try {
        await app.exec(`setTimeout(() => {
          __BILDKARTOTHEK__.core.invoke('save_begin', { kind: 'pdf' }).catch(() => {});
          __BILDKARTOTHEK__.window.getCurrentWindow().destroy();
        }, 20);`);
        // Until the program has ended, a dialog up without the window is
        // answered as a user would answer it.
        const running = () => { try { process.kill(app.appPid, 0); return true; } catch { return false; } };
        for (const end = Date.now() + 20000; running() && Date.now() < end;) {
          // The window first: once it is gone it does not come back, so a dialog seen after that outlived it.
          if (!(await visible(app, 'BildKartothek')) && await visible(app, dialogTitle.pdf)) {
            if (!outlived.includes(run)) outlived.push(run);
            await app.typeIntoDialog(dialogTitle.pdf, join(dir, `Bericht-${run}.pdf`)).catch(() => {});
          }
          await sleep(20);
        }
        assert.ok(!running(), 'the program ended');
      } finally {
        await app.close();
      }
      assert.deepEqual(tempFiles(dir), [], `run ${run}`);
    }
    assert.deepEqual(outlived, [], 'runs in which the dialog outlived the window');
    assert.deepEqual(readdirSync(dir), []);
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
