// Turns the Nimbus Sans AFM metrics of Debian's fonts-urw-base35 (metric
// twins of Helvetica and Helvetica-Bold) into the width table that src/pdf.js
// carries between its "widths:begin" and "widths:end" lines.
//   node tools/afm-widths.mjs           rewrite the table in src/pdf.js
//   node tools/afm-widths.mjs --check   exit 1 when the committed table differs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fontDir = process.env.URW_AFM_DIR ?? '/usr/share/fonts/type1/urw-base35';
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

function widths(file) {
  const wx = new Map();
  for (const line of readFileSync(join(fontDir, file), 'latin1').split('\n')) {
    const m = /^C -?\d+ ; WX (\d+) ; N (\S+) ;/.exec(line);
    if (m) wx.set(m[2], Number(m[1]));
  }
  return names.map((alternatives) => {
    if (!alternatives) return 0;
    for (const name of alternatives.split('|')) if (wx.has(name)) return wx.get(name);
    throw new Error(`${file} has no glyph ${alternatives}`);
  });
}

const rows = (list) => Array.from({ length: list.length / 16 }, (_, i) => '  ' + list.slice(i * 16, i * 16 + 16).join(', ') + ',').join('\n');
const table = [
  '// widths:begin',
  '// Advance widths in 1/1000 em of the bytes 0x20 to 0xFF, from tools/afm-widths.mjs.',
  'const regularWidths = [',
  rows(widths('NimbusSans-Regular.afm')),
  '];',
  'const boldWidths = [',
  rows(widths('NimbusSans-Bold.afm')),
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
