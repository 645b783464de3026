// The example project's data and drawings as the page loads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import example from '../../src/demo/demo.js';
import { validHeader, isDate } from '../../src/app/model.js';

const demo = new URL('../../src/demo/', import.meta.url);

// Width and height from a PNG's IHDR chunk.
function pngSize(file) {
  const bytes = readFileSync(new URL(file, demo));
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('the example data is a valid header with eight dated, captioned pictures', () => {
  assert.ok(validHeader(example));
  assert.equal(example.date, '2026-12-14');
  assert.match(example.location, / · Beispieladresse$/);
  assert.equal(example.photos.length, 8);
  example.photos.forEach((entry, i) => {
    assert.deepEqual(Object.keys(entry), ['url', 'caption', 'date']);
    assert.equal(entry.url, `./demo/0${i + 1}.png`);
    assert.ok(entry.caption.length > 0 && entry.caption.length <= 180);
    assert.ok(isDate(entry.date) && entry.date === '2026-12-14');
  });
});

test('the JSON copy holds the same data as the module', () => {
  assert.deepEqual(JSON.parse(readFileSync(new URL('demo.json', demo), 'utf8')), example);
});

test('odd drawings are landscape 840 × 600, even ones portrait 600 × 820, the logo 120 × 64', () => {
  const sizes = [['logo.png', [120, 64]],
    ...example.photos.map((_, i) => [`0${i + 1}.png`, i % 2 === 0 ? [840, 600] : [600, 820]])];
  for (const [file, size] of sizes) assert.deepEqual(pngSize(file), size, file);
});
