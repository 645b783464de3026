// The receiver for files that the host itself takes from a drop on its window:
// the host announces a numbered drop with the files' names, and hands out each
// file's bytes on request by number and position only.
import { Notice } from './model.js';
import { $, run, notify, host, appWindow, taskRunning, callHost } from './shell.js';
import { addPhotos } from './board.js';

const LATER = 'Bitte legen Sie die Bilder nach Abschluss des Vorgangs erneut ab.';
const DIALOG_OPEN = 'Bilder werden nicht übernommen, solange ein Dialog geöffnet ist. Bitte schließen Sie ihn und legen Sie die Bilder dann erneut ab.';
const UNAVAILABLE = 'Dateiablage nicht verfügbar. Bitte verwenden Sie „Fotos hinzufügen“.';
const UNREADABLE = 'Bild nicht lesbar.';

// A file's bytes as the host's reply carries them: binary data or an array of
// byte values.
function replyBytes(reply) {
  if (reply instanceof ArrayBuffer || ArrayBuffer.isView(reply)) return reply;
  if (Array.isArray(reply)) return Uint8Array.from(reply);
  throw new Notice(UNREADABLE);
}

// One dropped file, fetched only when the intake comes to it.
export async function readDropped(batch, entry) {
  const reply = await callHost('drop_read', { batch, index: entry.index }, UNREADABLE);
  return new File([replyBytes(reply)], entry.name);
}

// The checks of an announced drop: [batch, names] or nothing.
export function dropEntries(payload) {
  if (!Array.isArray(payload) || payload.length !== 2) return null;
  const [batch, names] = payload;
  if (!Number.isInteger(batch) || !Array.isArray(names) || names.length === 0) return null;
  return { batch, entries: names.map((name, index) => ({ name: String(name), index })) };
}

export async function receiveDrop({ payload } = {}) {
  const drop = dropEntries(payload);
  if (!drop) return;
  // A task, or any dialog (confirmation, mark editor, about): a drop is never
  // queued, and the notice says which of the two to wait for.
  const busy = taskRunning() || $('busy').open;
  if (busy || document.querySelector('dialog[open]')) {
    notify(busy ? LATER : DIALOG_OPEN, null, true);
    return;
  }
  await run('Fotos hinzufügen …', () => addPhotos(drop.entries, (entry) => readDropped(drop.batch, entry)));
}

export function bindHostDrop() {
  const api = host();
  if (!appWindow() || !api) return;
  (async () => api.event.listen('foto-drop', receiveDrop))()
    .catch(() => notify(UNAVAILABLE, null, true));
}
