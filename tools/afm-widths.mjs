// Turns the Nimbus Sans AFM metrics of Debian's fonts-urw-base35 (metric
// twins of Helvetica and Helvetica-Bold) into the width table that src/pdf.js
// carries between its "widths:begin" and "widths:end" lines: the WinAnsi
// bytes, then every other character both fonts have (named through the Adobe
// Glyph List of Debian's aglfn), which the page shows as "?" but measures as
// itself.
//   node tools/afm-widths.mjs           rewrite the table in src/pdf.js
//   node tools/afm-widths.mjs --check   exit 1 when the committed table differs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fontDir = process.env.URW_AFM_DIR ?? '/usr/share/fonts/type1/urw-base35';
const glyphList = process.env.AGL_FILE ?? '/usr/share/aglfn/glyphlist.txt';
const target = join(root, 'src', 'pdf.js');

// Glyph names of the Windows-1252 bytes 0x20 to 0xFF; "" marks the five
// undefined bytes. Where a font may name a glyph two ways, both are listed.
const ascii = ('space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright ' +
  'asterisk plus comma hyphen period slash zero one two three four five six seven eight nine colon ' +
  'semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z ' +
  'bracketleft backslash bracketright asciicircum underscore grave a b c d e f g h i j k l m n o p q r ' +
  's t u v w x y z braceleft bar braceright asciitilde').split(' ');
const high = ('Euro - quotesinglbase florin quotedblbase ellipsis dagger daggerdbl circumflex perthousand ' +
  'Scaron guilsinglleft OE - Zcaron - - quoteleft quoteright quotedblleft quotedblright bullet endash ' +
  'emdash tilde trademark scaron guilsinglright oe - zcaron Ydieresis').split(' ').map((n) => (n === '-' ? '' : n));
const latin1 = ('uni00A0|nbspace|space exclamdown cent sterling currency yen brokenbar section dieresis copyright ' +
  'ordfeminine guillemotleft logicalnot uni00AD|sfthyphen|hyphen registered macron degree plusminus ' +
  'twosuperior threesuperior acute mu paragraph periodcentered cedilla onesuperior ordmasculine ' +
  'guillemotright onequarter onehalf threequarters questiondown Agrave Aacute Acircumflex Atilde ' +
  'Adieresis Aring AE Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis ' +
  'Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex ' +
  'Udieresis Yacute Thorn germandbls agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave ' +
  'eacute ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute ocircumflex ' +
  'otilde odieresis divide oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis').split(' ');
const names = [...ascii, '', ...high, ...latin1]; // 0x7F is not shown
if (names.length !== 224) throw new Error(`glyph list has ${names.length} entries`);

function metrics(file) {
  const wx = new Map();
  for (const line of readFileSync(join(fontDir, file), 'latin1').split('\n')) {
    const m = /^C -?\d+ ; WX (\d+) ; N (\S+) ;/.exec(line);
    if (m) wx.set(m[2], Number(m[1]));
  }
  return wx;
}
const regular = metrics('NimbusSans-Regular.afm');
const bold = metrics('NimbusSans-Bold.afm');

function widths(wx, file) {
  return names.map((alternatives) => {
    if (!alternatives) return 0;
    for (const name of alternatives.split('|')) if (wx.has(name)) return wx.get(name);
    throw new Error(`${file} has no glyph ${alternatives}`);
  });
}

// Glyph name to code point: "uniXXXX" names and single-character AGL entries.
const agl = new Map();
for (const line of readFileSync(glyphList, 'utf8').split('\n')) {
  const m = /^([A-Za-z0-9._]+);([0-9A-F]{4,6})$/.exec(line.trim());
  if (m && !agl.has(m[1])) agl.set(m[1], parseInt(m[2], 16));
}
const codeOf = (name) => (/^uni[0-9A-F]{4}$/.test(name) ? parseInt(name.slice(3), 16) : agl.get(name));
const shown = new Set([...Array.from({ length: 0x60 }, (_, i) => 0x20 + i), ...Array.from({ length: 0x60 }, (_, i) => 0xa0 + i),
  ...high.filter(Boolean).map((n) => agl.get(n))]);
const others = new Map();
for (const [name, width] of regular) {
  const cp = codeOf(name);
  if (cp === undefined || shown.has(cp) || others.has(cp) || !bold.has(name)) continue;
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  others.set(cp, [width, bold.get(name)]);
}
const otherList = [...others].sort((a, b) => a[0] - b[0]).flatMap(([cp, [r, b]]) => ['0x' + cp.toString(16).padStart(4, '0'), r, b]);

const rows = (list, per = 16) => Array.from({ length: Math.ceil(list.length / per) },
  (_, i) => '  ' + list.slice(i * per, i * per + per).join(', ') + ',').join('\n');
const table = [
  '// widths:begin',
  '// Advance widths in 1/1000 em of the bytes 0x20 to 0xFF, from tools/afm-widths.mjs.',
  'const regularWidths = [',
  rows(widths(regular, 'NimbusSans-Regular.afm')),
  '];',
  'const boldWidths = [',
  rows(widths(bold, 'NimbusSans-Bold.afm')),
  '];',
  '// Other characters of the fonts: code point, regular width, bold width.',
  'const otherWidths = [',
  rows(otherList, 15),
  '];',
  '// widths:end',
].join('\n');

const source = readFileSync(target, 'utf8');
const start = source.indexOf('// widths:begin');
const end = source.indexOf('// widths:end');
if (start < 0 || end < start) throw new Error('src/pdf.js has no widths:begin / widths:end section');
const next = source.slice(0, start) + table + source.slice(end + '// widths:end'.length);
if (process.argv.includes('--check')) {
  if (next !== source) { console.error('src/pdf.js: width table is out of date'); process.exit(1); }
  console.log('width table up to date');
} else if (next !== source) {
  writeFileSync(target, next);
  console.log('width table written');
}
