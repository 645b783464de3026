// The photo board: one tile per photo in page order, photos added in a batch
// from the picker or dropped on the window, reordering by drag and by
// Alt+arrow, removal with a short undo, the counters, and the installation of
// a whole project at once.
import { Notice, awaitedLater, check, report, germanDate, MAX_PHOTOS, MAX_PICTURE, MAX_RAW } from './model.js';
import { $, run, notify, shownNotice, progress, bindPicker } from './shell.js';
import { makePhoto, snapshot } from './intake.js';
import { showHeader, syncOptions, remember, outputOptions } from './header.js';
import { openEditor } from './editor.js';
import { drawMarks } from '../marks.js';

const NO_IMAGE = 'Keine Bilddatei übergeben. Bitte verwenden Sie „Fotos hinzufügen“.';
const DRAG_TYPE = 'application/x-bildkartothek';
const NAME_UNITS = 60;

const REFUSED = Object.freeze({
  photos: 'Höchstens 500 Fotos pro Projekt.',
  picture: 'Bild größer als 32 MiB.',
  raw: 'Das Projekt darf bis zu 2 GiB Bilddaten enthalten.',
  other: 'Bild nicht lesbar.',
});

// The internal drag: the photo being dragged and the tile it is over.
let dragged = null;
let dropTarget = null;
// Elements the drag over the window has entered and not yet left. WebKitGTK
// names no entered element on any dragleave, so a leave alone cannot tell a
// step across an element's edge from leaving the window; it enters the new
// element before it leaves the old one, so the count stays above 0 until the
// drag really leaves.
let entered = 0;

const dialogOpen = () => document.querySelector('dialog[open]') !== null;

const parts = (tile) => ({
  preview: tile.querySelector('.preview'),
  image: tile.querySelector('.preview img'),
  overlay: tile.querySelector('.preview canvas'),
  number: tile.querySelector('.badge .number'),
  caption: tile.querySelector('textarea'),
  taken: tile.querySelector('.taken'),
  takenText: tile.querySelector('.taken-text'),
  edit: tile.querySelector('.edit'),
  remove: tile.querySelector('.remove'),
});

// The photo whose tile holds the given node, as an index into the list, or -1.
function indexAt(node) {
  const tile = node instanceof Element ? node.closest('.tile') : null;
  return tile ? report.photos.findIndex((p) => p.tile === tile) : -1;
}

