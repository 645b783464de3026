// What the application's origin allows in the real window: no way out to a
// network address, not even to a server on the loopback's port 80, and no
// interface, run key or unguarded script on a document that is not one of
// the application's HTML pages.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { blankPage, startApp } from './harness.mjs';

// Every TCP connection to host:port, with what was sent on it; null when the
// port cannot be bound here.
async function listenOn(host, port) {
  const seen = [];
  const server = createServer((socket) => {
    const connection = { from: socket.remoteAddress, data: '' };
    seen.push(connection);
    socket.on('data', (d) => { connection.data += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.setTimeout(3000, () => socket.destroy());
  });
  const bound = await new Promise((ok) => {
    server.once('error', (error) => ok(error));
    server.listen(port, host, () => ok(null));
  });
  if (bound) return { failed: `${bound.code ?? bound.message}` };
  return { seen, close: () => new Promise((ok) => server.close(ok)) };
}

// Each way a page has to send something to a network address; resolves with
// the policy violations the page saw.
const tryEverything = `const done = arguments[0];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
  const attempt = (f) => { try { return Promise.resolve(f()).then(() => 'sent', () => 'refused'); } catch (_) { return 'refused'; } };
  const body = 'the user\\'s text';
  const results = {
    ipcHttp: attempt(() => fetch('http://ipc.localhost/save_abort', { mode: 'no-cors', method: 'POST', body })),
    loopback: attempt(() => fetch('http://127.0.0.1/', { mode: 'no-cors', method: 'POST', body })),
    localhost: attempt(() => fetch('http://localhost/', { mode: 'no-cors' })),
    socket: attempt(() => new WebSocket('ws://127.0.0.1/')),
    events: attempt(() => new EventSource('http://127.0.0.1/events')),
    xhr: attempt(() => new Promise((ok, fail) => {
      const x = new XMLHttpRequest();
      x.open('POST', 'http://127.0.0.1/xhr');
      x.onload = ok; x.onerror = fail;
      x.send(body);
    })),
  };
  // Queued whatever becomes of it: only the listener can tell.
  navigator.sendBeacon('http://127.0.0.1/beacon', body);
  const image = new Image();
  image.src = 'http://127.0.0.1/image.png';
  for (const rel of ['preconnect', 'dns-prefetch', 'prefetch', 'preload']) {
    const link = document.createElement('link');
    link.rel = rel; link.href = 'http://127.0.0.1/' + rel; link.as = 'image';
    document.head.append(link);
  }
  location.href = 'http://127.0.0.1/navigated';
  Promise.all(Object.entries(results).map(async ([k, v]) => [k, await v]))
    .then((entries) => setTimeout(() => done({ results: Object.fromEntries(entries), violations }), 1500));`;

describe('the application origin', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.close(); });

  test('the page reaches no network address, not even a server on the loopback\'s port 80', async (t) => {
    const v4 = await listenOn('127.0.0.1', 80);
    if (v4.failed) return t.skip(`cannot listen on 127.0.0.1:80 here (${v4.failed})`);
    t.after(() => v4.close());
    const v6 = await listenOn('::1', 80);
    if (!v6.failed) t.after(() => v6.close());

    const { results, violations } = await app.executeAsync(tryEverything);
    await sleep(1000);  // anything let through would have connected by now
    assert.deepEqual(v4.seen, [], 'nothing reached 127.0.0.1:80');
    if (!v6.failed) assert.deepEqual(v6.seen, [], 'nothing reached [::1]:80');
    assert.deepEqual(results, {
      ipcHttp: 'refused', loopback: 'refused', localhost: 'refused', socket: 'refused', events: 'refused',
      xhr: 'refused',
    });
    assert.ok(violations.some((v) => v.startsWith('connect-src http://ipc.localhost')), violations.join('\n'));
    assert.equal(await app.exec('return location.href'), 'bildkartothek://localhost/index.html');
  });

  // Only the application's HTML pages get the page interface with the run
  // key; every other document the scheme serves gets neither it nor eval.
  test('documents that are not the application\'s HTML pages get no interface and no eval', async () => {
    const pages = [
      ['bildkartothek://localhost/icon.svg', 'undefined'],
      ['bildkartothek://localhost/demo/demo.json', 'undefined'],
      ['bildkartothek://localhost/fonts/OFL-Inter.txt', 'undefined'],
      ['bildkartothek://localhost/fonts/OFL-BricolageGrotesque.txt', 'undefined'],
      ['bildkartothek://localhost/nicht-da.html', 'undefined'],  // a miss is a text too
      [blankPage, 'object'],
      ['bildkartothek://localhost/index.html', 'object'],
    ];
    const seen = [];
    for (const [url] of pages) {
      await app.driver.get(url);
      seen.push([url, ...await app.exec(`return [typeof globalThis.__BILDKARTOTHEK__,
        (() => { try { return eval('"ran"'); } catch (e) { return e.name; } })(),
        (() => { try { return new Function('return "ran"')(); } catch (e) { return e.name; } })()];`)]);
    }
    assert.deepEqual(seen, pages.map(([url, api]) => [url, api, 'EvalError', 'EvalError']));
  });
});
