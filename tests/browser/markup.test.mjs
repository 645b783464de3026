// The static page in headless chromium: layout at the window sizes that
// matter, both designs, fonts, the security policy and the hidden rule.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openApp, outputDir, root } from './harness.mjs';
import { openSource } from './source-page.mjs';

// Collects policy violations from the first script on.
function watchPolicy() {
  globalThis.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    globalThis.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// Puts a few photos on the board, in landscape and portrait, with tiles made
// as the board makes them, so that the tile layout is part of the check.
async function addTiles(page, count) {
  await page.evaluate(async (n) => {
    const { board, model } = window.__app;
    for (const item of model.report.photos) board.dispose(item);
    model.report.photos = [];
    const captions = ['Riss im Putz, Treppenhaus EG', 'Feuchtefleck an der Decke über der Wohnungstür, Bildrand links',
      '', 'Elektroverteilung ohne Abdeckung'];
    for (let i = 0; i < n; i++) {
      const canvas = document.createElement('canvas');
      const portrait = i % 3 === 1;
      canvas.width = portrait ? 300 : 480;
      canvas.height = portrait ? 400 : 320;
      const ctx = canvas.getContext('2d');
      const sky = ctx.createLinearGradient(0, 0, 0, canvas.height);
      sky.addColorStop(0, '#9db4c8');
      sky.addColorStop(1, '#d8cbb2');
      ctx.fillStyle = sky;
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = '#7b6f5d';
      ctx.fillRect(0, canvas.height * 0.62, canvas.width, canvas.height);
      const thumb = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
      const item = { thumb, caption: captions[i % captions.length], date: i % 4 === 2 ? '' : '2026-12-14', marks: [] };
      model.report.photos.push(item);
      document.getElementById('photos').append(board.createTile(item));
    }
    board.renumber();
  }, count);
}

// Everything outside the dialogs that is displayed must stay inside the
// viewport horizontally, and no scroll container may scroll sideways.
async function overflow(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const faults = [];
    if (document.documentElement.scrollWidth > width) faults.push(`page ${document.documentElement.scrollWidth} > ${width}`);
    for (const el of document.body.querySelectorAll('*')) {
      if (el.closest('dialog, template, .sr') || el.matches('.switch input')) continue;
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      const name = `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}.${el.className?.baseVal ?? el.className}`;
      if (rect.left < -0.5 || rect.right > width + 0.5) faults.push(`${name} ${rect.left}..${rect.right}`);
      const style = getComputedStyle(el);
      if (/auto|scroll/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1) faults.push(`${name} scrolls sideways`);
      if (el.matches('button, h1, h2, .sheets, .switch span') && el.scrollWidth > el.clientWidth + 1) {
        faults.push(`${name} text overflows`);
      }
    }
    // A select clips its text silently; the engine's own arrow takes about
    // 20 px, a drawn one lies in the padding.
    const ctx = document.createElement('canvas').getContext('2d');
    for (const select of document.querySelectorAll('select')) {
      const style = getComputedStyle(select);
      ctx.font = style.font;
      const text = Math.max(...[...select.options].map((o) => ctx.measureText(o.text).width));
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
        - (style.appearance === 'none' ? 0 : 20);
      if (text > room) faults.push(`select#${select.id} text ${text} in ${room}`);
    }
    return faults;
  });
}

const sizes = [
  { width: 1180, height: 780 },
  { width: 900, height: 600 },
  { width: 700, height: 800 },
];

