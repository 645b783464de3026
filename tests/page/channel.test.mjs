// The page's save channel against a fake host: block boundaries, the order
// of host calls, rejection texts; and the download writer without a host.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { writeTo, downloadName, CHUNK } from '../../src/app/channel.js';
import { Notice } from '../../src/app/model.js';

const MiB = 1024 * 1024;
const FALLBACK = 'Datei nicht gespeichert. Bitte prüfen Sie den Speicherort.';

// Bytes that differ by position, so that a shifted or reordered block shows.
function pattern(n, seed) {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = (i * 31 + seed) & 255;
  return bytes;
}

// A host that records every call; the block is copied at the time of the
// call, since the page reuses its buffer afterwards.
function fakeHost({ begin = true, fail = {} } = {}) {
  const calls = [];
  globalThis.__BILDKARTOTHEK__ = {
    core: {
      async invoke(command, args) {
        const entry = { command, args: args instanceof Uint8Array ? args.slice() : args, view: args };
        calls.push(entry);
        if (command in fail && fail[command](calls)) throw fail[command].reason;
        return command === 'save_begin' ? begin : null;
      },
    },
  };
  return calls;
}

afterEach(() => {
  delete globalThis.__BILDKARTOTHEK__;
});

const concat = (parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};

describe('host save channel', () => {
  const cases = [
    { name: 'two pieces of 10 MiB give two blocks of 10 MiB', pieces: [10 * MiB, 10 * MiB], blocks: [10 * MiB, 10 * MiB] },
    { name: 'exactly 16 MiB into an empty buffer is sent by close', pieces: [16 * MiB], blocks: [16 * MiB] },
    { name: '16 MiB behind 20 bytes: the 20 bytes, then the piece whole', pieces: [20, 16 * MiB], blocks: [20, 16 * MiB], direct: [1] },
    { name: '40 MiB goes out as 16, 16 and 8 MiB slices', pieces: [40 * MiB], blocks: [16 * MiB, 16 * MiB, 8 * MiB], direct: [0, 1, 2] },
    { name: 'an empty piece sends nothing', pieces: [0, 5, 0], blocks: [5] },
    { name: 'pieces that fill the buffer exactly travel as one block', pieces: [5, 16 * MiB - 5, 1], blocks: [16 * MiB, 1] },
    { name: 'a producer that writes nothing still finishes', pieces: [], blocks: [] },
  ];
  for (const { name, pieces, blocks, direct = [] } of cases) {
    test(name, async () => {
      const calls = fakeHost();
      const written = pieces.map((n, i) => pattern(n, i));
      const status = await writeTo('pdf', async (write) => {
        for (const piece of written) await write(piece);
      });
      assert.equal(status, 'Datei gespeichert.');
      assert.deepEqual(calls[0], { command: 'save_begin', args: { kind: 'pdf' }, view: { kind: 'pdf' } });
      assert.equal(calls.at(-1).command, 'save_finish');
      const chunks = calls.slice(1, -1);
      assert.ok(chunks.every((c) => c.command === 'save_chunk'));
      assert.deepEqual(chunks.map((c) => c.args.length), blocks);
      assert.ok(chunks.every((c) => c.args.length >= 1 && c.args.length <= CHUNK));
      assert.deepEqual(concat(chunks.map((c) => c.args)), concat(written));
      // Large pieces are sliced, never copied.
      for (const k of direct) assert.equal(chunks[k].view.buffer, written.find((p) => p.length >= CHUNK).buffer);
    });
  }

  test('a cancelled dialog returns its status and never runs the producer', async () => {
    const calls = fakeHost({ begin: false });
    let ran = false;
    assert.equal(await writeTo('bildkartothek', async () => { ran = true; }), 'Speichern abgebrochen.');
    assert.equal(ran, false);
    assert.deepEqual(calls.map((c) => c.command), ['save_begin']);
  });

  const long = 'Ä'.repeat(200) + 'x'.repeat(300);
  const failures = [
    { name: 'save_begin refused with a long text', fail: { save_begin: () => true }, reason: long, text: long.slice(0, 300), commands: ['save_begin'] },
    { name: 'save_begin refused without a text', fail: { save_begin: () => true }, reason: new Error('channel'), text: FALLBACK, commands: ['save_begin'] },
    { name: 'save_begin refused with an empty text', fail: { save_begin: () => true }, reason: '', text: FALLBACK, commands: ['save_begin'] },
    { name: 'a block refused while producing', fail: { save_chunk: () => true }, reason: 'Die Datei ist zu groß.', text: 'Die Datei ist zu groß.', commands: ['save_begin', 'save_chunk', 'save_abort'] },
    { name: 'the last block refused in close', fail: { save_chunk: (c) => c.length === 4 }, reason: 'voll', text: 'voll', commands: ['save_begin', 'save_chunk', 'save_chunk', 'save_chunk'] },
    { name: 'save_finish refused', fail: { save_finish: () => true }, reason: 7, text: FALLBACK, commands: ['save_begin', 'save_chunk', 'save_chunk', 'save_chunk', 'save_finish'] },
    { name: 'a refused save_abort is ignored', fail: { save_chunk: () => true, save_abort: () => true }, reason: 'Nein.', text: 'Nein.', commands: ['save_begin', 'save_chunk', 'save_abort'] },
  ];
  for (const { name, fail, reason, text, commands } of failures) {
    test(`${name} reaches the user as its text`, async () => {
      for (const f of Object.values(fail)) f.reason = reason;
      const calls = fakeHost({ fail });
      await assert.rejects(writeTo('pdf', async (write) => {
        await write(pattern(20, 1));
        await write(pattern(CHUNK, 2));
        await write(pattern(5, 3));
      }), (e) => e instanceof Notice && e.message === text);
      assert.deepEqual(calls.map((c) => c.command), commands);
    });
  }

  // A host that answers each call a turn of the event loop later, as the real
  // command channel does: overlapping calls, or an outcome reported before the
  // last call has completed, show in the log.
  const slowHost = (refuse) => {
    const log = [];
    let open = 0;
    globalThis.__BILDKARTOTHEK__ = {
      core: {
        invoke(command, args) {
          log.push(`${command}${open ? ' (overlapping)' : ''}`);
          open++;
          return new Promise((resolve, reject) => setImmediate(() => {
            open--;
            log.push('done');
            if (refuse?.(command, args)) reject('Abgelehnt.');
            else resolve(command === 'save_begin' ? true : null);
          }));
        },
      },
    };
    return log;
  };
  const slowCases = [
    { name: 'a save of small and large pieces', refuse: null, error: null,
      log: ['save_begin', 'save_chunk', 'save_chunk', 'save_chunk', 'save_chunk', 'save_finish'] },
    { name: 'a block refused among the slices', refuse: (c, a) => c === 'save_chunk' && a.length === CHUNK, error: 'Abgelehnt.',
      log: ['save_begin', 'save_chunk', 'save_chunk', 'save_abort'] },
    { name: 'the producer failing after its first large piece', refuse: null, error: 'kaputt',
      log: ['save_begin', 'save_chunk', 'save_chunk', 'save_chunk', 'save_abort'] },
  ];
  for (const { name, refuse, error, log: expected } of slowCases) {
    test(`one host call at a time, the last one completed before the outcome: ${name}`, async () => {
      const log = slowHost(refuse);
      const outcome = writeTo('pdf', async (write) => {
        await write(pattern(20, 1));
        await write(pattern(2 * CHUNK, 2));
        if (error === 'kaputt') throw new Notice('kaputt');
        await write(pattern(5, 3));
      }).then((status) => status, (e) => e.message);
      const result = await outcome;
      log.push(`outcome ${result}`);
      assert.deepEqual(log, [...expected.flatMap((c) => [c, 'done']), `outcome ${error ?? 'Datei gespeichert.'}`]);
    });
  }

  // Blob pieces (photos in the engine's store) travel by the same block rule
  // as bytes, read only when their block goes out.
  const blob = (n, seed) => new Blob([pattern(n, seed)]);
  const blobCases = [
    { name: 'Blobs and bytes gather into blocks as bytes alone would', pieces: [20, -10 * MiB, -10 * MiB, 16], blocks: [10 * MiB + 20, 10 * MiB + 16] },
    { name: 'bytes between Blobs stay in their place', pieces: [-5, 7, -3], blocks: [15] },
    { name: 'a Blob of 40 MiB goes out as 16, 16 and 8 MiB', pieces: [3, -40 * MiB], blocks: [3, 16 * MiB, 16 * MiB, 8 * MiB] },
  ];
  for (const { name, pieces, blocks } of blobCases) {
    test(name, async () => {
      const calls = fakeHost();
      // Negative sizes are Blobs.
      const written = pieces.map((n, i) => (n < 0 ? blob(-n, i) : pattern(n, i)));
      await writeTo('bildkartothek', async (write) => {
        for (const piece of written) await write(piece);
      });
      const chunks = calls.slice(1, -1);
      assert.deepEqual(chunks.map((c) => c.args.length), blocks);
      const expected = await Promise.all(written.map(async (p) => (p instanceof Blob ? new Uint8Array(await p.arrayBuffer()) : p)));
      assert.deepEqual(concat(chunks.map((c) => c.args)), concat(expected));
    });
  }

  test('the next Blob block is read while the host takes the one before, and each is let go once taken', async (t) => {
    const log = slowHost();
    const read = Blob.prototype.arrayBuffer;
    mock.method(Blob.prototype, 'arrayBuffer', function arrayBuffer() {
      log.push('read');
      return read.call(this);
    });
    // Where the engine can free a buffer at once, the channel does.
    const had = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'transfer');
    ArrayBuffer.prototype.transfer = function transfer() { log.push('release'); };
    t.after(() => {
      if (had) Object.defineProperty(ArrayBuffer.prototype, 'transfer', had);
      else delete ArrayBuffer.prototype.transfer;
      mock.restoreAll();
    });
    await writeTo('bildkartothek', async (write) => {
      await write(pattern(20, 1));
      for (let k = 0; k < 3; k++) await write(blob(10 * MiB, k));
    });
    assert.deepEqual(log, ['save_begin', 'done',
      'read', 'save_chunk', 'read', 'done', 'release',
      'save_chunk', 'read', 'done', 'release',
      'save_chunk', 'done', 'release', 'save_finish', 'done']);
  });

  test('a Blob that cannot be read aborts the save once the block on its way is taken', async (t) => {
    const log = slowHost();
    const read = Blob.prototype.arrayBuffer;
    let reads = 0;
    mock.method(Blob.prototype, 'arrayBuffer', function arrayBuffer() {
      reads += 1;
      return reads === 2 ? Promise.reject(new DOMException('gone', 'NotReadableError')) : read.call(this);
    });
    t.after(() => mock.restoreAll());
    await assert.rejects(writeTo('bildkartothek', async (write) => {
      for (let k = 0; k < 3; k++) await write(blob(10 * MiB, k));
    }), /gone/);
    assert.deepEqual(log, ['save_begin', 'done', 'save_chunk', 'done', 'save_abort', 'done']);
  });

  test('a failing producer aborts the save and keeps its own error', async () => {
    const calls = fakeHost();
    const own = new TypeError('kaputt');
    await assert.rejects(writeTo('pdf', async (write) => {
      await write(pattern(10, 0));
      throw own;
    }), (e) => e === own);
    assert.deepEqual(calls.map((c) => c.command), ['save_begin', 'save_abort']);
  });
});

