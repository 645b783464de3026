// The project file: the version 2 container (head, JSON manifest, image
// parts, end marker) written and read, the older version 1 JSON file read,
// and the project commands: "Neu", "Öffnen", the example, and the two that
// write files, "Speichern" and "PDF erstellen".
import {
  FORMAT, MAX_JSON, MAX_MANIFEST, MAX_PICTURE, MAX_RAW, Notice, PROJECT_END, PROJECT_HEAD,
  awaitedLater, check, header, report, today, unpack, validHeader, validateProject,
} from './model.js';
import { $, askToReplace, bindPicker, dismiss, notify, progress, run } from './shell.js';
import { CANCELLED, writeTo } from './channel.js';
import { makePhoto, parseLogo, scaledPng } from './intake.js';
import { replaceProject } from './board.js';
import { outputOptions } from './header.js';
import { createPDF } from '../pdf.js';

const HEAD_SIZE = 20;
const END_SIZE = 16;

const DESCRIPTION_DAMAGED = 'Die Projektbeschreibung ist beschädigt.';
const INCOMPLETE = 'Die Projektdatei ist unvollständig oder beschädigt.';
const UNREADABLE_PART = 'Die Projektdatei lässt sich nicht mehr lesen.';
const JSON_TOO_BIG = 'Projektdatei zu groß (Version 1: maximal 96 MiB).';
const JSON_UNREADABLE = 'Die Datei ist keine lesbare BildKartothek-Projektdatei.';
const BAD_HEADER = 'Bitte prüfen Sie die Projektdaten und das Datum.';
const MANIFEST_TOO_BIG = 'Die Projektbeschreibung ist zu groß.';
const DEMO_TEXT = 'Beispiel laden …';

let example = null;