describe('page layout', () => {
  let app;
  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    // The page's modules unbundled, so that the tiles come from the board itself.
    app = await openSource({ init: watchPolicy });
    await app.page.evaluate(() => document.fonts.ready);
  });
  after(() => app?.close());

  test('loads without a page error or a policy violation', async () => {
    assert.deepEqual(app.errors.map(String), []);
    assert.deepEqual(await app.page.evaluate(() => globalThis.__violations), []);
  });

  test('the page declares the host policy but its ban on framing, with the host IPC endpoint', async () => {
    const header = readFileSync(join(root, 'host', 'src', 'framework', 'app.h'), 'utf8');
    const constant = (name) => new RegExp(`${name}\\s*=\\s*"([^"]+)"`).exec(header)?.[1];
    const expected = ["default-src 'none'", "font-src 'self'", "script-src 'self'", "style-src 'self'",
      "img-src 'self' data: blob:", `connect-src ${constant('kIpcScheme')}`,
      "base-uri 'none'", "form-action 'none'", "object-src 'none'"].join('; ');
    const declared = await app.page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content);
    assert.equal(declared, expected);
  });

  test('both fonts load', async () => {
    const loaded = await app.page.evaluate(async () => {
      await document.fonts.load('15px Inter');
      await document.fonts.load('700 18px "Bricolage Grotesque"');
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', ''));
    });
    assert.ok(loaded.includes('Inter'), String(loaded));
    assert.ok(loaded.includes('Bricolage Grotesque'), String(loaded));
  });

  test('every data-icon element, in the page and in the tile template, carries its icon', async () => {
    const missing = await app.page.evaluate(async () => {
      // A second run replaces the icons and adds none.
      const { applyIcons } = await import('/src/app/icons.js');
      applyIcons();
      const all = [...document.querySelectorAll('[data-icon]'),
        ...document.getElementById('tile').content.querySelectorAll('[data-icon]')];
      return all.filter((el) => {
        const svg = el.firstElementChild;
        return el.querySelectorAll(':scope > svg').length !== 1 || !(svg?.localName === 'svg' && svg.getAttribute('aria-hidden') === 'true'
          && svg.querySelector('path')?.getAttribute('d'));
      }).map((el) => el.dataset.icon);
    });
    assert.deepEqual(missing, []);
  });

  for (const theme of ['light', 'dark']) {
    for (const { width, height } of sizes) {
      for (const tiles of [0, 5]) {
        test(`${theme}, ${width} × ${height}, ${tiles} photos: nothing overflows sideways`, async () => {
          const { page } = app;
          await page.setViewportSize({ width, height });
          await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
          await addTiles(page, tiles);
          await page.evaluate(() => Promise.all([...document.images].map((img) => img.decode().catch(() => {}))));
          await page.screenshot({ path: join(outputDir, `markup-${theme}-${width}x${height}-${tiles}.png`), fullPage: true });
          assert.deepEqual(await overflow(page), []);
        });
      }
    }
  }

  // Pointer targets: the tile's own buttons as much as those of the bars.
  test('every button is at least 36 px high and every icon-only button 36 px wide', async () => {
    const { page } = app;
    await addTiles(page, 2);
    for (const { width, height } of sizes) {
      await page.setViewportSize({ width, height });
      const small = await page.evaluate(() => [...document.querySelectorAll('button')]
        .filter((b) => b.getClientRects().length > 0)
        .map((b) => [b.id || b.className, b.getBoundingClientRect()])
        .filter(([name, r]) => r.height < 35.5 || (/icon-only/.test(name) && Math.abs(r.width - 36) > 0.5))
        .map(([name, r]) => `${name} ${r.width}×${r.height}`));
      assert.deepEqual(small, [], `${width} × ${height}`);
    }
  });

  test('the logo field is as high with a logo as without, 39 px in a window at most 745 px high', async () => {
    const { page } = app;
    for (const [height, expected] of [[780, null], [700, 39], [600, 39]]) {
      await page.setViewportSize({ width: 1180, height });
      const [button, view] = await page.evaluate(() => ['choose-logo', 'logo-view'].map((id) => {
        const el = document.getElementById(id);
        const was = el.hidden;
        el.hidden = false;
        const h = el.getBoundingClientRect().height;
        el.hidden = was;
        return h;
      }));
      assert.equal(view, button, `${height}: logo view and its button`);
      if (expected) assert.equal(button, expected, `${height}: logo button`);
    }
  });

  test('at 700 px the side panel stands above and below the workspace', async () => {
    const { page } = app;
    await page.setViewportSize({ width: 700, height: 800 });
    const [details, workspace, exportPart] = await page.evaluate(() => ['.details', '#workspace', '.export']
      .map((s) => document.querySelector(s).getBoundingClientRect().toJSON()));
    assert.ok(details.bottom <= workspace.top + 0.5, 'Projektdaten above the workspace');
    assert.ok(exportPart.top >= workspace.bottom - 0.5, 'PDF-Ausgabe below the workspace');
    assert.ok(workspace.width >= 690, 'the workspace takes the whole width');
  });

  test('hidden elements stay invisible whatever their own display rule', async () => {
    const { page } = app;
    await page.setViewportSize({ width: 1180, height: 780 });
    const shown = await page.evaluate(() => {
      const ids = ['notification', 'restore', 'logo-view', 'choose-logo', 'empty', 'instructions', 'drop'];
      const result = {};
      for (const id of ids) {
        const el = document.getElementById(id);
        const was = el.hidden;
        el.hidden = false;
        const visible = getComputedStyle(el).display !== 'none';
        el.hidden = true;
        result[id] = [visible, getComputedStyle(el).display];
        el.hidden = was;
      }
      return result;
    });
    for (const [id, [visible, display]] of Object.entries(shown)) {
      assert.ok(visible, `${id} shows without the attribute`);
      assert.equal(display, 'none', `${id} with the hidden attribute`);
    }
  });

  test('the date overlay covers the text when set and gives way on focus or when empty', async () => {
    const { page } = app;
    const state = await page.evaluate(() => {
      const input = document.getElementById('date');
      const overlay = document.getElementById('date-de');
      const shown = () => getComputedStyle(overlay).display !== 'none';
      input.blur();
      overlay.textContent = '';
      const empty = shown();
      overlay.textContent = '14.12.2026';
      const set = shown();
      input.focus();
      const focused = shown();
      input.blur();
      return { empty, set, focused };
    });
    assert.deepEqual(state, { empty: false, set: true, focused: false });
  });

  test('marks overlay lies exactly over the preview image, portrait and landscape', async () => {
    const { page } = app;
    await addTiles(page, 2);
    const boxes = await page.evaluate(async () => {
      const out = [];
      for (const tile of document.querySelectorAll('#photos .tile')) {
        const img = tile.querySelector('img');
        await img.decode();
        const canvas = tile.querySelector('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        canvas.hidden = false;
        const a = img.getBoundingClientRect();
        const b = canvas.getBoundingClientRect();
        out.push([a.toJSON(), b.toJSON(), getComputedStyle(img).objectFit, getComputedStyle(canvas).objectFit]);
      }
      return out;
    });
    for (const [img, canvas, fitImg, fitCanvas] of boxes) {
      assert.deepEqual([img.x, img.y, img.width, img.height], [canvas.x, canvas.y, canvas.width, canvas.height]);
      assert.equal(fitImg, 'contain');
      assert.equal(fitCanvas, 'contain');
    }
  });

  test('dialogs fit the smallest window, in both designs', async () => {
    const { page } = app;
    await page.setViewportSize({ width: 900, height: 600 });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      for (const id of ['editor', 'info', 'confirm', 'busy']) {
        const box = await page.evaluate((d) => {
          const dialog = document.getElementById(d);
          if (d === 'editor') {
            const canvas = document.getElementById('drawing');
            canvas.width = 1920;
            canvas.height = 1280;
          }
          dialog.showModal();
          const rect = dialog.getBoundingClientRect().toJSON();
          const canvas = document.getElementById('drawing').getBoundingClientRect().toJSON();
          const area = document.getElementById('drawing-area').getBoundingClientRect().toJSON();
          return { rect, canvas, area };
        }, id);
        await page.screenshot({ path: join(outputDir, `markup-dialog-${id}-${theme}.png`) });
        await page.evaluate((d) => document.getElementById(d).close(), id);
        assert.ok(box.rect.left >= 0 && box.rect.right <= 900 && box.rect.top >= 0 && box.rect.bottom <= 600, `${id} fits`);
        if (id === 'editor') {
          const { canvas, area } = box;
          // With room for the focus ring, 2 px outside and 3 px wide, inside the area that clips.
          const room = Math.min(canvas.left - area.left, area.right - canvas.right, canvas.top - area.top, area.bottom - canvas.bottom);
          assert.ok(room >= 4.5, `canvas within its area, with room for its ring (${room})`);
          assert.ok(Math.abs(canvas.width / canvas.height - 1.5) < 0.01, 'canvas keeps its aspect');
          assert.ok(Math.abs((canvas.left + canvas.right) / 2 - (area.left + area.right) / 2) < 1, 'canvas centred');
        }
      }
    }
  });
});

