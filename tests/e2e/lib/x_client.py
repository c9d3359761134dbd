#!/usr/bin/python3
# One X client that stays connected for a whole desktop and does the input and window queries
# of the end-to-end files, in place of one xdotool or xwininfo process per step. It sends the
# same XTEST key and pointer events xdotool sends and answers the same window queries, through
# Xlib and libXtst by ctypes (nothing else to install).
#
# Requests and answers are JSON lines on the standard input and output:
#   {"id": 7, "args": ["key", "ctrl+s"]}          xdotool's command line, a subset of it
#   {"id": 7, "out": ""}                           what xdotool would print
#   {"id": 7, "error": "..."}                      where xdotool would fail
#   {"id": 7, "unsupported": true}                 a command or key this client does not do
# and two queries of its own: ["windows", CLASS] (the viewable windows whose class matches, with
# their geometry) and ["geometry", ID] (a window's place, size and map state, as xwininfo has it).
import ctypes
import ctypes.util
import json
import re
import sys
import time

x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

P, W, L, I, U = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long, ctypes.c_int, ctypes.c_uint


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", I), ("y", I), ("width", I), ("height", I), ("border_width", I), ("depth", I),
        ("visual", P), ("root", W), ("class_", I), ("bit_gravity", I), ("win_gravity", I),
        ("backing_store", I), ("backing_planes", W), ("backing_pixel", W), ("save_under", I),
        ("colormap", W), ("map_installed", I), ("map_state", I), ("all_event_masks", L),
        ("your_event_mask", L), ("do_not_propagate_mask", L), ("override_redirect", I),
        ("screen", P),
    ]


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", I), ("serial", W), ("send_event", I), ("display", P), ("window", W),
        ("message_type", W), ("format", I), ("data", L * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", L * 24)]


class XModifierKeymap(ctypes.Structure):
    _fields_ = [("max_keypermod", I), ("modifiermap", ctypes.POINTER(ctypes.c_ubyte))]


class XErrorEvent(ctypes.Structure):
    _fields_ = [
        ("type", I), ("display", P), ("resourceid", W), ("serial", W),
        ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte), ("minor_code", ctypes.c_ubyte),
    ]


def sig(lib, name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)


sig(x, "XOpenDisplay", P, ctypes.c_char_p)
sig(x, "XDefaultRootWindow", W, P)
sig(x, "XSync", I, P, I)
sig(x, "XFree", I, P)
sig(x, "XInternAtom", W, P, ctypes.c_char_p, I)
sig(x, "XStringToKeysym", W, ctypes.c_char_p)
sig(x, "XDisplayKeycodes", I, P, ctypes.POINTER(I), ctypes.POINTER(I))
sig(x, "XGetKeyboardMapping", ctypes.POINTER(W), P, ctypes.c_ubyte, I, ctypes.POINTER(I))
sig(x, "XGetModifierMapping", ctypes.POINTER(XModifierKeymap), P)
sig(x, "XFreeModifiermap", I, ctypes.POINTER(XModifierKeymap))
sig(x, "XQueryTree", I, P, W, ctypes.POINTER(W), ctypes.POINTER(W), ctypes.POINTER(ctypes.POINTER(W)),
    ctypes.POINTER(U))
sig(x, "XGetWindowAttributes", I, P, W, ctypes.POINTER(XWindowAttributes))
sig(x, "XTranslateCoordinates", I, P, W, W, I, I, ctypes.POINTER(I), ctypes.POINTER(I), ctypes.POINTER(W))
sig(x, "XGetWindowProperty", I, P, W, W, L, L, I, W, ctypes.POINTER(W), ctypes.POINTER(I),
    ctypes.POINTER(W), ctypes.POINTER(W), ctypes.POINTER(ctypes.c_void_p))
sig(x, "XGetClassHint", I, P, W, ctypes.POINTER(XClassHint))
sig(x, "XSendEvent", I, P, W, I, L, ctypes.POINTER(XEvent))
sig(xtst, "XTestFakeMotionEvent", I, P, I, I, I, W)
sig(xtst, "XTestFakeButtonEvent", I, P, U, I, W)
sig(xtst, "XTestFakeKeyEvent", I, P, U, I, W)

