// Drives the real BildKartothek window under a private X server.
//
//   import { startApp, startDisplay, appBinary, root } from './harness.mjs';
//
//   const app = await startApp({ home });   // home: optional profile folder to reuse
//   app.driver                 selenium-webdriver session on the real web view
//   app.exec(fn|src, ...args)  runs a script in the page (executeScript), returns its value
//   app.executeAsync(src, ...) executeAsyncScript: the last argument is the callback
//   app.invoke(cmd, args)      the page's own command call; resolves { ok, value } or { ok:false, error }
//   app.ready()                waits until the page has loaded, is shown and its interface exists
//   app.windowId               X window id of the window titled "BildKartothek"
//   app.geometry()             { x, y, width, height } of that window (no window manager: content size)
//   app.screenshot(name)       that window's pixels into test-output/<name>.png; returns the path
//   app.imageStats(path)       { mean, stddev, colors } of an image (ImageMagick)
//   app.xdotool(...args)       xdotool on this display; returns its stdout
//   app.waitForWindow(title)   X window id of a window with exactly this title (e.g. a GTK dialog)
//   app.typeIntoDialog(title, text)  focuses that dialog, replaces its file name with text, presses Return
//   app.pressKeys(...keys)     xdotool key on the main window (e.g. 'ctrl+plus')
//   app.pressKeysSeen(...keys) the same, and returns once the page has seen each key let go
//   app.requestClose()         what the title bar's close button sends (WM_DELETE_WINDOW); returns once
//                              the X server has passed it on to the program
//   app.exited(timeoutMs)      true once the program's process has ended
//   app.home, app.env          the isolated HOME/XDG folders and the environment the program got
//   await app.close()          ends the session, the program, the driver, dbus and X; removes a temporary home,
//                              and with a given home waits until the program's helpers have written it out
//   await app.close({ helpers: 'leave' })  the same, but leaves the program's helpers of a given home alone
//                              (neither waits for them nor ends them): a quick restart as a user makes it
//
//   app.appPid                 the program's process id (a child of WebKitWebDriver)
//   app.runKey()               the run key, which no page can read: the automation binary leaves it in a
//                              file of its runtime folder for the tests
//   blankPage                  an HTML page of the application's origin without the application
//                              (automation binary only), for tests of the page interface on its own
//
//   const display = await startDisplay();  // { name: ':N', env, stop() } only an X server and a dbus session
//   const site = await startSiteServer({ '/x.js': { type, body } });  // { origin, requests, close() } on loopback
//   await eventually(what, check, timeoutMs, stepMs)  polls check until it gives a truthy value, returns it
//   await hostCaughtUp(app)    returns once the host has answered a call made now, and so handled what came before
//   appBinary / shippedBinary  build/host/bildkartothek-automation and build/host/bildkartothek
//
// The automation binary accepts navigation to about:blank, data: and
// http://127.0.0.1:<port> pages (for origin tests); the shipped one only its own pages.
// WebDriver drops its session when the page's process dies or the window closes.
//
// Each startApp gets its own Xvfb, dbus session, WebKitWebDriver (free loopback
// port) and profile, so tests do not share state. Nothing needs a real display.
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import webdriver from 'selenium-webdriver/lib/webdriver.js';
import http from 'selenium-webdriver/http/index.js';
import capabilities from 'selenium-webdriver/lib/capabilities.js';

const run = promisify(execFile);

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const outputDir = join(root, 'test-output');
export const appBinary = join(root, 'build', 'host', 'bildkartothek-automation');
export const shippedBinary = join(root, 'build', 'host', 'bildkartothek');
export const blankPage = 'bildkartothek://localhost/automation/blank.html';

// Polls check every stepMs until it gives a truthy value and returns that;
// a throw counts as not yet. Fails with the last value or error it saw once
// timeoutMs have passed.
export async function eventually(what, check, timeoutMs = 20000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = String(error?.message ?? error);
    }
    if (Date.now() > end) assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(stepMs);
  }
}

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

// The program's network and web processes outlive it for a moment while they
// write the profile (local storage among it); they carry its HOME.
function profileProcesses(home, except) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || except.includes(Number(name))) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) found.push(Number(name));
    } catch { /* gone, or not ours to read */ }
  }
  return found;
}

function stopProcess(child) {
  if (child && child.exitCode === null && child.signalCode === null) {
    try { child.kill('SIGTERM'); } catch { /* gone */ }
  }
}

