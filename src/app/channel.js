// The page's end of the save channel: a byte sink that streams a file into
// the host's save (one 16 MiB buffer, raw blocks, one call at a time) or, in
// a plain browser, collects it into a download.
import { $, callHost, host } from './shell.js';

export const CHUNK = 16 * 1024 * 1024;

const FALLBACK = 'Datei nicht gespeichert. Bitte prüfen Sie den Speicherort.';
const SAVED = 'Datei gespeichert.';
const DOWNLOADED = 'Download gestartet.';
const CANCELLED = 'Speichern abgebrochen.';
const RELEASE_MS = 60000;

const asBytes = (bytes) => (bytes instanceof Uint8Array ? bytes
  : ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
    : new Uint8Array(bytes));

const call = (core, command, args) => callHost(command, args, FALLBACK, core);

function hostTarget(core) {
  const buffer = new Uint8Array(CHUNK);
  let used = 0;
  const flush = async () => {
    if (used === 0) return;
    await call(core, 'save_chunk', buffer.subarray(0, used));
    used = 0;
  };
  return {
    async write(piece) {
      const bytes = asBytes(piece);
      const n = bytes.length;
      if (used + n <= CHUNK) {
        buffer.set(bytes, used);
        used += n;
        return;
      }
      await flush();
      if (n < CHUNK) {
        buffer.set(bytes, 0);
        used = n;
        return;
      }
      // A large piece goes out as slices of itself, never copied.
      for (let start = 0; start < n; start += CHUNK) {
        await call(core, 'save_chunk', bytes.subarray(start, Math.min(start + CHUNK, n)));
      }
    },
    async close() {
      await flush();
      await call(core, 'save_finish', {});
      return SAVED;
    },
    async abort() {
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
      const bytes = asBytes(piece);
      pending.push(bytes);
      size += bytes.length;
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
