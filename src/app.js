// The application module: wires the page's parts together in the order the
// page relies on, then starts.
import { applyIcons } from './app/icons.js';
import { bindShell, bindCloseGuard, init, showWhenFontsReady } from './app/shell.js';
import { bindHeader, bindLogo } from './app/header.js';
import { bindHostDrop } from './app/drop.js';
import { bindBoard } from './app/board.js';
import { bindEditor } from './app/editor.js';
import { bindCommands } from './app/project.js';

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
