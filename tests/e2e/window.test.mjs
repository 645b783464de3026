// The real window under Xvfb: its shape, the drawn page, the page's security
// policy, what the window refuses to do, and the persistent profile.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { eventually, startApp, startSiteServer } from './harness.mjs';

describe('the main window', () => {
  let app, site;
  before(async () => {
    site = await startSiteServer({
      '/elsewhere.js': { type: 'text/javascript', body: 'window.__fromElsewhere = true;' },
      '/data.json': { type: 'application/json', body: '{}' },
      '/style.css': { type: 'text/css', body: 'body { color: red }' },
    });
    app = await startApp();
  });
  after(async () => {
    await app?.close();
    await site?.close();
  });

  test('one window titled "BildKartothek", 1180 × 780, centred, showing the page', async () => {
    const windows = (await app.xdotool('search', '--onlyvisible', '--name', '^BildKartothek$')).split('\n');
    assert.equal(windows.length, 1);
    assert.deepEqual(await app.geometry(), { x: 210, y: 110, width: 1180, height: 780 });
    assert.deepEqual(await app.exec('return [innerWidth, innerHeight, location.href]'),
      [1180, 780, 'bildkartothek://localhost/index.html']);
    // The text font is the page's own (served as WOFF2), not a fallback.
    const page = await eventually('the page with its fonts', async () => {
      const p = await app.exec(`return {
        fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
        icons: document.querySelectorAll('[data-icon] svg').length,
        heading: document.querySelector('h1')?.textContent.trim(),
      };`);
      return p.fonts.includes('Inter') ? p : null;
    });
    assert.ok(page.icons > 0);
    assert.equal(page.heading, 'BildKartothek');
    // Drawn, not a blank or an error view: many colours, real contrast.
    const stats = await eventually('a drawn page', async () => {
      const s = await app.imageStats(await app.screenshot('window-main'));
      return s.colors > 64 && s.stddev > 0.05 ? s : null;
    });
    assert.ok(stats.mean > 0.2, 'not a dark error view');
  });

  test('cannot be made smaller than 900 × 600', async () => {
    await app.driver.manage().window().setRect({ width: 500, height: 400 });
    const { width, height } = await app.geometry();
    assert.ok(width >= 900 && height >= 600, `${width} × ${height}`);
    await app.driver.manage().window().setRect({ width: 1180, height: 780 });
  });

  test('the policy refuses inline scripts, scripts and styles from elsewhere and other connections', async () => {
    const result = await app.executeAsync(`const [origin, done] = arguments;
      const violations = [], policies = new Set();
      document.addEventListener('securitypolicyviolation', (e) => {
        violations.push(e.violatedDirective.split(' ')[0].replace(/-elem$/, ''));
        policies.add(e.originalPolicy);
      });
      const inline = document.createElement('script');
      inline.textContent = 'window.__inline = true;';
      document.head.append(inline);
      const load = (el) => new Promise((ok) => { el.onload = () => ok('loaded'); el.onerror = () => ok('refused'); document.head.append(el); });
      const script = document.createElement('script');
      script.src = origin + '/elsewhere.js';
      const style = document.createElement('link');
      style.rel = 'stylesheet';
      style.href = origin + '/style.css';
      Promise.all([load(script), load(style),
        fetch(origin + '/data.json').then(() => 'loaded', () => 'refused'),
        fetch('index.html').then(() => 'loaded', () => 'refused'),
        __BILDKARTOTHEK__.core.invoke('save_abort').then(() => 'loaded', (e) => 'refused: ' + e),
      ]).then(([script, style, remote, self, ipc]) => setTimeout(() => done({
        inline: window.__inline === true, elsewhere: window.__fromElsewhere === true,
        script, style, remote, self, ipc, violations, policies: [...policies] }), 100));`, site.origin);
    // The host's header, not only the page's own meta policy: it alone carries
    // frame-ancestors and the script hashes.
    const header = result.policies.find((p) => p.includes('frame-ancestors'));
    delete result.policies;
    assert.ok(header, 'the policy came with the page');
    assert.match(header, /^default-src 'none'; font-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+\/]{43}=')+; style-src 'self'; img-src 'self' data: blob:; connect-src ipc:; base-uri 'none'; form-action 'none'; object-src 'none'; frame-ancestors 'none'$/);
    assert.deepEqual(
      { ...result, violations: [...new Set(result.violations)].sort() },
      { inline: false, elsewhere: false, script: 'refused', style: 'refused', remote: 'refused', self: 'refused',
        ipc: 'loaded', violations: ['connect-src', 'script-src', 'style-src'].sort() });
    assert.deepEqual(site.requests, [], 'nothing reached the other server');
  });

  test('neither navigates away, opens windows nor zooms by keyboard', async () => {
    const opened = await app.exec(`const w = window.open('bildkartothek://localhost/index.html'); return w === null;`);
    assert.equal(opened, true);
    await app.exec(`location.href = 'https://example.org/';`);
    await sleep(300);
    assert.equal(await app.exec('return location.href'), 'bildkartothek://localhost/index.html');
    await app.exec('window.__sameDocument = true;');
    for (const keys of ['ctrl+plus', 'ctrl+minus', 'ctrl+equal', 'ctrl+0', 'F5', 'ctrl+r', 'alt+Left']) {
      await app.pressKeys(keys);
      await sleep(150);
      assert.deepEqual(await app.exec('return [innerWidth, devicePixelRatio, window.__sameDocument]'), [1180, 1, true], keys);
    }
    assert.equal((await app.xdotool('search', '--onlyvisible', '--name', '.')).split('\n').length, 1, 'still one window');
  });

  // Every entry of the page's own menu (back, forward, reload) would drop the
  // user's work, so a right-click there opens none; a text field keeps its
  // editing menu.
  test('the context menu offers nothing that leaves or reloads the page', async () => {
    await app.exec('window.__sameDocument = true;');
    const near = (a, b) => Math.abs(a.mean - b.mean) < 0.002 && Math.abs(a.stddev - b.stddev) < 0.002;
    const shot = async (name) => app.imageStats(await app.screenshot(name));
    const rightClick = async (x, y) => {
      await app.xdotool('mousemove', '--window', app.windowId, String(x), String(y));
      await app.xdotool('click', '3');
    };
    const before = await eventually('a settled page', async () => {
      const a = await shot('window-context-before');
      await sleep(300);
      const b = await shot('window-context-before');
      return near(a, b) && b;
    });
    await rightClick(700, 700);  // the empty drop zone
    await sleep(800);
    assert.ok(near(await shot('window-context-page'), before), 'no menu over the page');
    const field = await app.exec(`const b = document.getElementById('project').getBoundingClientRect();
      return [Math.round(b.left + 20), Math.round(b.top + b.height / 2)];`);
    await rightClick(...field);
    await eventually('the editing menu', async () => !near(await shot('window-context-field'), before));
    await app.pressKeys('Escape');
    assert.equal(await app.exec('return window.__sameDocument'), true);
  });

  test('a file dropped on the page that the page does not take leaves the page in place', async () => {
    // A drop is delivered to the page as ordinary DnD; when nothing takes it
    // the engine would open the file, which the window refuses.
    await app.exec(`location.href = 'file:///etc/hostname';`);
    await sleep(300);
    assert.equal(await app.exec('return location.href'), 'bildkartothek://localhost/index.html');
  });
});

