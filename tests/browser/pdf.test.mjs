// The PDF writer over real photos in the browser, its output checked by
// qpdf and poppler: structure, page size and count, the texts, marks where
// their fractions put them in their colours, upright photos, same bytes twice.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openApp, outputDir } from './harness.mjs';
import {
  makeImages, inPage, keep, FIELDS, TURNED, checkStructure, checkTexts, checkMarks, checkImages, checkUpright,
} from './pdf-report.mjs';

const dir = join(outputDir, 'pdf');

describe('PDF writer in the browser', () => {
  let app;
  let images;
  let report;
  const produce = (fields) => app.page.evaluate(inPage, [fields, images, '/pdf.js']);
  before(async () => {
    images = makeImages(dir);
    app = await openApp();
    report = keep(await produce(FIELDS), dir, 'report');
  });
  after(async () => {
    await app.close();
  });

  test('qpdf finds no error; pdfinfo reads PDF 1.6, A4, two pages', () => {
    checkStructure(report, 2);
    assert.deepEqual(report.progress, [[0, 3], [1, 3], [2, 3], [3, 3]]);
  });

  test('pdftotext gives back header, captions, numbers and page count', () => checkTexts(report));

  test('every page renders; marks show in their colours where their fractions put them', () => checkMarks(report));

  test('images are three-component JPEGs of the stated size, without the photos\' metadata', () => checkImages(report));

  test('photos turned by their EXIF orientation stand upright in the PDF', async () => {
    checkUpright(keep(await produce(TURNED), dir, 'turned'));
  });

  test('the same input gives the same bytes twice', async () => {
    const second = await produce(FIELDS);
    assert.ok(Buffer.from(second.base64, 'base64').equals(report.bytes));
  });

  test('drawMarks on a page canvas stays inside the picture and leaves the context as it was', async () => {
    const seen = await app.page.evaluate(async () => {
      const { drawMarks } = await import('/marks.js');
      const canvas = document.createElement('canvas');
      canvas.width = 400;
      canvas.height = 400;
      const ctx = canvas.getContext('2d');
      ctx.lineWidth = 3;
      ctx.strokeStyle = '#123456';
      drawMarks(ctx, [{ type: 'rect', color: 'red', x1: 0, y1: 0, x2: 1, y2: 1 }], 300, 300);
      const alpha = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
      const result = { inside: alpha(0, 150), outside: alpha(300, 150), below: alpha(150, 300),
        state: [ctx.lineWidth, ctx.strokeStyle, ctx.lineJoin, ctx.lineCap] };
      canvas.width = 0;
      return result;
    });
    assert.ok(seen.inside > 200);
    assert.equal(seen.outside, 0);
    assert.equal(seen.below, 0);
    assert.deepEqual(seen.state, [3, '#123456', 'miter', 'butt']);
  });
});
