// Turns the staged page (build/page) into the C++ asset table compiled into
// the host: every file a brotli stream, found through a hash-and-displace
// perfect hash over SipHash-1-3-128, plus the CSP hashes of the scripts.
//
//   node host/tools/gen-assets.mjs <staged page dir> <output .cpp>
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, constants as zlib } from 'node:zlib';

// The served files in their stored order; the table keeps each one on its row.
export const ASSET_KEYS = [
  '/demo/08.png', '/icon.svg', '/demo/logo.png', '/demo/demo.js', '/demo/07.png', '/index.html',
  '/fonts/OFL-BricolageGrotesque.txt', '/fonts/OFL-Inter.txt', '/styles.css', '/demo/01.png',
  '/demo/02.png', '/demo/04.png', '/demo/03.png', '/demo/demo.json', '/demo/06.png', '/pdf.js',
  '/fonts/Inter-var-latin.woff2', '/fonts/BricolageGrotesque-var-latin.woff2', '/app.js',
  '/demo/05.png', '/image-meta.js', '/marks.js', '/font-widths.js',
];

// Scripts whose hashes go into every page's script-src, in this order.
export const SCRIPT_KEYS = ['/demo/demo.js', '/pdf.js', '/app.js', '/image-meta.js', '/marks.js', '/font-widths.js'];

// ---- SipHash-1-3 with 128-bit output (BigInt; the table is tiny) ----------

const M64 = (1n << 64n) - 1n;
const rotl = (x, b) => ((x << BigInt(b)) | (x >> BigInt(64 - b))) & M64;

function sipRound(v) {
  v[0] = (v[0] + v[1]) & M64; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
  v[2] = (v[2] + v[3]) & M64; v[3] = rotl(v[3], 16); v[3] ^= v[2];
  v[0] = (v[0] + v[3]) & M64; v[3] = rotl(v[3], 21); v[3] ^= v[0];
  v[2] = (v[2] + v[1]) & M64; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
}

// SipHash-c-d-128 of `bytes` under the keys k0, k1 (BigInt); returns [h1, h2].
export function sipHash128(k0, k1, bytes, c = 1, d = 3) {
  const v = [k0 ^ 0x736f6d6570736575n, k1 ^ 0x646f72616e646f6dn ^ 0xeen,
    k0 ^ 0x6c7967656e657261n, k1 ^ 0x7465646279746573n];
  const n = bytes.length;
  const word = (i) => {
    let m = 0n;
    for (let j = 7; j >= 0; j--) m = (m << 8n) | BigInt(bytes[i + j]);
    return m;
  };
  let i = 0;
  for (; i + 8 <= n; i += 8) {
    const m = word(i);
    v[3] ^= m;
    for (let r = 0; r < c; r++) sipRound(v);
    v[0] ^= m;
  }
  let b = BigInt(n & 0xff) << 56n;
  for (let j = 0; i + j < n; j++) b |= BigInt(bytes[i + j]) << BigInt(8 * j);
  v[3] ^= b;
  for (let r = 0; r < c; r++) sipRound(v);
  v[0] ^= b;
  v[2] ^= 0xeen;
  for (let r = 0; r < d; r++) sipRound(v);
  const h1 = v[0] ^ v[1] ^ v[2] ^ v[3];
  v[1] ^= 0xddn;
  for (let r = 0; r < d; r++) sipRound(v);
  return [h1, v[0] ^ v[1] ^ v[2] ^ v[3]];
}

// What the table hashes for a key: its length as 8 bytes little-endian, then its UTF-8 bytes.
export function keyHashes(hashKey, key) {
  const text = Buffer.from(key, 'utf8');
  const msg = Buffer.alloc(8 + text.length);
  msg.writeBigUInt64LE(BigInt(text.length), 0);
  text.copy(msg, 8);
  const [h1, h2] = sipHash128(0n, hashKey, msg);
  return { g: Number(h1 >> 32n), f1: Number(h1 & 0xffffffffn), f2: Number(h2 & 0xffffffffn) };
}

// Row of a key: (d2 + f1 * d1 + f2) in wrapping 32-bit arithmetic, modulo the row count.
export function slotOf(h, [d1, d2], rows) {
  return ((Math.imul(h.f1, d1) >>> 0) + h.f2 + d2) % 2 ** 32 % rows;
}

export function lookup(table, key) {
  const h = keyHashes(table.hashKey, key);
  const row = slotOf(h, table.disps[h.g % table.disps.length], table.keys.length);
  return table.keys[row] === key ? row : -1;
}

// Chooses a hash key and displacement pairs that put keys[i] on row i. The
// search is deterministic, so the same page gives the same table.
export function buildTable(keys) {
  if (new Set(keys).size !== keys.length) throw new Error('duplicate asset key');
  const rows = keys.length;
  if (rows === 0) return { hashKey: 0n, disps: [[0, 0]], keys };
  const pairs = Math.ceil(rows / 3);
  for (let attempt = 0n; attempt < 100000n; attempt++) {
    // A fixed odd multiplier spreads the tried keys over the 64-bit range.
    const hashKey = (attempt * 0x9e3779b97f4a7c15n + 0x243f6a8885a308d3n) & M64;
    const hashes = keys.map((k) => keyHashes(hashKey, k));
    const buckets = Array.from({ length: pairs }, () => []);
    hashes.forEach((h, i) => buckets[h.g % pairs].push(i));
    const disps = [];
    let ok = true;
    for (const bucket of buckets) {
      const found = solveBucket(bucket, hashes, rows);
      if (!found) { ok = false; break; }
      disps.push(found);
    }
    if (ok) return { hashKey, disps, keys };
  }
  throw new Error('no perfect hash found for the asset keys');
}

