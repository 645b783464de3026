// Start-up without a display: the program shows nothing, says why on
// standard error and ends with status 101, whatever it is started with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { shippedBinary as program } from './harness.mjs';

test('without a display the program fails with status 101 and its German reason', (t) => {
  assert.ok(existsSync(program), `build the host first: ${program}`);
  // An empty runtime folder, so that no Wayland compositor is found by its default name either.
  const runtime = mkdtempSync(join(tmpdir(), 'bk-no-display-'));
  t.after(() => rmSync(runtime, { recursive: true, force: true }));
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'GDK_BACKEND', 'BROADWAY_DISPLAY']) delete env[name];

  // The program reads no options of its own and hands none to the toolkit.
  for (const args of [[], ['--help'], ['--version'], ['--display=:0'], ['index.html']]) {
    const run = spawnSync(program, args, { env, encoding: 'utf8', timeout: 30_000 });
    assert.equal(run.status, 101, `${args.join(' ')}: status ${run.status}, stderr ${run.stderr}`);
    assert.ok(run.stderr.startsWith('BildKartothek konnte nicht gestartet werden: '),
      `${args.join(' ')}: ${JSON.stringify(run.stderr)}`);
    assert.ok(run.stderr.trim().length > 'BildKartothek konnte nicht gestartet werden: '.length,
      'the reason follows the text');
    assert.equal(run.stdout, '');
  }
});
