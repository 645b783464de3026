// The mark editor: draws arrows, ellipses and rectangles on one photo with the
// pointer or the keyboard. It works on a copy of the photo's marks and changes
// the photo only on "Übernehmen", then tells the opener.
import { report, MAX_MARKS } from './model.js';
import { $, run, choice } from './shell.js';
import { decodeImage, scaleImage, releaseCanvas } from './intake.js';
import { drawMarks } from '../marks.js';

const EDGE = 1920; // the working image's longer edge, whatever the photo's size
const MIN_SIZE = 0.003; // smallest mark, in fractions of the photo
const STEP = 0.01;
const BIG_STEP = 0.05;
const LIMIT_TEXT = 'Höchstens 150 Markierungen je Foto.';

let editing = null;
let applied = null;
let base = null;
let marks = [];
let start = null;
let cursor = { x: 0.5, y: 0.5 };
let pointer = null;
let keyboard = false;

export const editorOpen = () => $('editor').open;

export function clamp(value) {
  return value > 0 ? (value < 1 ? value : 1) : 0;
}

export function currentMark() {
  return { type: choice('shape'), color: choice('color'), x1: start.x, y1: start.y, x2: cursor.x, y2: cursor.y };
}

// Big enough to be meant: an arrow by its length, a box by both sides.
export function largeEnough(type, dx, dy) {
  return type === 'arrow' ? Math.sqrt(dx * dx + dy * dy) > MIN_SIZE : dx > MIN_SIZE && dy > MIN_SIZE;
}

export function countText(n) {
  if (n >= MAX_MARKS) return LIMIT_TEXT;
  return `${n}${n === 1 ? ' Markierung' : ' Markierungen'}`;
}

export function point(event) {
  const box = $('drawing').getBoundingClientRect();
  return {
    x: clamp((event.clientX - box.left) / box.width),
    y: clamp((event.clientY - box.top) / box.height),
  };
}

export function renderEditor() {
  if (!editing) return;
  const canvas = $('drawing');
  const { width, height } = canvas;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, width, height);
  ctx.drawImage(base, 0, 0);
  drawMarks(ctx, start ? [...marks, currentMark()] : marks, width, height);
  if (keyboard && document.activeElement === canvas) {
    const x = cursor.x * width;
    const y = cursor.y * height;
    ctx.save();
    ctx.beginPath();
    ctx.moveTo(x - 23, y);
    ctx.lineTo(x + 23, y);
    ctx.moveTo(x, y - 23);
    ctx.lineTo(x, y + 23);
    ctx.lineWidth = 8;
    ctx.strokeStyle = '#141d29';
    ctx.stroke();
    ctx.lineWidth = 4;
    ctx.strokeStyle = '#fff';
    ctx.stroke();
    ctx.restore();
  }
  $('undo').disabled = marks.length === 0;
  $('mark-count').textContent = countText(marks.length);
}

export function finishMark() {
  const mark = currentMark();
  if (marks.length < MAX_MARKS && largeEnough(mark.type, Math.abs(start.x - cursor.x), Math.abs(start.y - cursor.y))) {
    marks.push(mark);
  }
  start = null;
  pointer = null;
  renderEditor();
}

// Ends the mark in progress, also a pointer drag that still holds its capture.
function dropMark() {
  if (pointer !== null) {
    const canvas = $('drawing');
    try {
      if (canvas.hasPointerCapture(pointer)) canvas.releasePointerCapture(pointer);
    } catch { /* the pointer is gone already */ }
  }
  start = null;
  pointer = null;
}

