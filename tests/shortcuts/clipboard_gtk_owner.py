#!/usr/bin/python3
# Owns the clipboard (with --primary the middle-click selection) as a GTK 3 program does, with the
# text given, until it is ended. Prints "owned" once the text is offered.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

arguments = sys.argv[1:]
primary = "--primary" in arguments
text = [a for a in arguments if a != "--primary"][0]
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY if primary else Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(text, -1)
print("owned", flush=True)
Gtk.main()
