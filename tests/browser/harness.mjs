// Serves the staged page (build/page) on loopback with the host's security
// policy and opens it in Debian's chromium through playwright-core.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const pageDir = join(root, 'build', 'page');
export const outputDir = join(root, 'test-output');

const types = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg',
  '.webp': 'image/webp', '.woff2': 'font/woff2', '.txt': 'text/plain; charset=utf-8', '.json': 'application/json',
};
export const policy = ["default-src 'none'", "font-src 'self'", "script-src 'self'", "style-src 'self'",
  "img-src 'self' data: blob:", "connect-src 'self'", "base-uri 'none'", "form-action 'none'",
  "object-src 'none'", "frame-ancestors 'none'"].join('; ');

// extra: map of URL path to { body, type } served beside the page (fixtures for a test)
export function serve(extra = new Map()) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    try {
      if (extra.has(path)) {
        const { body, type } = extra.get(path);
        res.writeHead(200, { 'content-type': type ?? 'application/octet-stream' });
        return res.end(body);
      }
      const file = normalize(join(pageDir, path === '/' ? 'index.html' : path));
      if (!file.startsWith(pageDir)) throw new Error('outside');
      const body = await readFile(file);
      const headers = { 'content-type': types[extname(file)] ?? 'application/octet-stream' };
      if (extname(file) === '.html') headers['content-security-policy'] = policy;
      res.writeHead(200, headers);
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((done) => server.close(done)),
  })));
}

function chromiumPath() {
  return process.env.CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
}

// Opens the page in a fresh browser context; returns { page, context, browser, server, close, errors }.
// options.init: a function or script run before the page's own scripts (a fake host, say);
// options.colorScheme: 'light' | 'dark'; options.clock: install playwright's controllable clock.
export async function openApp(options = {}) {
  const server = await serve(options.extra);
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ colorScheme: options.colorScheme ?? 'light', acceptDownloads: true,
    viewport: { width: 1180, height: 780 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (options.clock) await page.clock.install();
  if (options.init) await page.addInitScript(options.init, options.initArg);
  if (options.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      for (const [k, v] of entries) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }, Object.entries(options.storage));
  }
  if (options.goto !== false) {
    await page.goto(server.url + (options.path ?? 'index.html'));
    // The page shows its body once its fonts are ready.
    await page.waitForFunction(() => document.body && !document.body.hidden, null, { polling: 20 });
  }
  return {
    page, context, browser, server, errors,
    async close() { await browser.close(); await server.close(); },
  };
}

// Runs body(page) on a fresh app and fails the test on any page error.
export async function withApp(options, body) {
  const app = await openApp(options);
  try {
    await body(app.page);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
}
