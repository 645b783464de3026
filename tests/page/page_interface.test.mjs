// The page interface script as the host injects it: every value the host
// fills in has its place, and the filled-in text is a script the engine can run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Script } from 'node:vm';
import { scriptText } from '../../host/tools/gen-page-interface.mjs';

const source = readFileSync(new URL('../../host/src/framework/page_interface.js', import.meta.url), 'utf8');
const script = scriptText(source);

// What page_interface_script replaces, each with a JSON value but the scheme,
// which stands inside a string.
const FILLED = {
  SCHEME: 'bildkartothek', KEY: '"k3y"', LABEL: '"main"', IPC: '"ipc://localhost"', BADREQUEST: '"Ungültige Anfrage."',
  MAXBODY: '1048576', BYTESTOOLONG: '"zu lang"', LISTEN: '"fw:event|listen"', DESTROY: '"fw:window|destroy"',
  CLOSE: '"fw://close-requested"', KEYHEADER: '"X-BildKartothek-Key"', LENGTHHEADER: '"X-BildKartothek-Length"',
};

test('the script holds each placeholder the host fills in, and no other', () => {
  const found = new Set([...script.matchAll(/@([A-Z]+)@/g)].map((m) => m[1]));
  assert.deepEqual([...found].sort(), Object.keys(FILLED).sort());
});

test('filled in, the script parses; the leading comment is not part of it', () => {
  const filled = script.replace(/@([A-Z]+)@/g, (_, name) => FILLED[name]);
  assert.doesNotThrow(() => new Script(filled, { filename: 'page_interface.js' }));
  assert.ok(source.startsWith('//') && !script.startsWith('//'));
});
