#!/usr/bin/python3
# A window that repaints itself 30 times a second (as a video or an animation does), always with
# the same picture: four vertical bands of flat colour.
#   redrawing_window.py TITLE WIDTH HEIGHT X Y
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib, Gtk  # noqa: E402

BANDS = ["dc2828", "28c73d", "284fdc", "f0f0f0"]

title, width, height, x, y = sys.argv[1:6]
win = Gtk.Window(title=title)
win.set_default_size(int(width), int(height))
win.set_resizable(False)
win.move(int(x), int(y))
box = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=0, homogeneous=True)
box.set_size_request(int(width), int(height))
for colour in BANDS:
    band = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, int(width) // len(BANDS), int(height))
    band.fill(int(colour + "ff", 16))
    box.pack_start(Gtk.Image.new_from_pixbuf(band), True, True, 0)


def tick():
    win.queue_draw()
    return True


GLib.timeout_add(33, tick)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