// An X server on the first free display (Xvfb reports it through -displayfd)
// and a private dbus session bus. Without -noreset the server starts over
// whenever its last client leaves, and a program connecting just then (after
// a polling xdotool, say) is turned away.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const name = await new Promise((ok, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(':' + text.trim());
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code}`)));
  });
  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((ok, fail) => {
    let text = '';
    dbus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(text.split('\n')[0].trim());
    });
    dbus.on('exit', (code) => fail(new Error(`dbus-daemon ended with ${code}`)));
  });
  const env = { DISPLAY: name, DBUS_SESSION_BUS_ADDRESS: address, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  return {
    name,
    env,
    // For failure messages: whether the X server still runs.
    state: () => (xvfb.exitCode === null && xvfb.signalCode === null ? 'running' : `ended (${xvfb.exitCode ?? xvfb.signalCode})`),
    async stop() {
      stopProcess(dbus);
      stopProcess(xvfb);
      await Promise.all([xvfb, dbus].map((c) => (c.exitCode === null && c.signalCode === null
        ? new Promise((ok) => c.once('exit', ok)) : null)));
    },
  };
}

// Fresh (or given) HOME with its own XDG folders, so the web profile is isolated.
function profileEnv(home) {
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, '.runtime'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dirs;
}

// WM_DELETE_WINDOW as a window manager sends it for the close button; there
// is no window manager under Xvfb, so we send the client message ourselves.
const deleteWindowScript = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
win = int(sys.argv[1])
e = Event()
e.xclient.type = 33
e.xclient.window = win
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, win, 0, 0, ctypes.byref(e))
x.XSync(d, 0)
`;

// What both kinds of start share: a profile and a display, and the tools
// that see and drive the window from outside through the X server.
async function prepare(home, prefix) {
  mkdirSync(outputDir, { recursive: true });
  const ownHome = !home;
  home = home ?? mkdtempSync(join(tmpdir(), prefix));
  const display = await startDisplay();
  const env = { ...process.env, ...display.env, ...profileEnv(home) };
  delete env.WAYLAND_DISPLAY;
  return { ownHome, home, display, env };
}

