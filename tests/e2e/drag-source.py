# A small window of another program to drag from, as a file manager offers
# files: "uris" offers text/uri-list (gtk_selection_data_set_uris), "text"
# offers plain text. It sits at the screen's top left, 160 px square, and
# prints "ready" once it is on screen and "done <ok>" when a drag has ended.
#
#   python3 drag-source.py uris file:///tmp/a.jpg file:///tmp/b.png
#   python3 drag-source.py text "Hallo"
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

mode, items = sys.argv[1], sys.argv[2:]
URIS, TEXT = 1, 2

window = Gtk.Window(title='Ziehquelle')
window.set_decorated(False)
window.set_default_size(160, 160)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label='ziehen'))
window.add(area)

targets = Gtk.TargetList.new([])
if mode == 'uris':
    targets.add_uri_targets(URIS)
else:
    targets.add_text_targets(TEXT)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_set_target_list(targets)


def on_get(_widget, _context, data, info, _time):
    if info == URIS:
        data.set_uris(items)
    else:
        data.set_text(items[0], -1)


def on_end(_widget, _context):
    print('done', flush=True)


area.connect('drag-data-get', on_get)
area.connect('drag-end', on_end)
window.connect('map-event', lambda *_: GLib.idle_add(lambda: print('ready', flush=True) and False))
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
