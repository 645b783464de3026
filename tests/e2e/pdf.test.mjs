// The PDF writer in the real window's engine (WebKitGTK): its canvas, JPEG
// encoder and upright decoder make a report that qpdf and poppler accept,
// with the texts, the marks in their colours and the photos upright.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, outputDir } from './harness.mjs';
import {
  makeImages, inPage, keep, FIELDS, TURNED, checkStructure, checkTexts, checkMarks, checkImages, checkUpright,
} from '../browser/pdf-report.mjs';

const dir = join(outputDir, 'e2e-pdf');
let app;
let images;

before(async () => {
  images = makeImages(dir);
  app = await startApp();
});
after(async () => { await app?.close(); });

async function produce(fields) {
  const result = await app.executeAsync(`
    const [fields, images, done] = arguments;
    (${inPage})([fields, images, new URL('pdf.js', location.href).href])
      .then(done, (e) => done({ error: String(e && e.message || e) }));`, fields, images);
  assert.equal(result.error, undefined);
  return result;
}

test('a report of three photos with marks and a logo', async () => {
  const report = keep(await produce(FIELDS), dir, 'report');
  checkStructure(report, 2);
  checkTexts(report);
  checkMarks(report);
  checkImages(report);
  assert.deepEqual(report.progress, [[0, 3], [1, 3], [2, 3], [3, 3]]);
  const again = await produce(FIELDS);
  assert.equal(again.base64, report.base64, 'same input, same bytes');
});

test('photos stored sideways stand upright in the PDF', async () => {
  checkUpright(keep(await produce(TURNED), dir, 'turned'));
});
