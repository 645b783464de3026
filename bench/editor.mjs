// Prints what one redraw of the mark editor costs in headless chromium: the
// working image of 1920 px with 0, 50 and 150 marks, for a landscape and a
// large photo (every event redraws the image and all marks from scratch).
// Run: node tools/build-page.mjs && node bench/editor.mjs
import { openApp } from '../tests/browser/harness.mjs';

const app = await openApp();
const { page } = app;
try {
  // A landscape drawing and a large photo of 6000 × 4000, both through the picker.
  const big = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(6000, 4000);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#8a6f52';
    ctx.fillRect(0, 0, 6000, 4000);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer());
    return [...bytes];
  });
  const { readFileSync } = await import('node:fs');
  await page.setInputFiles('#photo-files', [
    { name: 'zeichnung.png', mimeType: 'image/png', buffer: readFileSync(new URL('../src/demo/01.png', import.meta.url)) },
    { name: 'gross.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(big) },
  ]);
  await page.waitForFunction(() => document.querySelectorAll('#photos > li').length === 2 && !document.getElementById('busy').open);

  for (const [n, name] of [[1, '840 × 600 PNG'], [2, '6000 × 4000 JPEG']]) {
    const opened = Date.now();
    await page.click(`#photos > li:nth-child(${n}) .edit`);
    await page.waitForFunction(() => document.getElementById('editor').open);
    const openMs = Date.now() - opened;
    const rows = await page.evaluate(async () => {
      const canvas = document.getElementById('drawing');
      canvas.focus();
      const key = (k, shift = false) => canvas.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true }));
      const marks = () => {
        const text = document.getElementById('mark-count').textContent;
        return text.startsWith('Höchstens') ? 150 : Number.parseInt(text, 10);
      };
      const out = [];
      let made = 0;
      for (const target of [0, 50, 150]) {
        while (made < target) {
          key('Enter'); key(made % 2 ? 'ArrowLeft' : 'ArrowRight', true); key('Enter');
          made++;
        }
        const rounds = 60;
        const t0 = performance.now();
        for (let i = 0; i < rounds; i++) key(i % 2 ? 'ArrowLeft' : 'ArrowRight');
        // One pixel read forces the drawing to finish.
        canvas.getContext('2d').getImageData(0, 0, 1, 1);
        out.push([marks(), (performance.now() - t0) / rounds]);
      }
      return out;
    });
    console.log(`${name}: editor open ${openMs} ms (task and dialog)`);
    for (const [marks, ms] of rows) console.log(`  ${String(marks).padStart(3)} marks: ${ms.toFixed(2)} ms per redraw`);
    await page.click('#cancel-editor');
    await page.waitForFunction(() => !document.getElementById('editor').open);
  }
} finally {
  await app.close();
}
