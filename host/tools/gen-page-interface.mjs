// Compiles the page interface script into the host: a C++ file that defines
// fw::kPageInterface as the text of page_interface.js from its first line
// after the leading comment, byte for byte.
//
//   node host/tools/gen-page-interface.mjs <page_interface.js> <output .cpp>
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { pathToFileURL } from 'node:url';

// The script as the host injects it: the file without its leading comment lines.
export function scriptText(source) {
  const lines = source.split('\n');
  let first = 0;
  while (first < lines.length && lines[first].startsWith('//')) first++;
  return lines.slice(first).join('\n');
}

// A C++ string literal per line; quotes, backslashes and every byte outside
// printable ASCII as escapes, so that no text of the script can end it early.
function cppLiteral(text) {
  const bytes = Buffer.from(text, 'utf8');
  const lines = [];
  let line = '';
  for (const byte of bytes) {
    if (byte === 0x5c) line += '\\\\';
    else if (byte === 0x22) line += '\\"';
    else if (byte === 0x0a) line += '\\n';
    else if (byte >= 0x20 && byte < 0x7f) line += String.fromCharCode(byte);
    else line += '\\' + byte.toString(8).padStart(3, '0');
    if (byte === 0x0a) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line !== '' || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n    ');
}

export function generateSource(source) {
  return `// Generated from page_interface.js by host/tools/gen-page-interface.mjs.
namespace fw {
extern const char kPageInterface[];
const char kPageInterface[] =
    ${cppLiteral(scriptText(source))};
}  // namespace fw
`;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error('usage: gen-page-interface.mjs <page_interface.js> <output .cpp>');
    process.exit(2);
  }
  mkdirSync(dirname(output), { recursive: true });
  writeFileSync(output, generateSource(readFileSync(input, 'utf8')));
}
