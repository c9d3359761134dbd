#!/usr/bin/python3
# A window that repaints itself 30 times a second (as a video or an animation does), always with
# the same picture: four vertical bands of flat colour.
#   redrawing_window.py TITLE WIDTH HEIGHT X Y
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

BANDS = [(0.86, 0.16, 0.16), (0.16, 0.78, 0.24), (0.16, 0.31, 0.86), (0.94, 0.94, 0.94)]

title, width, height, x, y = sys.argv[1:6]
win = Gtk.Window(title=title)
win.set_default_size(int(width), int(height))
win.set_resizable(False)
win.move(int(x), int(y))
area = Gtk.DrawingArea()
area.set_size_request(int(width), int(height))


def draw(widget, cr):
    w = widget.get_allocated_width()
    h = widget.get_allocated_height()
    for i, (r, g, b) in enumerate(BANDS):
        cr.set_source_rgb(r, g, b)
        x0 = w * i // len(BANDS)
        cr.rectangle(x0, 0, w * (i + 1) // len(BANDS) - x0, h)
        cr.fill()
    return False


area.connect("draw", draw)


def tick():
    area.queue_draw()
    return True


GLib.timeout_add(33, tick)
win.add(area)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
