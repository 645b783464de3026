// Opens the page with its modules loaded unbundled from src/, so that a test
// can reach the same module instances the page runs on (window.__app) and
// drive the shell, the model, the board and the project file directly.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, extname, relative } from 'node:path';
import { openApp, pageDir, root } from './harness.mjs';

const types = { '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.html': 'text/html; charset=utf-8',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json', '.woff2': 'font/woff2' };

function sourceFiles(extra, record) {
  const src = join(root, 'src');
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else extra.set(`/src/${relative(src, path)}`, { body: readFileSync(path), type: types[extname(name)] });
    }
  };
  walk(src);
  // The fonts exist only in the staged page.
  const fonts = join(pageDir, 'fonts');
  for (const name of readdirSync(fonts)) {
    extra.set(`/src/fonts/${name}`, { body: readFileSync(join(fonts, name)), type: types[extname(name)] });
  }
  const html = readFileSync(join(src, 'index.html'), 'utf8').replace('src="app.js"', 'src="test-entry.js"');
  extra.set('/src/test.html', { body: html, type: types['.html'] });
  extra.set('/src/test-entry.js', {
    type: types['.js'],
    body: `import * as shell from './app/shell.js';
import * as model from './app/model.js';
import * as board from './app/board.js';
import * as project from './app/project.js';
import * as channel from './app/channel.js';
import './app.js';
window.__app = { shell, model, board, project, channel };
`,
  });
  if (record.length > 0) {
    // Every module imports the shell through the wrapper, which hands each
    // call on to the real shell.
    extra.set('/src/app/shell.real.js', extra.get('/src/app/shell.js'));
    extra.set('/src/app/shell.js', {
      type: types['.js'],
      body: `export * from './shell.real.js';
import * as real from './shell.real.js';
${record.map((name) => `export const ${name} = (...args) => { globalThis.calls?.push(['${name}', ...args]); return real.${name}(...args); };`).join('\n')}
`,
    });
  }
  return extra;
}

// options.record: names of shell functions whose calls are pushed, as
// [name, ...arguments], onto the page's globalThis.calls while it is an array.
export async function openSource(options = {}) {
  const app = await openApp({ ...options, path: 'src/test.html', extra: sourceFiles(options.extra ?? new Map(), options.record ?? []) });
  // Module scripts have run before the load event that goto waits for.
  if (options.goto !== false && !await app.page.evaluate(() => !!window.__app)) {
    await app.close();
    throw new Error(`the page's modules did not load: ${app.errors.join('; ')}`);
  }
  return app;
}