// onApplied(item) runs once "Übernehmen" has given the photo its marks.
export async function openEditor(item, onApplied) {
  await run('Foto öffnen …', async () => {
    const bitmap = await decodeImage(item.blob);
    let canvas;
    try {
      canvas = scaleImage(bitmap, EDGE, true);
    } finally {
      bitmap.close?.();
    }
    const drawing = $('drawing');
    drawing.width = canvas.width;
    drawing.height = canvas.height;
    base = canvas;
    marks = [...item.marks];
    start = null;
    pointer = null;
    cursor = { x: 0.5, y: 0.5 };
    keyboard = false;
    editing = item;
    applied = onApplied;
    $('heading-editor').textContent = `Foto ${report.photos.indexOf(item) + 1} markieren`;
    renderEditor();
  });
  if (editing && !editorOpen()) $('editor').showModal();
}

// Every close, applied or not, lets go of the working image at once.
function closed() {
  releaseCanvas(base);
  editing = null;
  applied = null;
  base = null;
  marks = [];
  start = null;
  pointer = null;
  keyboard = false;
  const canvas = $('drawing');
  canvas.width = 1;
  canvas.height = 1;
}

function apply() {
  if (!editing) return;
  editing.marks = marks;
  report.dirty = true;
  applied?.(editing);
  $('editor').close();
}

function undo() {
  dropMark();
  marks.pop();
  renderEditor();
}

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function onKey(event) {
  if (!editing || pointer !== null) return;
  const arrow = ARROWS[event.key];
  if (arrow) {
    const step = event.shiftKey ? BIG_STEP : STEP;
    cursor = { x: clamp(cursor.x + arrow[0] * step), y: clamp(cursor.y + arrow[1] * step) };
  } else if (event.key === 'Enter' || event.key === ' ') {
    if (!event.repeat && marks.length < MAX_MARKS) {
      if (start) {
        finishMark();
      } else {
        start = { ...cursor };
      }
    }
  } else {
    return; // Tab and the rest stay with the engine
  }
  keyboard = true;
  event.preventDefault();
  renderEditor();
}

export function bindEditor() {
  const dialog = $('editor');
  const canvas = $('drawing');

  canvas.addEventListener('pointerdown', (event) => {
    if (!editing || !event.isPrimary || event.button !== 0 || pointer !== null || marks.length >= MAX_MARKS) return;
    pointer = event.pointerId;
    try {
      canvas.setPointerCapture(event.pointerId);
    } catch { /* the mark still follows while the pointer stays on the canvas */ }
    keyboard = false;
    start = point(event);
    cursor = start;
    renderEditor();
  });
  canvas.addEventListener('pointermove', (event) => {
    if (event.pointerId !== pointer) return;
    cursor = point(event);
    renderEditor();
  });
  canvas.addEventListener('pointerup', (event) => {
    if (event.pointerId !== pointer) return;
    cursor = point(event);
    finishMark();
  });
  const lost = (event) => {
    if (event.pointerId !== pointer) return;
    start = null;
    pointer = null;
    renderEditor();
  };
  canvas.addEventListener('pointercancel', lost);
  canvas.addEventListener('lostpointercapture', lost);

  canvas.addEventListener('keydown', onKey);
  canvas.addEventListener('focus', () => {
    keyboard = canvas.matches(':focus-visible');
    renderEditor();
  });
  canvas.addEventListener('blur', () => {
    keyboard = false;
    renderEditor();
  });

  for (const input of dialog.querySelectorAll('input[name="shape"], input[name="color"]')) {
    input.addEventListener('change', renderEditor);
  }

  $('undo').addEventListener('click', undo);
  dialog.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && (event.key === 'z' || event.key === 'Z')) {
      event.preventDefault();
      if (!$('undo').disabled) $('undo').click();
    }
  });
  // The first Esc drops only the mark in progress; the next one closes.
  dialog.addEventListener('cancel', (event) => {
    if (!start) return;
    event.preventDefault();
    dropMark();
    renderEditor();
  });

  $('cancel-editor').addEventListener('click', () => dialog.close());
  $('close-editor').addEventListener('click', () => dialog.close());
  $('apply').addEventListener('click', apply);
  dialog.addEventListener('close', closed);
}
