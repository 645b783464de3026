// The side panel: the report header and logo, the output options, and the
// local memory of header and logo between runs.
import { report, header, validHeader, schema, headerKeys, check, germanDate } from './model.js';
import { $, run, notify, getStored, bindPicker, choice } from './shell.js';
import { parseLogo } from './intake.js';

export const memoryKey = 'BildKartothek:v1:kopf';
const memoryKeys = [...headerKeys, 'logo'];
const NOT_RESTORED = 'Gespeicherte Projektdaten konnten nicht geladen werden.';
const NO_MEMORY = 'Lokales Merken ist nicht möglich. Speichern Sie Ihr Projekt als Datei.';

let warned = false;

export function showHeader(data, image) {
  for (const key of headerKeys) $(key).value = data[key];
  refreshHeader();
  setLogo(image);
}

export function refreshHeader() {
  const date = $('date').value;
  const overlay = $('date-de');
  overlay.textContent = date ? germanDate(date) : '';
  overlay.hidden = !date;
  // The full text as a tooltip, also where the field cuts it off.
  for (const key of ['project', 'author', 'location']) $(key).title = $(key).value;
}

export function setLogo(image) {
  report.logo = image ?? null;
  $('choose-logo').hidden = Boolean(image);
  $('logo-view').hidden = !image;
  if (image) $('logo').src = image.src;
  else $('logo').removeAttribute('src');
}

// The memory record, fields in their stored order.
export function memoryRecord(data, logo) {
  return { project: data.project, location: data.location, date: data.date, author: data.author, logo: logo?.src ?? null };
}

export function remember() {
  if (report.demo) return;
  const data = header();
  if (!validHeader(data)) return;
  try {
    localStorage.setItem(memoryKey, JSON.stringify(memoryRecord(data, report.logo)));
  } catch {
    if (!warned) {
      warned = true;
      notify(NO_MEMORY, null, true);
    }
  }
}

// The stored text as a record for showing, or the refusal.
export function parseMemory(text) {
  let record = null;
  try {
    record = JSON.parse(text);
  } catch { /* counts as no record */ }
  check(schema(record, memoryKeys) && validHeader(record)
    && (record.logo === null || typeof record.logo === 'string'), NOT_RESTORED);
  return record;
}

// The start-up task "Projektdaten laden …": header and logo as they were
// remembered; nothing is written back and the report stays clean.
export async function restoreHeader(text = getStored(memoryKey)) {
  const record = parseMemory(text);
  const logo = await parseLogo(record.logo, true);
  showHeader(record, logo);
}

export function outputOptions() {
  return { perPage: Number(choice('perPage')), quality: $('quality').value };
}

export function syncOptions(data) {
  for (const radio of document.querySelectorAll('input[name="perPage"]')) {
    radio.checked = radio.value === String(data.perPage);
  }
  $('quality').value = data.quality;
}

export function bindHeader() {
  for (const key of headerKeys) {
    $(key).addEventListener('input', () => {
      report.dirty = true;
      refreshHeader();
      remember();
    });
  }
}

export function bindLogo() {
  const pick = () => $('logo-file').click();
  $('choose-logo').addEventListener('click', pick);
  $('replace-logo').addEventListener('click', pick);
  bindPicker('logo-file', async (files) => {
    let chosen = false;
    await run('Logo hinzufügen …', async () => {
      const logo = await parseLogo(files[0]);
      setLogo(logo);
      report.dirty = true;
      remember();
      chosen = true;
    });
    // "Firmenlogo hinzufügen" is hidden now; the focus would fall to the page.
    if (chosen) $('replace-logo').focus();
  });
  $('remove-logo').addEventListener('click', () => {
    setLogo(null);
    report.dirty = true;
    remember();
    $('choose-logo').focus();
  });
}
