// The frame of the page: element lookup, the host and its calls, pickers,
// theme, the one notification, the task runner behind its modal busy dialog,
// the confirmation, the close guard and the wait for the fonts.
import { Notice, report } from './model.js';
import { icon } from './icons.js';

const DESIGN_KEY = 'BildKartothek:design';
const GENERIC = 'Das hat nicht geklappt. Prüfen Sie die Datei und versuchen Sie es erneut.';
const TIMED_MS = 6000;
const UNDO_MS = 15000;

export const $ = (id) => document.getElementById(id);

export function choice(name) {
  return document.querySelector(`input[name="${name}"]:checked`)?.value;
}

// The host's global scripting interface, or null in a plain browser.
export function host() {
  const api = globalThis.__BILDKARTOTHEK__;
  return api && typeof api.core?.invoke === 'function' ? api : null;
}

// One command of the host. A text the host rejects with reaches the user cut
// to 300 units; anything else means the command channel itself failed, and
// the fallback says so.
export async function callHost(command, args, fallback, core = host()?.core) {
  try {
    return await core.invoke(command, args);
  } catch (error) {
    throw new Notice(typeof error === 'string' && error !== '' ? error.slice(0, 300) : fallback);
  }
}

// Taken once: the host window does not change while the page lives.
const currentWindow = (() => {
  try {
    const getCurrentWindow = globalThis.__BILDKARTOTHEK__?.window?.getCurrentWindow;
    return typeof getCurrentWindow === 'function' ? getCurrentWindow() ?? null : null;
  } catch {
    return null;
  }
})();

export function appWindow() {
  return currentWindow;
}

export function bindPicker(id, handler) {
  const input = $(id);
  input.addEventListener('change', () => {
    const files = [...input.files];
    // Cleared so that choosing the same file again is reported again.
    input.value = '';
    if (files.length) handler(files);
  });
}

export function getStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function setTheme(dark) {
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  const button = $('theme');
  icon(button, dark ? 'sun' : 'moon');
  // The button names the design it switches to.
  const label = dark ? 'Helles Design' : 'Dunkles Design';
  button.title = label;
  button.setAttribute('aria-label', label);
}

let running = false;
let notifyTimer = null;
let restoreAction = null;

function stopTimer() {
  clearTimeout(notifyTimer);
  notifyTimer = null;
}

function hideNotification() {
  stopTimer();
  $('notification').hidden = true;
  restoreAction = null;
}

export function dismiss() {
  hideNotification();
  keepFocus();
}

export function notify(text, action = null, persistent = false) {
  hideNotification();
  $('message').textContent = text;
  restoreAction = action;
  $('restore').hidden = !action;
  placeNotification();
  $('notification').hidden = false;
  if (!persistent) notifyTimer = setTimeout(dismiss, action ? UNDO_MS : TIMED_MS);
}

// The page's modal dialogs, topmost first, as the page lets them stack: a
// confirmation over the editor or the about dialog, the busy dialog alone.
const MODALS = ['confirm', 'busy', 'editor', 'info'];
const topDialog = () => MODALS.map($).find((dialog) => dialog.open) ?? null;

// A modal dialog lies in the top layer above the page and leaves everything
// outside itself inert, so a notice given while one is open goes into it, at
// its head, to be seen and closed there, and comes back out when it closes.
function placeNotification() {
  const note = $('notification');
  const top = topDialog();
  if (top && note.parentElement !== top) top.prepend(note);
  else if (!top && note.parentElement !== document.body) $('announcement').before(note);
}

// The element that had the focus last, a dialog itself not counted: the
// focus falls back to the page when it is hidden or removed.
let lastFocused = null;

// Focus whose element was hidden or removed (a start-screen button, a tile
// of the project replaced, a closed notification) goes to "Fotos hinzufügen",
// so that Tab and Shift+Tab go on from a place the user sees. Focus that the
// user left on the page itself stays there.
function keepFocus() {
  if (topDialog()) return;
  const focused = document.activeElement;
  const holder = focused && focused !== document.body ? focused : lastFocused;
  if (!holder || holder.getClientRects().length > 0) return;
  $('add').focus();
}

// The text of the notification on show, or null.
export const shownNotice = () => ($('notification').hidden ? null : $('message').textContent);

export function progress(text, step, total) {
  $('progress-text').textContent = text;
  const bar = $('busy').querySelector('progress');
  if (total) {
    bar.max = total;
    bar.value = step ?? 0;
  } else {
    bar.removeAttribute('value');
  }
}

const blocked = () => running || $('busy').open || $('confirm').open || $('editor').open;

// Whether a task runs.
export const taskRunning = () => running;

export async function run(text, task) {
  if (blocked()) return;
  running = true;
  const busy = $('busy');
  try {
    // The busy dialog's close puts back any focus the task took away.
    hideNotification();
    progress(text);
    busy.showModal();
    await task();
  } catch (error) {
    try {
      notify(error instanceof Notice ? error.message : GENERIC, null, true);
    } catch {
      // run never rejects.
    }
  } finally {
    // Cleared first, so that closing does not reopen the dialog.
    running = false;
    if (busy.open) busy.close();
    // At once, so that a result shown inside the dialog is not gone for a frame.
    placeNotification();
  }
}

export function confirmDiscard(heading, text, ok) {
  const dialog = $('confirm');
  $('heading-confirm').textContent = heading;
  $('confirm-text').textContent = text;
  $('replace').textContent = ok;
  dialog.returnValue = '';
  const answer = new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
  });
  dialog.showModal();
  $('cancel').focus();
  return answer;
}