describe('download without a host', () => {
  let clicked;
  beforeEach(() => {
    clicked = [];
    mock.timers.enable({ apis: ['setTimeout'] });
    const project = { value: '' };
    globalThis.document = {
      getElementById: (id) => (id === 'project' ? project : null),
      createElement: () => ({ click() { clicked.push({ href: this.href, download: this.download }); }, remove() {} }),
      body: { append() {} },
    };
    globalThis.document.project = project;
  });
  afterEach(() => {
    mock.timers.reset();
    delete globalThis.document;
    mock.restoreAll();
  });

  test('the file holds every piece in order, typed by kind, and its URL is released after 60 s', async () => {
    const urls = new Map();
    mock.method(URL, 'createObjectURL', (blob) => { const u = `blob:${urls.size}`; urls.set(u, blob); return u; });
    const revoked = [];
    mock.method(URL, 'revokeObjectURL', (u) => revoked.push(u));
    document.project.value = '  Rohbau ';
    const pieces = [pattern(7, 1), pattern(CHUNK, 2), new Uint8Array(0), pattern(3, 3), pattern(5, 4)];
    // The last piece goes in as a Blob, as a photo does.
    const given = [...pieces.slice(0, -1), new Blob([pieces.at(-1)])];
    for (const [kind, type] of [['pdf', 'application/pdf'], ['bildkartothek', 'application/octet-stream']]) {
      assert.equal(await writeTo(kind, async (write) => { for (const p of given) await write(p); }), 'Download gestartet.');
      const { href, download } = clicked.at(-1);
      assert.equal(download, `BildKartothek-Rohbau.${kind}`);
      const blob = urls.get(href);
      assert.equal(blob.type, type);
      assert.deepEqual(new Uint8Array(await blob.arrayBuffer()), concat(pieces));
      mock.timers.tick(59999);
      assert.ok(!revoked.includes(href));
      mock.timers.tick(1);
      assert.ok(revoked.includes(href));
    }
  });

  test('a failing producer starts no download', async () => {
    await assert.rejects(writeTo('pdf', async (write) => {
      await write(pattern(9, 0));
      throw new Notice('x');
    }));
    assert.equal(clicked.length, 0);
  });

  test('the name carries the cleaned project name', () => {
    const rows = [
      ['pdf', '', 'BildKartothek.pdf'],
      ['pdf', ' \t  ', 'BildKartothek.pdf'],
      ['pdf', 'Haus 3/4', 'BildKartothek-Haus 3_4.pdf'],
      ['bildkartothek', 'Rohbau', 'BildKartothek-Rohbau.bildkartothek'],
      ['pdf', 'a\\b:c*d?e"f<g>h|i\u0001j\u001fk', 'BildKartothek-a_b_c_d_e_f_g_h_i_j_k.pdf'],
      ['pdf', 'ü'.repeat(90), `BildKartothek-${'ü'.repeat(72)}.pdf`],
      ['pdf', `${'a'.repeat(71)}/b`, `BildKartothek-${'a'.repeat(71)}_.pdf`],
    ];
    for (const [kind, project, name] of rows) assert.equal(downloadName(kind, project), name, JSON.stringify(project));
  });
});
