# A window that offers the files named on its command line as a URI list when
# dragged from, as a GTK file manager does. Prints "ready" once it is shown.
#   /usr/bin/python3 uri-drag-source.py X Y FILE...   (X, Y: where the window goes)
import sys
from pathlib import Path

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

x, y, *files = sys.argv[1:]
uris = [Path(f).resolve().as_uri() for f in files]

window = Gtk.Window(title='Ziehquelle')
window.set_default_size(160, 160)
window.move(int(x), int(y))
source = Gtk.EventBox()
source.add(Gtk.Label(label='Dateien'))
window.add(source)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
source.drag_source_add_uri_targets()
source.connect('drag-data-get', lambda widget, context, data, info, time: data.set_uris(uris))
window.connect('destroy', Gtk.main_quit)
window.connect('map-event', lambda *args: print('ready', flush=True))
window.show_all()
Gtk.main()