ERROR_HANDLER = ctypes.CFUNCTYPE(I, P, ctypes.POINTER(XErrorEvent))
errors = []


def on_error(_display, event):
    # A window may go away between two requests about it: the error is noted, not fatal.
    errors.append(event.contents.error_code)
    return 0


handler = ERROR_HANDLER(on_error)
sig(x, "XSetErrorHandler", P, ERROR_HANDLER)
x.XSetErrorHandler(handler)

dpy = x.XOpenDisplay(None)
if not dpy:
    sys.stderr.write("x_client: cannot open the display\n")
    sys.exit(1)
root = x.XDefaultRootWindow(dpy)
atoms = {}


def atom(name):
    if name not in atoms:
        atoms[name] = x.XInternAtom(dpy, name.encode(), 0)
    return atoms[name]


class Unsupported(Exception):
    pass


class Failed(Exception):
    pass


def pause(ms):
    if ms > 0:
        time.sleep(ms / 1000)


def flush():
    x.XSync(dpy, 0)


# ---- keys ----

# xdotool's own names for the modifier keys.
ALIASES = {"alt": "Alt_L", "ctrl": "Control_L", "control": "Control_L", "shift": "Shift_L",
           "meta": "Meta_L", "super": "Super_L"}


def keymap():
    """{keysym: (keycode, shifted)} for the keysyms on the first two levels of the first group,
    the lowest keycode first (as XKeysymToKeycode finds them); and {keycode: modifier index}."""
    lo, hi = I(), I()
    x.XDisplayKeycodes(dpy, ctypes.byref(lo), ctypes.byref(hi))
    per = I()
    count = hi.value - lo.value + 1
    syms = x.XGetKeyboardMapping(dpy, lo.value, count, ctypes.byref(per))
    found = {}
    for level in range(min(2, per.value)):
        for i in range(count):
            ks = syms[i * per.value + level]
            if ks and ks not in found:
                found[ks] = (lo.value + i, level == 1)
    x.XFree(syms)
    mods = {}
    mm = x.XGetModifierMapping(dpy)
    n = mm.contents.max_keypermod
    for index in range(8):
        for j in range(n):
            code = mm.contents.modifiermap[index * n + j]
            if code and code not in mods:
                mods[code] = index
    x.XFreeModifiermap(mm)
    return found, mods


def keysym_of_name(name):
    ks = x.XStringToKeysym(ALIASES.get(name.lower(), name).encode())
    if not ks and len(name) == 1:
        ks = keysym_of_char(name)
    if not ks:
        raise Unsupported()
    return ks


def keysym_of_char(ch):
    special = {"\n": "Linefeed", "\t": "Tab"}
    if ch in special:
        return x.XStringToKeysym(special[ch].encode())
    cp = ord(ch)
    if 0x20 <= cp <= 0x7E or 0xA0 <= cp <= 0xFF:
        return cp
    return 0x01000000 + cp


def key_event(code, down):
    xtst.XTestFakeKeyEvent(dpy, code, 1 if down else 0, 0)


def resolve(found, keysyms):
    """Keycodes and whether Shift goes with them; a keysym that is not on the keyboard (xdotool
    would map it onto a spare keycode for the moment) is left to xdotool."""
    out = []
    for ks in keysyms:
        if ks not in found:
            raise Unsupported()
        out.append(found[ks])
    return out


