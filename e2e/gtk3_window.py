"""gtk3_window — a GTK 3 window with one button, for the tests to set the game beside one of the
desktop's own programs on the accessibility bus.  It says "ready" once its window is shown, and
ends when its input closes.  Run by Debian's own python3, which has the bindings."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

NAME = sys.argv[1] if len(sys.argv) > 1 else "gtk3-window"
GLib.set_prgname(NAME)
GLib.set_application_name(NAME)
window = Gtk.Window(title=NAME)
window.add(Gtk.Button(label="Knap"))
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: Gtk.main_quit())
Gtk.main()
