// The asset table generator: script hashes, the perfect hash over the served
// keys, and what it does with a staged page that is incomplete or has extras.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ASSET_KEYS, SCRIPT_KEYS, buildTable, generateSource, lookup, readPage, scriptHash,
} from '../../host/tools/gen-assets.mjs';

const generator = join(dirname(fileURLToPath(import.meta.url)), '../../host/tools/gen-assets.mjs');
const b = (s) => Buffer.from(s, 'utf8');

test('script hashes are sha256 over the text with CR LF read as LF', () => {
  assert.equal(scriptHash(b('')), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const lf = 'export const a = 1;\nexport const b = "ä";\n';
  const crlf = lf.replaceAll('\n', '\r\n');
  const cases = [
    ['CR LF line ends', crlf, true],
    ['a changed character', lf.replace('1', '2'), false],
    ['a lone CR', lf.replace('\n', '\r'), false],
    ['CR CR LF', lf.replace('\n', '\r\r\n'), false],
    ['a trailing line end', lf + '\n', false],
  ];
  for (const [name, text, same] of cases) {
    assert.equal(scriptHash(b(text)) === scriptHash(b(lf)), same, name);
  }
  assert.equal(scriptHash(b(lf)).length, 53);
  assert.match(scriptHash(b(lf)), /^'sha256-[A-Za-z0-9+/]{43}='$/);
});

test('the perfect hash puts every served key on its own stored row and nothing else anywhere', () => {
  const table = buildTable(ASSET_KEYS);
  assert.equal(table.disps.length, 8);
  ASSET_KEYS.forEach((key, row) => assert.equal(lookup(table, key), row, key));
  const misses = ['index.html', '/Index.html', '/index.html ', '/index.htm', '/index.html/', '', '/',
    '/demo/01.PNG', '/fonts/OFL-inter.txt', '/app.js\0'];
  for (const key of misses) assert.equal(lookup(table, key), -1, JSON.stringify(key));
  // The same keys always give the same table, so builds are reproducible.
  assert.deepEqual(buildTable(ASSET_KEYS), table);
  assert.deepEqual(buildTable(['/index.html']).disps, [[0, 0]]);
  assert.throws(() => buildTable(['/a', '/a']), /duplicate/);
});

function stage(files) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-assets-'));
  for (const [key, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, key)), { recursive: true });
    writeFileSync(join(dir, key), text);
  }
  return dir;
}

test('the generated table lists the script hashes in their fixed order', (t) => {
  const files = Object.fromEntries(ASSET_KEYS.map((k) => [k, `content of ${k}\r\n`]));
  const dir = stage(files);
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const source = generateSource(readPage(dir));
  const found = source.match(/'sha256-[^']+'/g);
  assert.deepEqual(found, SCRIPT_KEYS.map((k) => scriptHash(b(files[k]))));
});

test('the generator refuses files that are not served and reports the ones not yet staged', (t) => {
  const dir = stage({ '/index.html': '<!doctype html>', '/app.js': '', '/debug.log': 'x' });
  const out = join(dir, 'out', 'table.cpp');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const refused = spawnSync(process.execPath, [generator, dir, out], { encoding: 'utf8' });
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /\/debug\.log/);

  rmSync(join(dir, 'debug.log'));
  const partial = spawnSync(process.execPath, [generator, dir, out], { encoding: 'utf8' });
  assert.equal(partial.status, 0, partial.stderr);
  assert.match(partial.stderr, /not yet staged: .*\/demo\/08\.png/);
  const source = readFileSync(out, 'utf8');
  assert.match(source, /\{"\/index\.html", Bytes\(kData0/);
  assert.match(source, /\{"\/app\.js", Bytes\(kData1/);
});