export function createTile(item) {
  const tile = $('tile').content.firstElementChild.cloneNode(true);
  item.tile = tile;
  const el = parts(tile);

  el.caption.value = item.caption;
  el.caption.addEventListener('input', () => {
    item.caption = el.caption.value;
    report.dirty = true;
  });

  el.takenText.textContent = item.date ? germanDate(item.date) : 'Kein Datum';
  el.taken.title = item.date ? 'Aufnahmedatum' : 'Kein Aufnahmedatum gefunden';

  item.url = URL.createObjectURL(item.thumb);
  el.image.onload = () => {
    if (item.tile === tile) drawPreview(item);
  };
  el.image.src = item.url;

  el.preview.addEventListener('dragstart', (event) => {
    dragged = item;
    event.dataTransfer.setData(DRAG_TYPE, 'photo');
    event.dataTransfer.effectAllowed = 'move';
    tile.classList.add('dragging');
  });

  tile.addEventListener('keydown', (event) => {
    if (!event.altKey || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    // Alt+arrow moves the text cursor by words inside the caption on some systems.
    if (event.target instanceof Element && event.target.closest('textarea')) return;
    event.preventDefault();
    const index = report.photos.indexOf(item);
    move(item, event.key === 'ArrowLeft' ? index - 1 : index + 1);
  });

  el.edit.addEventListener('click', () => openEditor(item, drawPreview));
  el.remove.addEventListener('click', () => removePhoto(item));
  return tile;
}

export function drawPreview(item) {
  if (!item.tile) return;
  const { image, overlay } = parts(item.tile);
  if (!image.naturalWidth) return; // the load handler calls again
  const marked = item.marks.length > 0;
  overlay.hidden = !marked;
  // 1 × 1 also clears the canvas and frees its pixels.
  overlay.width = marked ? image.naturalWidth : 1;
  overlay.height = marked ? image.naturalHeight : 1;
  if (marked) drawMarks(overlay.getContext('2d'), item.marks, overlay.width, overlay.height);
}

export function renumber() {
  report.photos.forEach((item, i) => {
    const n = i + 1;
    const el = parts(item.tile);
    el.number.textContent = String(n).padStart(2, '0');
    el.preview.setAttribute('aria-label', `Foto ${n} verschieben`);
    el.caption.setAttribute('aria-label', `Bildunterschrift Foto ${n}`);
    el.remove.title = `Foto ${n} entfernen`;
    el.remove.setAttribute('aria-label', `Foto ${n} entfernen`);
    item.tile.setAttribute('aria-label', `Foto ${n}`);
  });
  syncCount();
}

// Photos from the picker, a drop on the window or the host's drop, one at a
// time; resolveFile turns an entry into its file when the batch comes to it.
// A file that cannot be a photo is refused with its name and reason, and the
// rest still come in.
export async function addPhotos(files, resolveFile = (entry) => entry) {
  let total = report.photos.reduce((sum, photo) => sum + photo.blob.size, 0);
  let added = 0;
  const refusals = [];
  const n = files.length;
  const noticeBefore = shownNotice();
  // The next entry is resolved and read while this one is decoded (the read
  // is another process's work), but only when it may still be taken.
  const readAhead = (i) => {
    if (i >= n || report.photos.length + 1 >= MAX_PHOTOS) return null;
    const image = awaitedLater(Promise.resolve().then(() => resolveFile(files[i])));
    return { image, bytes: awaitedLater(image.then(snapshot)) };
  };
  let ahead = null;
  for (let i = 0; i < n; i++) {
    const entry = files[i];
    // Read ahead for this entry, or null.
    const mine = ahead;
    ahead = null;
    progress('Fotos hinzufügen …', i, n);
    try {
      check(report.photos.length < MAX_PHOTOS, REFUSED.photos);
      const image = await (mine ? mine.image : resolveFile(entry));
      check(image.size <= MAX_PICTURE, REFUSED.picture);
      check(total + image.size <= MAX_RAW, REFUSED.raw);
      const bytes = mine ? await mine.bytes : null;
      ahead = readAhead(i + 1);
      const photo = await makePhoto(image, undefined, bytes);
      report.photos.push(photo);
      try {
        $('photos').append(createTile(photo));
      } catch (error) {
        // Nothing of a failed photo stays behind.
        report.photos.pop();
        photo.tile?.remove();
        if (photo.url) URL.revokeObjectURL(photo.url);
        throw error;
      }
      total += photo.blob.size;
      added += 1;
    } catch (error) {
      const reason = error instanceof Notice ? error.message : REFUSED.other;
      refusals.push(`${String(entry?.name ?? '').slice(0, NAME_UNITS)}: ${reason}`);
    }
  }
  if (added > 0) {
    report.dirty = true;
    renumber();
    $('announcement').textContent = added === 1 ? 'Ein Foto hinzugefügt.' : `${added} Fotos hinzugefügt.`;
  }
  if (refusals.length > 0) {
    let text = `${added} von ${n} übernommen. ${refusals[0]}`;
    if (refusals.length > 1) text += ` Weitere ausgelassene Dateien: ${refusals.length - 1}.`;
    // A notice given while the batch ran (a drop refused meanwhile) answers
    // something else the user did: it stays, after the summary.
    const meanwhile = shownNotice();
    notify(meanwhile && meanwhile !== noticeBefore ? `${text} ${meanwhile}` : text, undefined, true);
  }
}

export function syncCount() {
  const count = report.photos.length;
  $('count').textContent = String(count);
  $('empty').hidden = count !== 0;
  $('instructions').hidden = count === 0;
  $('pdf').disabled = count === 0;
  const pages = Math.ceil(count / outputOptions().perPage);
  $('sheets').textContent = pages === 0 ? 'A4' : `A4 · ${pages}${pages === 1 ? ' Seite' : ' Seiten'}`;
}

export function move(item, to) {
  const list = report.photos;
  const from = list.indexOf(item);
  if (from < 0 || to === from || !(to >= 0 && to < list.length)) return;
  list.splice(from, 1);
  list.splice(to, 0, item);
  $('photos').insertBefore(item.tile, list[to + 1]?.tile ?? null);
  report.dirty = true;
  renumber();
  parts(item.tile).preview.focus({ preventScroll: true });
  item.tile.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  $('announcement').textContent = `Foto von Position ${from + 1} nach ${to + 1} verschoben.`;
}

export function dispose(item) {
  if (!item.tile) return;
  if (dragged === item || (dropTarget !== null && dropTarget === item.tile)) clearDrop();
  const { image, overlay } = parts(item.tile);
  image.onload = null;
  overlay.width = 0;
  overlay.height = 0;
  URL.revokeObjectURL(item.url);
  item.url = null;
  item.tile.remove();
  item.tile = null;
}

export function removePhoto(item) {
  const i = report.photos.indexOf(item);
  if (i < 0) return;
  report.photos.splice(i, 1);
  dispose(item);
  report.dirty = true;
  renumber();
  const count = report.photos.length;
  if (count === 0) $('add').focus({ preventScroll: true });
  else parts(report.photos[Math.min(i, count - 1)].tile).preview.focus({ preventScroll: true });
  notify(`Foto ${i + 1} entfernt.`, () => restore(item, i));
}

// The undo of a removal: the same record, with its caption and marks, at its old place.
function restore(item, i) {
  if (report.photos.includes(item)) return;
  const at = Math.min(i, report.photos.length);
  report.photos.splice(at, 0, item);
  $('photos').insertBefore(createTile(item), report.photos[at + 1]?.tile ?? null);
  renumber();
  parts(item.tile).preview.focus();
}

export function clearDrop() {
  dragged?.tile?.classList.remove('dragging');
  dropTarget?.classList.remove('target');
  dragged = null;
  dropTarget = null;
  $('drop').hidden = true;
}

export function hasFiles(event) {
  const data = event.dataTransfer;
  if (!data) return false;
  if (data.files && data.files.length > 0) return true;
  return [...(data.types ?? [])].some((type) => type === 'Files' || type === 'text/uri-list');
}

function onDragOver(event) {
  event.preventDefault();
  if (dialogOpen()) return;
  if (hasFiles(event)) {
    // An internal drag can end without a drag-end event.
    if (dragged) clearDrop();
    $('drop').hidden = false;
    event.dataTransfer.dropEffect = 'copy';
    return;
  }
  if (!dragged || !event.dataTransfer) return;
  const i = indexAt(event.target);
  const tile = i < 0 ? null : report.photos[i].tile;
  if (tile !== dropTarget) {
    dropTarget?.classList.remove('target');
    dropTarget = tile;
    if (tile && tile !== dragged.tile) tile.classList.add('target');
  }
  event.dataTransfer.dropEffect = 'move';
}

function onDragLeave(event) {
  entered = Math.max(0, entered - 1);
  if (entered === 0 && !event.relatedTarget) $('drop').hidden = true;
}

// A drop or the drag's end leaves no element to be left.
function dragEnded() {
  entered = 0;
  clearDrop();
}

function onDrop(event) {
  event.preventDefault();
  const from = dragged;
  dragEnded();
  if (dialogOpen()) return;
  const files = [...(event.dataTransfer?.files ?? [])];
  if (files.length > 0) {
    run('Fotos hinzufügen …', () => addPhotos(files));
  } else if (hasFiles(event)) {
    notify(NO_IMAGE, null, true);
  } else if (from) {
    const to = indexAt(event.target);
    if (to >= 0) move(from, to);
  }
}

export function replaceProject(data, batch, image, isExample) {
  for (const item of report.photos) dispose(item);
  report.photos = Array.from(batch);
  report.demo = Boolean(isExample);
  report.dirty = false;
  showHeader(data, image);
  syncOptions(data);
  $('photos').replaceChildren(...report.photos.map(createTile));
  renumber();
  remember();
  $('workspace').scrollTo({ top: 0 });
}

export function bindBoard() {
  // Ahead of every element: a file dropped anywhere is never opened as a document.
  for (const type of ['dragenter', 'dragover', 'drop']) {
    window.addEventListener(type, (event) => event.preventDefault(), true);
  }
  // Counted ahead of every element too, so that none can hide an entry or a leave.
  window.addEventListener('dragenter', () => { entered += 1; }, true);
  window.addEventListener('dragleave', onDragLeave, true);
  document.addEventListener('dragover', onDragOver);
  document.addEventListener('dragend', dragEnded);
  document.addEventListener('drop', onDrop);

  const pickPhotos = () => $('photo-files').click();
  $('add').addEventListener('click', pickPhotos);
  $('pick').addEventListener('click', pickPhotos);
  bindPicker('photo-files', (files) => run('Fotos hinzufügen …', () => addPhotos(files)));

  // Either output option changes the work; the photos per page also the sheet count.
  const changed = () => {
    report.dirty = true;
    syncCount();
  };
  for (const radio of document.querySelectorAll('input[name="perPage"]')) radio.addEventListener('change', changed);
  $('quality').addEventListener('change', changed);
}