// Notes, from the first script on, whether the body starts hidden and which
// fonts are loaded when it is shown.
function watchReveal() {
  const seen = (globalThis.__reveal = { hiddenAtStart: null, fontsWhenShown: null });
  new MutationObserver((_, observer) => {
    const body = document.body;
    if (!body) return;
    if (seen.hiddenAtStart === null) seen.hiddenAtStart = body.hidden;
    if (!body.hidden) {
      seen.fontsWhenShown = [...document.fonts].map((f) => `${f.family.replaceAll('"', '')}: ${f.status}`).sort();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
}

describe('first paint', () => {
  test('the body is shown only once both fonts are loaded', async () => {
    const app = await openApp({ init: watchReveal });
    try {
      assert.deepEqual(await app.page.evaluate(() => globalThis.__reveal),
        { hiddenAtStart: true, fontsWhenShown: ['Bricolage Grotesque: loaded', 'Inter: loaded'] });
    } finally {
      await app.close();
    }
  });

  test('a font that never arrives keeps the page hidden for at most a few seconds', async () => {
    const app = await openApp({ init: watchReveal, goto: false });
    try {
      // The request is never answered.
      await app.page.route('**/fonts/Inter-var-latin.woff2', () => {});
      const start = Date.now();
      await app.page.goto(`${app.server.url}index.html`, { waitUntil: 'domcontentloaded' });
      await app.page.waitForFunction(() => !document.body.hidden, null, { timeout: 10000 });
      const waited = Date.now() - start;
      assert.ok(waited >= 2500 && waited < 8000, `shown after ${waited} ms`);
      const { fontsWhenShown } = await app.page.evaluate(() => globalThis.__reveal);
      assert.ok(fontsWhenShown.includes('Inter: loading'), String(fontsWhenShown));
    } finally {
      await app.close();
    }
  });
});