export function askToReplace() {
  if (!report.dirty) return Promise.resolve(true);
  return confirmDiscard('Projekt ersetzen?',
    'Ihre aktuellen Fotos und Eingaben werden ersetzt. Nicht gespeicherte Änderungen gehen verloren.',
    'Ersetzen');
}

function closeDialog(id, value) {
  return (event) => {
    event.preventDefault();
    $(id).close(value);
  };
}

// The focus ring is for keyboard use only, and the page decides that itself
// (styles.css): the engines guess it differently. WebKitGTK 2.50 rings the
// first control of a dialog opened with the mouse and the button a dialog
// closed with the mouse gives the focus back to, and drops the ring when an
// arrow key moves between radios; neither engine rings the photo that
// Alt+arrow has moved, so this stays when WebKitGTK's guesses come to match.
// A key counts unless it types into a text field or is a shortcut with Ctrl
// or Cmd.
const MODIFIERS = new Set(['Alt', 'AltGraph', 'Control', 'Meta', 'Shift', 'CapsLock']);
const typesText = (node) => node instanceof Element && node.matches('textarea, select, input:not([type="radio"])');

function bindFocusRing() {
  const root = document.documentElement;
  addEventListener('keydown', (event) => {
    if (MODIFIERS.has(event.key) || event.ctrlKey || event.metaKey) return;
    if (event.key !== 'Tab' && typesText(event.target)) return;
    root.dataset.input = 'keyboard';
  }, true);
  addEventListener('pointerdown', () => { root.dataset.input = 'pointer'; }, true);
}

export function bindShell() {
  bindFocusRing();
  document.addEventListener('focusin', (event) => {
    if (!(event.target instanceof HTMLDialogElement)) lastFocused = event.target;
  });
  // Every close, whatever closed the dialog: the notification comes out of
  // it, and focus given back to an element that is gone moves on.
  document.addEventListener('close', () => {
    placeNotification();
    keepFocus();
  }, true);
  const stored = getStored(DESIGN_KEY);
  // The system preference is read once; a later change does not switch.
  setTheme(stored ? stored === 'dark' : matchMedia('(prefers-color-scheme: dark)').matches);
  $('theme').addEventListener('click', () => {
    setTheme(document.documentElement.dataset.theme !== 'dark');
    try {
      localStorage.setItem(DESIGN_KEY, document.documentElement.dataset.theme);
    } catch {
      // The design then holds until the page is closed.
    }
  });

  $('about').addEventListener('click', () => $('info').showModal());
  $('close-info').addEventListener('click', closeDialog('info'));
  $('ok-info').addEventListener('click', closeDialog('info'));

  $('dismiss').addEventListener('click', dismiss);
  $('restore').addEventListener('click', () => {
    const action = restoreAction;
    // The undo focuses what it brings back; only without it does the focus fall back.
    hideNotification();
    action?.();
    keepFocus();
  });
  // Once focus has been inside, the notification waits for the user.
  $('notification').addEventListener('focusin', stopTimer);

  const busy = $('busy');
  busy.addEventListener('cancel', (event) => event.preventDefault());
  // The engine may still close a modal dialog after repeated Esc.
  busy.addEventListener('close', () => {
    if (running) busy.showModal();
  });

  $('cancel').addEventListener('click', closeDialog('confirm', 'cancel'));
  $('replace').addEventListener('click', closeDialog('confirm', 'ok'));
}

const CLOSE_TEXT = 'Nicht gespeicherte Fotos, Texte und Markierungen gehen verloren. '
  + 'Sichern Sie Ihre Arbeit vorher mit „Speichern“.';

async function closeRequested(event) {
  try {
    // Never interrupt a task and never stack a second question.
    if (running || $('busy').open || $('confirm').open) {
      event.preventDefault();
      return;
    }
    if (!report.dirty && !$('editor').open) return;
    if (!await confirmDiscard('BildKartothek schließen?', CLOSE_TEXT, 'Schließen')) event.preventDefault();
  } catch {
    // In doubt, the window closes.
  }
}

export function bindCloseGuard() {
  const win = appWindow();
  if (!win) {
    addEventListener('beforeunload', (event) => {
      if (report.dirty || running || $('editor').open) {
        event.preventDefault();
        event.returnValue = '';
      }
    });
    return;
  }
  // A refused subscription leaves the host's default close.
  try {
    Promise.resolve(win.onCloseRequested(closeRequested)).catch(() => {});
  } catch {
    // as above
  }
}

// The page is laid out and drawn once, in its own fonts. Text laid out while
// they load is measured in the fallback families first, each one a slow
// question to the system's font configuration, and laid out again when they
// arrive; the body therefore stays hidden until both fonts are ready. A font
// that does not load within FONT_WAIT_MS does not keep the page hidden.
const FONTS = ['15px Inter', '18px "Bricolage Grotesque"'];
const FONT_WAIT_MS = 3000;

export function showWhenFontsReady() {
  const set = document.fonts;
  const loaded = set ? Promise.all(FONTS.map((font) => set.load(font).catch(() => {}))) : Promise.resolve();
  const waited = new Promise((resolve) => { setTimeout(resolve, FONT_WAIT_MS); });
  return Promise.race([loaded, waited]).then(() => { document.body.hidden = false; });
}
