// The two engines a page benchmark runs in, behind one interface:
//   headless chromium on the staged page (tests/browser/harness.mjs), and
//   the real program's WebKitGTK window under Xvfb (tests/e2e/harness.mjs).
// engine.run(fn, arg)         runs an async page function (it must not close over anything), returns its value
// engine.setFiles(id, paths)  puts files on the page's file input with that id, as a user picking them would
// engine.addInput(id)         adds a hidden multiple file input of the benchmark's own
// engine.memory()             a sampler of the page's content process; .stop() gives { largest, sum } RSS peaks
// engine.close()
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, root, sampleRss } from './tools.mjs';

const addInput = (id) => {
  const input = document.createElement('input');
  Object.assign(input, { type: 'file', multiple: true, id, hidden: true });
  document.body.append(input);
};

export async function chromium() {
  const { openApp } = await import('../../tests/browser/harness.mjs');
  const app = await openApp();
  const engine = {
    name: 'chromium',
    run: (fn, arg) => app.page.evaluate(fn, arg),
    setFiles: (id, paths) => app.page.setInputFiles(`#${id}`, paths),
    addInput: (id) => app.page.evaluate(addInput, id),
    memory: () => sampleRss(process.pid, /--type=renderer/),
    close: () => app.close(),
  };
  return engine;
}

export const windowBinary = join(buildDir, 'host', 'bildkartothek-automation');

// Why the real window cannot be used here, or null when it can.
export function windowMissing() {
  if (!existsSync(join(root, 'tests', 'e2e', 'harness.mjs'))) return 'tests/e2e/harness.mjs fehlt';
  if (!existsSync(windowBinary)) return `${windowBinary} fehlt`;
  return null;
}

export async function webkitWindow() {
  const { startApp } = await import('../../tests/e2e/harness.mjs');
  const { By } = await import('selenium-webdriver');
  const app = await startApp({ binary: windowBinary });
  await app.driver.manage().setTimeouts({ script: 4 * 3600 * 1000 });
  const call = (fn, arg) => app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (${fn})(arguments[0]).then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`,
  arg ?? null).then((r) => {
    if (r && 'error' in r) throw new Error(r.error);
    return r?.value;
  });
  return {
    name: 'WebKitGTK window',
    run: call,
    setFiles: async (id, paths) => (await app.driver.findElement(By.id(id))).sendKeys(paths.join('\n')),
    addInput: (id) => call(`async (id) => (${addInput})(id)`, id),
    memory: () => sampleRss(app.appPid, /WebKitWebProcess/),
    close: () => app.close(),
  };
}