test('the page keeps its local storage from one run to the next', async () => {
  const home = mkdtempSync(join(tmpdir(), 'bk-e2e-profile-'));
  try {
    let app = await startApp({ home });
    try {
      await app.exec(`localStorage.setItem('e2e:probe', 'bleibt');`);
      await app.requestClose();  // a clean page closes without asking
      assert.ok(await app.exited(), 'the program ended');
    } finally {
      await app.close();
    }
    // Under the package name, which never changes: a new name would start users afresh.
    assert.ok(existsSync(join(home, '.local', 'share', 'bildkartothek')), 'the profile lies in the data folder');
    app = await startApp({ home });
    try {
      assert.equal(await app.exec(`return localStorage.getItem('e2e:probe')`), 'bleibt');
    } finally {
      await app.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// A user may start the program again the moment its window is gone; what the
// page stored must already be on disk then, not still in a helper process.
// The first run's network process is held still for a while, as on a busy
// machine, so that it has not written the profile when the window goes.
test('local storage is on disk once the program has ended', async () => {
  const home = mkdtempSync(join(tmpdir(), 'bk-e2e-restart-'));
  let first, second, network;
  const resume = () => { try { process.kill(network, 'SIGCONT'); } catch { /* gone */ } };
  let timer;
  try {
    first = await startApp({ home });
    network = Number(execFileSync('pgrep', ['-P', String(first.appPid), '-f', 'WebKitNetworkProcess'],
      { encoding: 'utf8' }).trim().split('\n')[0]);
    assert.ok(network > 0, 'the program has a network process');
    // The item must have reached the network process before it is held
    // (reading the cookies asks it), but not yet be written: it writes
    // about a second later.
    await first.exec(`localStorage.setItem('e2e:quick', 'sofort'); return document.cookie;`);
    await sleep(200);
    process.kill(network, 'SIGSTOP');
    timer = setTimeout(resume, 2500);
    await first.exec(`globalThis.__BILDKARTOTHEK__.window.getCurrentWindow().destroy();`).catch(() => {});
    assert.ok(await first.exited(), 'the program ended');
    // No wait for the first run's helpers: the next run starts at once.
    second = await startApp({ home });
    assert.equal(await second.exec(`return localStorage.getItem('e2e:quick')`), 'sofort');
  } finally {
    clearTimeout(timer);
    if (network) resume();
    await first?.close({ helpers: 'leave' });
    await second?.close();
    rmSync(home, { recursive: true, force: true });
  }
});
