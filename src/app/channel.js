// The page's end of the save channel: a byte sink that streams a file into
// the host's save (one 16 MiB buffer, raw blocks, one call at a time) or, in
// a plain browser, collects it into a download. A piece is a byte array or
// a Blob whose bytes the engine keeps (a photo's unchanged file).
import { $, callHost, host } from './shell.js';

export const CHUNK = 16 * 1024 * 1024;

const FALLBACK = 'Datei nicht gespeichert. Bitte prüfen Sie den Speicherort.';
const SAVED = 'Datei gespeichert.';
const DOWNLOADED = 'Download gestartet.';
export const CANCELLED = 'Speichern abgebrochen.';
const RELEASE_MS = 60000;

const asBytes = (bytes) => (bytes instanceof Uint8Array ? bytes
  : ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
    : new Uint8Array(bytes));

const call = (core, command, args) => callHost(command, args, FALLBACK, core);

const isBlob = (piece) => typeof Blob !== 'undefined' && piece instanceof Blob;

// A block's bytes once it is taken: freed at once instead of at the engine's
// next collection, so that a save holds about two blocks whatever its size.
const release = (bytes) => bytes.buffer.transfer?.(0);

// Pieces gather in one 16 MiB buffer; a Blob piece (a photo's bytes in the
// engine's store) is kept by reference and read only when its block goes
// out, together with the other Blobs of that block in one read. The next
// block is read while the host writes the one before it; one call at a time
// all the same, and a refusal reaches the producer at its next write or at
// the close.
function hostTarget(core) {
  const buffer = new Uint8Array(CHUNK);
  let used = 0;
  // The block's pieces in order when it holds a Blob, else null: the bytes
  // are then buffer's first `used`.
  let parts = null;
  let sending = null;
  const settled = async () => {
    const last = sending;
    sending = null;
    await last;
  };
  const send = async (block, owned) => {
    await settled();
    sending = call(core, 'save_chunk', block);
    if (owned) sending = sending.finally(() => release(block));
    // Seen by whoever waits for it next.
    sending.catch(() => {});
  };
  const read = async (blob) => new Uint8Array(await blob.arrayBuffer());
  const flush = async () => {
    if (used === 0) return;
    if (parts) {
      const block = await read(new Blob(parts));
      parts = null;
      used = 0;
      await send(block, true);
      return;
    }
    // The host has the bytes once the call is done; the buffer is free then.
    await send(buffer.subarray(0, used), false);
    used = 0;
    await settled();
  };
  const add = (piece, bytes, n) => {
    if (isBlob(piece) || parts) {
      parts ??= used > 0 ? [buffer.slice(0, used)] : [];
      // A producer never changes a piece it has handed over.
      parts.push(isBlob(piece) ? piece : bytes);
    } else {
      buffer.set(bytes, used);
    }
    used += n;
  };
  return {
    async write(piece) {
      const blob = isBlob(piece);
      const bytes = blob ? null : asBytes(piece);
      const n = blob ? piece.size : bytes.length;
      if (used + n <= CHUNK) {
        add(piece, bytes, n);
        return;
      }
      await flush();
      if (n < CHUNK) {
        add(piece, bytes, n);
        return;
      }
      // A large piece goes out as slices of itself, never copied; a Blob's
      // next slice is read while the one before it is written.
      for (let start = 0; start < n; start += CHUNK) {
        const end = Math.min(start + CHUNK, n);
        if (blob) await send(await read(piece.slice(start, end)), true);
        else await send(bytes.subarray(start, end), false);
      }
      if (!blob) await settled();
    },
    async close() {
      await flush();
      await settled();
      await call(core, 'save_finish', {});
      return SAVED;
    },
    async abort() {
      // The block on its way is taken or refused first: one call at a time.
      await settled().catch(() => {});
      try {
        await core.invoke('save_abort', {});
      } catch {
        // The host discards its pending save on its own failures as well.
      }
    },
  };
}

// "BildKartothek[-<project>].<kind>", the project name made safe for any
// file system the download may land on.
export function downloadName(kind, project) {
  const suffix = String(project ?? '').trim()
    .replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_')
    .slice(0, 72);
  return `BildKartothek${suffix ? `-${suffix}` : ''}.${kind}`;
}

function downloadTarget(kind) {
  let parts = [];
  let pending = [];
  let size = 0;
  return {
    async write(piece) {
      const bytes = isBlob(piece) ? piece : asBytes(piece);
      pending.push(bytes);
      size += isBlob(bytes) ? bytes.size : bytes.length;
      // Joined blocks go to the engine's store of large byte objects.
      if (size >= CHUNK) {
        parts.push(new Blob(pending));
        pending = [];
        size = 0;
      }
    },
    async close() {
      const type = kind === 'pdf' ? 'application/pdf' : 'application/octet-stream';
      const file = new Blob([...parts, ...pending], { type });
      parts = [];
      pending = [];
      const url = URL.createObjectURL(file);
      const link = document.createElement('a');
      link.href = url;
      link.download = downloadName(kind, $('project')?.value);
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
      return DOWNLOADED;
    },
    async abort() {
      parts = [];
      pending = [];
      size = 0;
    },
  };
}

export async function openTarget(kind) {
  const core = host()?.core;
  if (!core) return downloadTarget(kind);
  const open = await call(core, 'save_begin', { kind });
  if (open !== true) return null;
  return hostTarget(core);
}

export async function writeTo(kind, produce) {
  const target = await openTarget(kind);
  if (!target) return CANCELLED;
  try {
    await produce((bytes) => target.write(bytes));
  } catch (error) {
    await target.abort();
    throw error;
  }
  return target.close();
}
