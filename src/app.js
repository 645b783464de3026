// The application module: wires the page's parts together in the order the
// page relies on, then starts.
import { today } from './app/model.js';
import { applyIcons } from './app/icons.js';
import { $, bindShell, bindCloseGuard, getStored, run, showWhenFontsReady } from './app/shell.js';
import { bindHeader, bindLogo, memoryKey, refreshHeader, restoreHeader } from './app/header.js';
import { bindHostDrop } from './app/drop.js';
import { bindBoard, syncCount } from './app/board.js';
import { bindEditor } from './app/editor.js';
import { bindCommands } from './app/project.js';

// Today's date, the counters, and the header and logo remembered last time.
function init() {
  $('date').value = today();
  refreshHeader();
  syncCount();
  const stored = getStored(memoryKey);
  if (stored) run('Projektdaten laden …', () => restoreHeader(stored));
}

// First, so that a failure further on cannot keep the page hidden.
showWhenFontsReady();
applyIcons();
bindShell();
bindCloseGuard();
bindHeader();
bindHostDrop();
bindBoard();
bindLogo();
bindEditor();
bindCommands();
init();