def press_sequences(sequences, delay, mode):
    """`key`, `keydown` and `keyup`: each "a+b+c" presses a, b, c in order and then releases them,
    the modifier keys first in the order of the modifier map (Shift, Lock, Control, Mod1..Mod5),
    then the others in order, as xdotool does."""
    found, mods = keymap()
    plans = [resolve(found, [keysym_of_name(k) for k in s.split("+")]) for s in sequences]
    shift = found.get(x.XStringToKeysym(b"Shift_L"), (None,))[0]
    half = delay / 2
    for keys in plans:
        codes = []
        for code, shifted in keys:
            # A key on the shifted level ("A", "question") goes with Shift held.
            if shifted and shift is not None and shift not in codes and shift not in (c for c, _ in keys):
                codes.append(shift)
            codes.append(code)
        if mode in ("key", "keydown"):
            for code in codes:
                key_event(code, True)
                flush()
                pause(half)
        if mode in ("key", "keyup"):
            modifiers = sorted((c for c in codes if c in mods), key=lambda c: mods[c])
            for code in modifiers:
                key_event(code, False)
            flush()
            if modifiers:
                pause(half)
            for code in (c for c in codes if c not in mods):
                key_event(code, False)
                flush()
                pause(half)
    return ""


def type_text(text, delay):
    """`type`: each character pressed and released (with Shift around a shifted one), half the
    delay after the press and half after the release."""
    found, _ = keymap()
    keys = resolve(found, [keysym_of_char(ch) for ch in text])
    shift = found.get(x.XStringToKeysym(b"Shift_L"), (None,))[0]
    if shift is None and any(s for _, s in keys):
        raise Unsupported()
    half = delay / 2
    for code, shifted in keys:
        if shifted:
            key_event(shift, True)
        key_event(code, True)
        flush()
        pause(half)
        if shifted:
            key_event(shift, False)
        key_event(code, False)
        flush()
        pause(half)
    return ""


# ---- windows ----

