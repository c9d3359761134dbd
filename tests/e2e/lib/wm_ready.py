#!/usr/bin/python3
# Waits until the window manager of $DISPLAY takes requests, then prints "ready"; exits 1 when it
# has not within the seconds given (default 15).
#   wm_ready.py [SECONDS]
# openbox sets its root window's properties (check window, client list, work area) a moment
# before its event loop runs, and a window mapped in between stays unmanaged. A window of our own
# asks for its frame extents (_NET_REQUEST_FRAME_EXTENTS), which the window manager answers from
# its event loop only; the request is sent again until the answer is there (one sent before the
# window manager selected the root window's events reaches nobody).
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [
    ctypes.c_uint
] * 3 + [ctypes.c_ulong] * 2
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p),
]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20
CARDINAL = 6

limit = float(sys.argv[1]) if len(sys.argv) > 1 else 15.0
display = x11.XOpenDisplay(None)
if not display:
    print("cannot open the display", file=sys.stderr)
    sys.exit(1)
root = x11.XDefaultRootWindow(display)
request = x11.XInternAtom(display, b"_NET_REQUEST_FRAME_EXTENTS", 0)
extents = x11.XInternAtom(display, b"_NET_FRAME_EXTENTS", 0)
probe = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)


def answered():
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    x11.XGetWindowProperty(display, probe, extents, 0, 4, 0, CARDINAL, ctypes.byref(kind),
                           ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                           ctypes.byref(data))
    if data:
        x11.XFree(data)
    return kind.value == CARDINAL


deadline = time.monotonic() + limit
ready = False
sent = 0.0
while not ready and time.monotonic() < deadline:
    if time.monotonic() - sent >= 0.05:
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = probe
        event.xclient.message_type = request
        event.xclient.format = 32
        x11.XSendEvent(display, root, 0, SUBSTRUCTURE_NOTIFY | SUBSTRUCTURE_REDIRECT,
                       ctypes.byref(event))
        sent = time.monotonic()
    x11.XSync(display, 0)
    ready = answered()
    if not ready:
        time.sleep(0.01)
x11.XDestroyWindow(display, probe)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
print("ready" if ready else "the window manager did not answer")
sys.exit(0 if ready else 1)
