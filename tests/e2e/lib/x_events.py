#!/usr/bin/python3
# A window over the whole screen that holds the keyboard focus and writes down the key, button
# and pointer events it receives, for the test of x_client.py against xdotool. It prints "ready"
# once mapped and focused; each "take X Y" line on its standard input is answered with one JSON
# line of the events received since the last one up to a pointer move to (X, Y), each as
# [kind, key code or button, modifier state, x, y].
import ctypes
import json
import sys

x = ctypes.CDLL("libX11.so.6")
P, W, I, U, L = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_long


def sig(name, restype, *argtypes):
    f = getattr(x, name)
    f.restype = restype
    f.argtypes = list(argtypes)


sig("XOpenDisplay", P, ctypes.c_char_p)
sig("XDefaultRootWindow", W, P)
sig("XDisplayWidth", I, P, I)
sig("XDisplayHeight", I, P, I)
sig("XCreateSimpleWindow", W, P, W, I, I, U, U, U, W, W)
sig("XSelectInput", I, P, W, L)
sig("XChangeWindowAttributes", I, P, W, W, P)
sig("XMapWindow", I, P, W)
sig("XSetInputFocus", I, P, W, I, W)
sig("XSync", I, P, I)
sig("XAutoRepeatOff", I, P)
sig("XNextEvent", I, P, P)


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", W), ("background_pixel", W), ("border_pixmap", W), ("border_pixel", W),
        ("bit_gravity", I), ("win_gravity", I), ("backing_store", I), ("backing_planes", W),
        ("backing_pixel", W), ("save_under", I), ("event_mask", L), ("do_not_propagate_mask", L),
        ("override_redirect", I), ("colormap", W), ("cursor", W),
    ]


class XInputEvent(ctypes.Structure):
    # The fields XKeyEvent, XButtonEvent and XMotionEvent share, up to the key code or button.
    _fields_ = [
        ("type", I), ("serial", W), ("send_event", I), ("display", P), ("window", W), ("root", W),
        ("subwindow", W), ("time", W), ("x", I), ("y", I), ("x_root", I), ("y_root", I),
        ("state", U), ("detail", U),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("input", XInputEvent), ("pad", L * 24)]


KINDS = {2: "keydown", 3: "keyup", 4: "buttondown", 5: "buttonup", 6: "motion"}
MASK = (1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 6)  # keys, buttons, pointer motion
REVERT_TO_PARENT = 2

dpy = x.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
root = x.XDefaultRootWindow(dpy)
window = x.XCreateSimpleWindow(dpy, root, 0, 0, x.XDisplayWidth(dpy, 0), x.XDisplayHeight(dpy, 0), 0, 0, 0)
# Kept out of the window manager's hands: nothing moves it or takes its focus.
attrs = XSetWindowAttributes(override_redirect=1)
x.XChangeWindowAttributes(dpy, window, 1 << 9, ctypes.byref(attrs))
x.XSelectInput(dpy, window, MASK | (1 << 17))  # and StructureNotify, to see it mapped
x.XMapWindow(dpy, window)
event = XEvent()
while True:
    x.XNextEvent(dpy, ctypes.byref(event))
    if event.input.type == 19:  # MapNotify
        break
x.XSetInputFocus(dpy, window, REVERT_TO_PARENT, 0)
# A key held past the repeat delay (a program slowed down on a busy machine) would repeat.
x.XAutoRepeatOff(dpy)
x.XSync(dpy, 0)
print("ready", flush=True)

for line in sys.stdin:
    words = line.split()
    if len(words) != 3 or words[0] != "take":
        continue
    # Everything up to the pointer's move to the marker point, which the test sends after the
    # input it looks at, through the same way.
    marker = (int(words[1]), int(words[2]))
    seen = []
    while True:
        x.XNextEvent(dpy, ctypes.byref(event))
        e = event.input
        if e.type == 6 and (e.x_root, e.y_root) == marker:
            break
        if e.type in KINDS:
            seen.append([KINDS[e.type], e.detail if e.type != 6 else 0, e.state, e.x_root, e.y_root])
    print(json.dumps(seen), flush=True)
