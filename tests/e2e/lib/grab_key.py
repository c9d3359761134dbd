#!/usr/bin/python3
# Tries to grab a key combination on the X server's root window as another client would, and
# says whether that worked: "free" (the grab succeeded and is released again) or "taken" (the
# server refused it with BadAccess because some client holds it). Xlib through ctypes, so it
# needs nothing but libX11.
#
# Usage: grab_key.py <keysym name> <modifier>...   modifiers: ctrl, alt, shift, super
import ctypes
import ctypes.util
import sys

MASKS = {"shift": 1 << 0, "ctrl": 1 << 2, "alt": 1 << 3, "super": 1 << 6}
BAD_ACCESS = 10
GRAB_MODE_ASYNC = 1


class XErrorEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("resourceid", ctypes.c_ulong),
        ("serial", ctypes.c_ulong),
        ("error_code", ctypes.c_ubyte),
        ("request_code", ctypes.c_ubyte),
        ("minor_code", ctypes.c_ubyte),
    ]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: grab_key.py <keysym> <modifier>...")
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    errors = []
    HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))

    def on_error(_display, event):
        errors.append(event.contents.error_code)
        return 0

    handler = HANDLER(on_error)
    x.XSetErrorHandler.argtypes = [HANDLER]
    x.XSetErrorHandler(handler)

    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
    if not keycode:
        sys.exit("no key for %s" % sys.argv[1])
    mask = 0
    for m in sys.argv[2:]:
        mask |= MASKS[m]
    root = x.XDefaultRootWindow(display)
    x.XGrabKey(display, keycode, mask, root, 1, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    x.XSync(display, 0)
    taken = BAD_ACCESS in errors
    if not taken:
        x.XUngrabKey(display, keycode, mask, root)
        x.XSync(display, 0)
    x.XCloseDisplay(display)
    print("taken" if taken else "free")


if __name__ == "__main__":
    main()