def children(window):
    r, parent = W(), W()
    kids = ctypes.POINTER(W)()
    n = U()
    if not x.XQueryTree(dpy, window, ctypes.byref(r), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
        return []
    out = [kids[i] for i in range(n.value)]
    if kids:
        x.XFree(kids)
    return out


def attributes(window):
    a = XWindowAttributes()
    return a if x.XGetWindowAttributes(dpy, window, ctypes.byref(a)) else None


def text_property(window, name, kind):
    actual, fmt, count, after = W(), I(), W(), W()
    data = ctypes.c_void_p()
    status = x.XGetWindowProperty(dpy, window, atom(name), 0, 1 << 16, 0, kind, ctypes.byref(actual),
                                  ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if status != 0 or not data:
        return None
    try:
        if actual.value == 0 or fmt.value != 8:
            return None
        return ctypes.string_at(data, count.value).decode("utf-8", "replace")
    finally:
        x.XFree(data)


ANY_PROPERTY_TYPE = 0


def window_name(window):
    # xdotool's search goes by WM_NAME alone: a window with only _NET_WM_NAME (openbox's own)
    # has no name to it.
    return text_property(window, "WM_NAME", ANY_PROPERTY_TYPE)


def window_class(window):
    hint = XClassHint()
    if not x.XGetClassHint(dpy, window, ctypes.byref(hint)):
        return None
    try:
        return (hint.res_class or b"").decode("utf-8", "replace")
    finally:
        for p in (XClassHint.res_name, XClassHint.res_class):
            addr = ctypes.c_void_p.from_buffer(hint, p.offset).value
            if addr:
                x.XFree(addr)


VIEWABLE = 2


def search(visible_only, what, pattern):
    """xdotool's `search`: the root and the windows below it, each window's children tested
    before their own children are, whose name (or class) matches the pattern ignoring case."""
    rx = re.compile(pattern, re.IGNORECASE)
    out = []

    def viewable(w):
        a = attributes(w)
        return a is not None and a.map_state == VIEWABLE

    def named(w):
        value = window_name(w) if what == "name" else window_class(w)
        return rx.search(value or "") is not None

    def walk(window):
        kids = children(window)
        if visible_only:
            # Below a window that is not viewable no window is: those are not looked into.
            kids = [w for w in kids if viewable(w)]
        out.extend(w for w in kids if named(w))
        for w in kids:
            walk(w)

    # The root window is the first one tested.
    if (not visible_only or viewable(root)) and named(root):
        out.append(root)
    walk(root)
    return out


def geometry(window):
    a = attributes(window)
    if a is None:
        return None
    ax, ay, child = I(), I(), W()
    if not x.XTranslateCoordinates(dpy, window, a.root, -a.border_width, -a.border_width,
                                   ctypes.byref(ax), ctypes.byref(ay), ctypes.byref(child)):
        return None
    return {"id": str(window), "x": ax.value, "y": ay.value, "width": a.width, "height": a.height,
            "viewable": a.map_state == VIEWABLE}


def active_window():
    actual, fmt, count, after = W(), I(), W(), W()
    data = ctypes.c_void_p()
    x.XGetWindowProperty(dpy, root, atom("_NET_ACTIVE_WINDOW"), 0, 1, 0, ANY_PROPERTY_TYPE, ctypes.byref(actual),
                         ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if not data:
        return None
    try:
        return ctypes.cast(data, ctypes.POINTER(W))[0] if count.value and fmt.value == 32 else None
    finally:
        x.XFree(data)


# ---- commands ----

def options(args, known):
    """Splits leading xdotool options (each with a value) from the rest."""
    got = {}
    rest = list(args)
    while rest and rest[0].startswith("--"):
        name = rest.pop(0)[2:]
        if name not in known:
            raise Unsupported()
        got[name] = rest.pop(0) if known[name] else True
    return got, rest


def run(args):
    cmd, rest = args[0], args[1:]
    if cmd == "mousemove":
        if len(rest) != 2:
            raise Unsupported()
        xtst.XTestFakeMotionEvent(dpy, -1, int(rest[0]), int(rest[1]), 0)
        flush()
        return ""
    if cmd in ("mousedown", "mouseup") and len(rest) == 1:
        xtst.XTestFakeButtonEvent(dpy, int(rest[0]), 1 if cmd == "mousedown" else 0, 0)
        flush()
        return ""
    if cmd == "click":
        opts, rest = options(rest, {"repeat": True, "delay": True})
        if len(rest) != 1:
            raise Unsupported()
        button, repeat, delay = int(rest[0]), int(opts.get("repeat", 1)), float(opts.get("delay", 100))
        for i in range(repeat):
            if i:
                pause(delay)
            xtst.XTestFakeButtonEvent(dpy, button, 1, 0)
            flush()
            pause(12)
            xtst.XTestFakeButtonEvent(dpy, button, 0, 0)
            flush()
        return ""
    if cmd in ("key", "keydown", "keyup"):
        opts, rest = options(rest, {"delay": True})
        if not rest:
            raise Unsupported()
        return press_sequences(rest, float(opts.get("delay", 12)), cmd)
    if cmd == "type":
        opts, rest = options(rest, {"delay": True})
        if len(rest) != 1:
            raise Unsupported()
        return type_text(rest[0], float(opts.get("delay", 12)))
    if cmd == "search":
        opts, rest = options(rest, {"onlyvisible": False, "name": False, "class": False})
        what = [k for k in ("name", "class") if k in opts]
        if len(rest) != 1 or len(what) != 1:
            raise Unsupported()
        found = search("onlyvisible" in opts, what[0], rest[0])
        if not found:
            raise Failed("no window matches")
        return "".join(f"{w}\n" for w in found)
    if cmd == "getactivewindow" and not rest:
        w = active_window()
        if not w:
            raise Failed("no active window")
        return f"{w}\n"
    if cmd == "windows" and len(rest) == 1:
        out = []
        for w in search(True, "class", rest[0]):
            g = geometry(w)
            if g and g["viewable"]:
                out.append(g)
        return out
    if cmd == "geometry" and len(rest) == 1:
        g = geometry(int(rest[0], 0))
        if g is None:
            raise Failed(f"no window {rest[0]}")
        return g
    raise Unsupported()


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        request = json.loads(line)
        answer = {"id": request["id"]}
        del errors[:]
        try:
            answer["out"] = run([str(a) for a in request["args"]])
        except Unsupported:
            answer["unsupported"] = True
        except (Failed, ValueError) as e:
            answer["error"] = str(e)
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