function windowTools(env, windowOf, describe = () => '') {
  const xdotool = async (...args) => {
    try {
      return (await run('xdotool', args, { env })).stdout.trim();
    } catch (error) {
      error.message += describe();
      throw error;
    }
  };
  const tools = {
    xdotool,
    waitForWindow: (title, timeoutMs = 15000) => eventually(`window "${title}"`, async () => {
      const ids = (await xdotool('search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`))
        .split('\n').filter(Boolean);
      return ids[0];
    }, timeoutMs, 100),
    async geometry(id = windowOf()) {
      const out = await xdotool('getwindowgeometry', '--shell', id);
      const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
      return { x: +v.X, y: +v.Y, width: +v.WIDTH, height: +v.HEIGHT };
    },
    // The window's pixels, or the whole screen with { screen: true }. The web
    // view draws through GL: grab the screen, cut out the window.
    async screenshot(name, { screen = false } = {}) {
      const file = join(outputDir, `${name}.png`);
      const g = await tools.geometry();
      const crop = screen ? [] : ['-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage'];
      await run('import', ['-window', 'root', ...crop, file], { env });
      return file;
    },
    async requestClose() {
      await run('python3', ['-c', deleteWindowScript, windowOf()], { env });
    },
  };
  return tools;
}

// The program's helper processes of a profile: waited for when the profile is
// handed on, then ended; the display goes, and a temporary profile with it.
async function cleanUp({ ownHome, home, display }, except = []) {
  const left = () => profileProcesses(home, except);
  if (!ownHome) await eventually('the program\'s helper processes to end', () => left().length === 0, 20000).catch(() => {});
  for (const pid of left()) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  await display.stop();
  if (ownHome) rmSync(home, { recursive: true, force: true });
}

// ownFileModes: the program reads files as an ordinary user does, so that a
// file without read permission cannot be read (root's override of file modes
// is taken from it).
// A start whose window never comes is tried once more, with what was seen
// written to the error output: the tests are about what the program does once
// it runs, and a lost start (seen now and then: no window within 40 s although
// the X server ran) would otherwise fail whichever test came next.
export async function startApp(options = {}) {
  try {
    return await startOnce(options);
  } catch (error) {
    if (!error.lostStart) throw error;
    process.stderr.write(`startApp: the start was lost, starting again: ${error.message}\n`);
    return startOnce(options);
  }
}

async function startOnce({ home, binary = appBinary, ownFileModes = false } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the project first`);
  const prepared = await prepare(home, 'bk-e2e-');
  const { ownHome, display, env } = prepared;
  home = prepared.home;
  const port = await freePort();
  const driverArgs = [`--port=${port}`, '--host=127.0.0.1'];
  const withoutOverride = ownFileModes && process.getuid() === 0;
  const driverProcess = spawn(withoutOverride ? 'setpriv' : 'WebKitWebDriver', withoutOverride
    ? ['--bounding-set', '-dac_override,-dac_read_search', 'WebKitWebDriver', ...driverArgs] : driverArgs, {
    env, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driverProcess.stderr.on('data', (d) => { driverLog += d; });
  const url = `http://127.0.0.1:${port}`;
  let driver, appPid;
  try {
    await eventually('WebKitWebDriver', async () => (await fetch(`${url}/status`)).ok, 10000);
    const caps = new capabilities.Capabilities();
    // WebKitWebDriver starts the binary with exactly these arguments.
    caps.set('webkitgtk:browserOptions', { binary, args: ['--automation'] });
    driver = await webdriver.WebDriver.createSession(new http.Executor(new http.HttpClient(url)), caps);
    // The program is WebKitWebDriver's child.
    appPid = await eventually('the program', () => Number(execFileSync('pgrep', ['-P', String(driverProcess.pid)],
      { encoding: 'utf8' }).trim().split('\n')[0]), 10000);
  } catch (error) {
    stopProcess(driverProcess);
    await display.stop();
    if (ownHome) rmSync(home, { recursive: true, force: true });
    error.message += `; driver log: ${driverLog.slice(-2000)}`;
    error.lostStart = true;
    throw error;
  }

  const tools = windowTools(env, () => app.windowId);
  const { xdotool, waitForWindow } = tools;

  const app = {
    driver, env, home, display: display.name, appPid, windowId: null,
    exec: (script, ...args) => driver.executeScript(script, ...args),
    executeAsync: (script, ...args) => driver.executeAsyncScript(script, ...args),
    async invoke(command, args) {
      return driver.executeAsyncScript(`
        const [command, args, done] = arguments;
        const body = args && args.__bytes ? new Uint8Array(args.__bytes) : args;
        globalThis.__BILDKARTOTHEK__.core.invoke(command, body).then(
          (value) => done({ ok: true, value }),
          (error) => done({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));`,
      command, args);
    },
    async ready() {
      await eventually('the page', () => driver.executeScript(
        // The body is shown once the page's fonts are ready.
        'return document.readyState === "complete" && !!globalThis.__BILDKARTOTHEK__ && !document.body.hidden'), 30000, 100);
    },
    ...tools,
    async imageStats(file) {
      const { stdout } = await run('identify', ['-format', '%k %[fx:mean] %[fx:standard_deviation]', file]);
      const [colors, mean, stddev] = stdout.trim().split(' ').map(Number);
      return { colors, mean, stddev };
    },
    async typeIntoDialog(title, text) {
      const id = await waitForWindow(title);
      await xdotool('windowfocus', '--sync', id);
      // The name field has the focus in a GTK save dialog; a full path replaces folder and name.
      await xdotool('key', '--window', id, 'ctrl+a');
      await xdotool('type', '--window', id, '--delay', '5', text);
      await xdotool('key', '--window', id, 'Return');
      return id;
    },
    async pressKeys(...keys) {
      await xdotool('windowfocus', '--sync', app.windowId);
      await xdotool('key', '--window', app.windowId, ...keys);
    },
    // xdotool returns before the keys reach the page. A key's release comes
    // after its press has been handled, so once the page has seen every key
    // let go, what the keys do has happened.
    async pressKeysSeen(...keys) {
      await driver.executeScript(`if (!globalThis.__keysUp) {
          globalThis.__keysUp = { count: 0 };
          addEventListener('keyup', (e) => { if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) globalThis.__keysUp.count++; }, true);
        }
        globalThis.__keysUp.count = 0;`);
      await app.pressKeys(...keys);
      await eventually(`${keys.join(' ')} in the page`, () => driver.executeScript(`return globalThis.__keysUp.count >= ${keys.length}`));
    },
    exited: (timeoutMs = 10000) => eventually('the program to end', () => !alive(appPid), timeoutMs, 50).catch(() => false),
    driverLog: () => driverLog,
    runKey: () => readFileSync(join(env.XDG_RUNTIME_DIR, 'bildkartothek-run-key'), 'utf8'),
    async close({ helpers = 'wait' } = {}) {
      await Promise.race([driver.quit().catch(() => {}), sleep(3000)]);
      if (appPid && alive(appPid)) {
        try { process.kill(appPid, 'SIGKILL'); } catch { /* gone */ }
      }
      stopProcess(driverProcess);
      // A profile handed on to the next run must be written out first; a
      // temporary one is not needed any more.
      if (!ownHome && helpers === 'leave') {
        await display.stop();
        return;
      }
      await cleanUp(prepared, [driverProcess.pid]);
    },
  };
  try {
    // Generous: the first start on a loaded machine compiles shaders and fills caches.
    app.windowId = await waitForWindow('BildKartothek', 40000);
    await app.ready();
  } catch (error) {
    const windows = await xdotool('search', '--name', '.').catch(() => '');
    error.message += `; program ${alive(appPid) ? 'running' : 'gone'}, windows: ${windows.split('\n').filter(Boolean).length}` +
      `, X server ${display.name} ${display.state()}` +
      `; driver log: ${driverLog.slice(-2000)}`;
    error.lostStart = !app.windowId;
    await app.close();
    throw error;
  }
  return app;
}

// A loopback HTTP server for pages and scripts "from elsewhere"; records every request.
export async function startSiteServer(routes = {}) {
  const { createServer: createHttp } = await import('node:http');
  const requests = [];
  const server = createHttp((req, res) => {
    requests.push(req.url);
    const route = routes[req.url];
    if (!route) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { 'content-type': route.type ?? 'text/html; charset=utf-8' });
    res.end(route.body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((ok) => server.close(ok)),
  };
}


// The shipped program on its own display, without WebDriver: the way to
// reach what the engine keeps from automation (it answers a page's file
// inputs itself while WebDriver drives the view, so the program's own open
// dialog shows only here). Seen and worked only from outside: the X pointer
// and keyboard, screenshots, files on disk.
//
//   const plain = await startPlainApp({ home });
//   plain.windowId, plain.geometry(), plain.screenshot(name), plain.xdotool(...),
//   plain.waitForWindow(title), plain.click({ x, y }) (viewport pixels), plain.requestClose(),
//   plain.exited(ms), await plain.close()
export async function startPlainApp({ home, binary = shippedBinary } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the project first`);
  const prepared = await prepare(home, 'bk-plain-');
  const { display, env } = prepared;
  home = prepared.home;
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const tools = windowTools(env, () => plain.windowId,
    () => `; X server ${display.name} ${display.state()}, program ${child.exitCode === null ? 'running' : 'ended'}`);
  const { xdotool, waitForWindow } = tools;
  const plain = {
    env, home, display: display.name, pid: child.pid, windowId: null, ...tools,
    log: () => log,
    async click({ x, y }) {
      const g = await plain.geometry();
      await xdotool('mousemove', '--sync', String(g.x + x), String(g.y + y));
      await xdotool('click', '1');
    },
    exited: (timeoutMs = 10000) => eventually('the program to end', () => child.exitCode !== null || child.signalCode !== null,
      timeoutMs, 50).catch(() => false),
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await new Promise((ok) => child.once('exit', ok));
      }
      await cleanUp(prepared);
    },
  };
  try {
    plain.windowId = await waitForWindow('BildKartothek', 40000);
  } catch (error) {
    error.message += `; program ${child.exitCode === null ? 'running' : `ended (${child.exitCode})`}; log: ${log.slice(-1000)}`;
    await plain.close();
    throw error;
  }
  return plain;
}

// Returns once the host has answered a call made now. Its main loop takes the
// page's calls in the order they come and goes round several times for one,
// so by then it has also handled what was waiting before: an earlier call (a
// window destroyed, say) or an event of the window system. drop_read changes
// nothing, whatever it answers.
export async function hostCaughtUp(app) {
  await app.executeAsync(`const done = arguments[0];
    __BILDKARTOTHEK__.core.invoke('drop_read', { batch: 0, index: 0 }).then(() => done(), () => done());`);
}