// For each d1, the d2 that puts the bucket's first key on its row is fixed
// (up to the rare 32-bit wrap, which the check catches); the rest must agree.
function solveBucket(bucket, hashes, rows) {
  if (bucket.length === 0) return [0, 0];
  const first = hashes[bucket[0]];
  for (let d1 = 0; d1 < 65536; d1++) {
    const d2 = (bucket[0] - slotOf(first, [d1, 0], rows) + rows) % rows;
    if (bucket.every((i) => slotOf(hashes[i], [d1, d2], rows) === i)) return [d1, d2];
  }
  return null;
}

// ---- Script hashes ---------------------------------------------------------

// "'sha256-<base64>'" over the text with every CR LF turned into LF, so a
// checkout with Windows line ends hashes the same as the served file.
export function scriptHash(bytes) {
  const text = Buffer.from(bytes).toString('latin1').replaceAll('\r\n', '\n');
  return `'sha256-${createHash('sha256').update(Buffer.from(text, 'latin1')).digest('base64')}'`;
}

// ---- Reading the staged page and writing the C++ table ----------------------

function filesBelow(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    return e.isDirectory() ? filesBelow(p, base) : ['/' + relative(base, p).split(sep).join('/')];
  });
}

// Reads the staged page: the known files present (in stored order), the ones
// missing, and any file that is not one of the served assets.
export function readPage(dir) {
  const present = new Set(filesBelow(dir));
  const unknown = [...present].filter((k) => !ASSET_KEYS.includes(k)).sort();
  const keys = ASSET_KEYS.filter((k) => present.has(k));
  const missing = ASSET_KEYS.filter((k) => !present.has(k));
  const files = new Map(keys.map((k) => [k, readFileSync(join(dir, k.slice(1)))]));
  return { keys, missing, unknown, files };
}

function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [zlib.BROTLI_PARAM_QUALITY]: zlib.BROTLI_MAX_QUALITY,
      [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// A C++ string literal: printable ASCII as it is, everything else as a
// three-digit octal escape (never ambiguous with the next character).
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    const ch = String.fromCharCode(b);
    line += b >= 0x20 && b < 0x7f && ch !== '"' && ch !== '\\' && ch !== '?'
      ? ch : '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 120) { lines.push(`"${line}"`); line = ''; }
  }
  if (line || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n    ');
}

const cppString = (s) => literal(Buffer.from(s, 'utf8'));
const u64 = (n) => `0x${n.toString(16).padStart(16, '0')}ull`;

export function generateSource({ keys, files }) {
  const table = buildTable(keys);
  const pageTable = buildTable(['/index.html']);
  const scripts = SCRIPT_KEYS.filter((k) => files.has(k)).map((k) => scriptHash(files.get(k)));
  const out = [];
  out.push('// Generated by host/tools/gen-assets.mjs from the staged page. Do not edit.');
  out.push('#include "assets/assets.h"', '', 'namespace assets {', 'namespace {', '');
  keys.forEach((k, i) => {
    out.push(`// ${k}`);
    out.push(`constexpr char kData${i}[] =\n    ${literal(compress(files.get(k)))};`);
  });
  out.push('', `constexpr Displacement kDisps[] = {${table.disps.map(([a, b]) => `{${a}u, ${b}u}`).join(', ')}};`);
  out.push('const AssetEntry kEntries[] = {');
  keys.forEach((k, i) => out.push(`    {${cppString(k)}, Bytes(kData${i}, sizeof kData${i} - 1)},`));
  if (keys.length === 0) out.push('    {"", Bytes()},');
  out.push('};');
  out.push('const CspHash kGlobalHashes[] = {');
  for (const s of scripts) out.push(`    {CspHash::Kind::Script, ${cppString(s)}},`);
  if (scripts.length === 0) out.push('    {CspHash::Kind::Script, ""},');
  out.push('};');
  out.push(`constexpr Displacement kPageDisps[] = {${pageTable.disps.map(([a, b]) => `{${a}u, ${b}u}`).join(', ')}};`);
  out.push('const PageHashEntry kPageEntries[] = {{"/index.html", {}}};', '', '}  // namespace', '');
  out.push('EmbeddedAssets embedded_assets() {');
  out.push(`  return EmbeddedAssets{`);
  out.push(`      PhfMap<Bytes>{${u64(table.hashKey)}, {kDisps}, {kEntries, ${keys.length}}},`);
  out.push(`      {kGlobalHashes, ${scripts.length}},`);
  out.push(`      PhfMap<std::span<const CspHash>>{${u64(pageTable.hashKey)}, {kPageDisps}, {kPageEntries}},`);
  out.push('  };', '}', '', '}  // namespace assets', '');
  return out.join('\n');
}

function main([dir, outFile]) {
  if (!dir || !outFile) throw new Error('usage: gen-assets.mjs <staged page dir> <output .cpp>');
  const page = readPage(dir);
  if (page.unknown.length) {
    throw new Error(`files in ${dir} that are not served assets: ${page.unknown.join(', ')}`);
  }
  if (page.missing.length) console.warn(`gen-assets: not yet staged: ${page.missing.join(', ')}`);
  mkdirSync(dirname(outFile), { recursive: true });
  writeFileSync(outFile, generateSource(page));
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    console.error(`gen-assets: ${e.message}`);
    process.exit(1);
  }
}
