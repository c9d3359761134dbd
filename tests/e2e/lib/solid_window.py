#!/usr/bin/python3
# A window of one solid colour that paints itself when asked, as most programs do (no backing
# store kept by the X server for it).
#   solid_window.py TITLE WIDTH HEIGHT X Y RRGGBB
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, width, height, x, y, colour = sys.argv[1:7]
win = Gtk.Window(title=title)
win.set_default_size(int(width), int(height))
win.set_resizable(False)
win.move(int(x), int(y))
area = Gtk.DrawingArea()
area.set_size_request(int(width), int(height))
# The toolkit paints the colour as the window's background.
css = Gtk.CssProvider()
css.load_from_data(("window, drawingarea { background: #%s; }" % colour).encode())
Gtk.StyleContext.add_provider_for_screen(win.get_screen(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
win.add(area)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