export function ascii(text) {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

export async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

const sameBytes = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// The manifest as the writer lays it out: fixed member order, no white
// space. JSON.stringify gives the escapes the format needs (\t \n \r, lone
// surrogate halves as lower-case \u, everything else as itself) and the
// shortest round-trip number form; marks keep the order their records hold.
export function writeManifest(data) {
  const descriptor = (p) => ({ type: p.type, size: p.size });
  const record = {
    format: data.format,
    version: data.version,
    project: data.project,
    location: data.location,
    date: data.date,
    author: data.author,
    logo: data.logo === null ? null : descriptor(data.logo),
    perPage: data.perPage,
    quality: data.quality,
    photos: data.photos.map((p) => ({
      type: p.type, size: p.size, caption: p.caption, date: p.date, marks: p.marks,
    })),
  };
  return new TextEncoder().encode(JSON.stringify(record));
}

// The photo bytes of a version 1 file are counted as they are decoded;
// the manifest of such a file declares no sizes.
export function rawBudget(limit = MAX_RAW) {
  let total = 0;
  return (bytes) => {
    total += bytes.size;
    check(total <= limit);
    return bytes;
  };
}

export async function readJSON(file) {
  check(file.size <= MAX_JSON, JSON_TOO_BIG);
  let data;
  try {
    data = JSON.parse(new TextDecoder().decode(await file.arrayBuffer()));
  } catch {
    throw new Notice(JSON_UNREADABLE);
  }
  validateProject(data, 1);
  const count = rawBudget();
  return {
    data,
    logoPart: data.logo,
    parts: async (i) => ({ blob: count(unpack(data.photos[i].src, MAX_PICTURE)), bytes: null }),
  };
}

export async function readContainer(file, head) {
  const length = new DataView(head.buffer, head.byteOffset, head.byteLength).getUint32(16, true);
  check(length > 1 && length <= MAX_MANIFEST && HEAD_SIZE + length + END_SIZE <= file.size);
  let data;
  try {
    const text = new TextDecoder('utf-8', { fatal: true })
      .decode(await bytesOf(file.slice(HEAD_SIZE, HEAD_SIZE + length)));
    data = JSON.parse(text);
  } catch {
    throw new Notice(DESCRIPTION_DAMAGED);
  }
  validateProject(data, 2);

  const sizes = [data.logo === null ? 0 : data.logo.size, ...data.photos.map((p) => p.size)];
  const offsets = [HEAD_SIZE + length];
  for (const size of sizes) offsets.push(offsets.at(-1) + size);
  check(offsets.at(-1) + END_SIZE === file.size, INCOMPLETE);
  check(sameBytes(await bytesOf(file.slice(file.size - END_SIZE)), ascii(PROJECT_END)), INCOMPLETE);

  // Each part is copied, so the opened project no longer needs the file; the
  // copy's bytes go along, so that its checks need not read the Blob back.
  const readPart = async (k, type) => {
    const bytes = await bytesOf(file.slice(offsets[k], offsets[k + 1]));
    check(bytes.length === sizes[k], UNREADABLE_PART);
    return { blob: new Blob([bytes], { type }), bytes };
  };
  return {
    data,
    logoPart: data.logo === null ? null : (await readPart(0, data.logo.type)).blob,
    parts: (i) => readPart(1 + i, data.photos[i].type),
  };
}

// Opening is all or nothing: the open project changes only in the last step.
export async function loadProject(file) {
  const head = await bytesOf(file.slice(0, HEAD_SIZE));
  const isContainer = head.length === HEAD_SIZE
    && sameBytes(head.subarray(0, PROJECT_HEAD.length), ascii(PROJECT_HEAD));
  const source = isContainer ? await readContainer(file, head) : await readJSON(file);
  const logo = await parseLogo(source.logoPart, true);
  const entries = source.data.photos;
  const list = [];
  // The next part is read while this one is decoded.
  const read = (i) => (i < entries.length ? awaitedLater(source.parts(i)) : null);
  let next = read(0);
  for (let i = 0; i < entries.length; i++) {
    progress('Projekt öffnen …', i, entries.length);
    const { blob, bytes } = await next;
    next = read(i + 1);
    list.push(await makePhoto(blob, entries[i], bytes));
  }
  replaceProject(source.data, list, logo, false);
}

export function readHeader() {
  const data = header();
  // A half-typed date reads as "", which validHeader accepts; the input knows.
  check(validHeader(data) && $('date').validity.valid, BAD_HEADER);
  return data;
}

export function part(blob) {
  return { type: blob.type, size: blob.size };
}

function containerHead(manifestLength) {
  const head = new Uint8Array(HEAD_SIZE);
  head.set(ascii(PROJECT_HEAD));
  new DataView(head.buffer).setUint32(16, manifestLength, true);
  return head;
}

// The project record to be saved, members in the order the writer keeps.
export function projectRecord(fields, logo, list) {
  const { project, location, date, author, perPage, quality } = fields;
  return {
    format: FORMAT, version: 2, project, location, date, author,
    logo: logo ? part(logo.blob) : null,
    perPage, quality,
    photos: list.map((p) => ({ ...part(p.blob), caption: p.caption, date: p.date, marks: p.marks })),
  };
}

// The version 2 container through the sink: exactly head, manifest, logo,
// photos in page order, end. The images go in as the Blobs they are; the
// sink reads their bytes when it sends them.
export async function writeProject(write, manifest, logo, list, step) {
  await write(containerHead(manifest.length));
  await write(manifest);
  if (logo) await write(logo.blob);
  for (const [i, photo] of list.entries()) {
    step(i, list.length);
    await write(photo.blob);
  }
  await write(ascii(PROJECT_END));
}

export function saveProject() {
  return run('Projekt speichern …', async () => {
    const list = report.photos.slice();
    const logo = report.logo;
    const record = projectRecord({ ...readHeader(), ...outputOptions() }, logo, list);
    validateProject(record, 2);
    const manifest = writeManifest(record);
    check(manifest.length <= MAX_MANIFEST, MANIFEST_TOO_BIG);
    const status = await writeTo('bildkartothek', async (write) => {
      await writeProject(write, manifest, logo, list, (i, n) => progress('Projekt speichern …', i, n));
      // The bar runs without a value while the channel sends its last block.
      progress('Projekt speichern …');
    });
    if (status !== CANCELLED) report.dirty = false;
    notify(status);
  });
}

export function savePDF() {
  return run('PDF erstellen …', async () => {
    const { project, location, date, author } = readHeader();
    const { perPage, quality } = outputOptions();
    const fields = {
      project, location, date, author,
      logo: report.logo ? report.logo.blob : null,
      perPage, quality,
      photos: report.photos.slice(),
    };
    const status = await writeTo('pdf', (sink) => createPDF(fields, sink,
      (i, n) => progress(i < n ? 'PDF erstellen …' : 'PDF speichern …', i, n)));
    notify(status);
  });
}

async function newProject() {
  if (!(await askToReplace())) return;
  dismiss();
  replaceProject({ project: '', location: '', date: today(), author: '', perPage: 4, quality: 'standard' },
    [], null, false);
  $('project').focus();
}

export async function exampleBlob(url) {
  const image = new Image();
  image.src = url;
  await image.decode();
  return scaledPng(image, 1600);
}

export async function loadDemo() {
  example ??= (await import('../demo/demo.js')).default;
  const photos = [];
  const total = example.photos.length;
  for (const [i, entry] of example.photos.entries()) {
    progress(DEMO_TEXT, i, total);
    photos.push(await makePhoto(await exampleBlob(entry.url), entry));
  }
  const logo = await parseLogo(await exampleBlob('./demo/logo.png'));
  const { project, location, date, author } = example;
  replaceProject({ project, location, date, author, perPage: 4, quality: 'standard' }, photos, logo, true);
}

async function openExample() {
  if (await askToReplace()) await run(DEMO_TEXT, loadDemo);
}

export function bindCommands() {
  $('new').addEventListener('click', newProject);
  $('demo').addEventListener('click', openExample);
  $('try').addEventListener('click', () => $('demo').click());

  $('open').addEventListener('click', () => $('project-file').click());
  bindPicker('project-file', async (files) => {
    if (await askToReplace()) await run('Projekt öffnen …', () => loadProject(files[0]));
  });

  $('save').addEventListener('click', saveProject);
  $('pdf').addEventListener('click', savePDF);
}
