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

export function dismiss() {
  stopTimer();
  $('notification').hidden = true;
  restoreAction = null;
}

export function notify(text, action = null, persistent = false) {
  dismiss();
  $('message').textContent = text;
  restoreAction = action;
  $('restore').hidden = !action;
  $('notification').hidden = false;
  if (!persistent) notifyTimer = setTimeout(dismiss, action ? UNDO_MS : TIMED_MS);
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
    dismiss();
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

// A switch in keyboard use shows the ring on its focused segment (styles.css:
// WebKitGTK drops :focus-visible when an arrow key moves between the radios).
function bindSwitches() {
  const inSwitch = (node) => (node instanceof Element ? node.closest('.switch') : null);
  document.addEventListener('keydown', (event) => inSwitch(event.target)?.classList.add('keyboard'), true);
  document.addEventListener('pointerdown', () => {
    for (const element of document.querySelectorAll('.switch.keyboard')) element.classList.remove('keyboard');
  }, true);
  document.addEventListener('focusout', (event) => {
    const left = inSwitch(event.target);
    if (left && inSwitch(event.relatedTarget) !== left) left.classList.remove('keyboard');
  });
}

export function bindShell() {
  bindSwitches();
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
    dismiss();
    action?.();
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
