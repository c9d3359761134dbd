#!/usr/bin/python3
# A stand-in desktop portal for the end-to-end tests, on the session bus it is started in. It
# owns org.freedesktop.portal.Desktop, then runs the command after "--" (the WebDriver that starts
# our binary on the same bus) and exits with it.
#
#   portal_standin.py --log FILE --control FIFO [--shortcuts] -- command...
#
# Its Screenshot interface takes every call and never answers (a portal without a working
# back-end). With --shortcuts it also offers GlobalShortcuts: CreateSession and BindShortcuts
# answer at once through their request's Response, and a line "activate <id>" written to the
# control FIFO emits Activated for that shortcut of the session. What happens is appended to the
# log file, one line each: "ready", "screenshot", "session <path>", "bound <json ids and
# triggers>", "activated <id>", "error <text>".
import json
import os
import subprocess
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"

SCREENSHOT_XML = """<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

SHORTCUTS_XML = """<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

args = sys.argv[1:]
split = args.index("--")
opts, command = args[:split], args[split + 1:]
log_path = opts[opts.index("--log") + 1]
control_path = opts[opts.index("--control") + 1]
with_shortcuts = "--shortcuts" in opts

pending = []  # Screenshot calls held unanswered
sessions = {}  # session path -> bound shortcut ids


def note(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


def respond(conn, request, results):
    def emit():
        conn.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (0, results)))
        return False

    GLib.idle_add(emit)


def on_call(conn, sender, path, iface, method, params, invocation):
    if iface == "org.freedesktop.portal.Screenshot":
        note("screenshot")
        pending.append(invocation)  # never answered
        return
    if method == "CreateSession":
        options = params.unpack()[0]
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), options.get("handle_token", "t"))
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), options.get("session_handle_token", "s"))
        sessions[session] = []
        note("session " + session)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(conn, request, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = params.unpack()
        if session not in sessions:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such session")
            return
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), options.get("handle_token", "t"))
        sessions[session] = [s[0] for s in shortcuts]
        note("bound " + json.dumps({s[0]: s[1].get("preferred_trigger", "") for s in shortcuts}))
        invocation.return_value(GLib.Variant("(o)", (request,)))
        bound = [(s[0], {"description": GLib.Variant("s", s[1].get("description", "")),
                         "trigger_description": GLib.Variant("s", s[1].get("preferred_trigger", ""))})
                 for s in shortcuts]
        respond(conn, request, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", 1)


def on_control(conn, line):
    line = line.strip()
    if not line.startswith("activate "):
        return
    ident = line[len("activate "):]
    for session, ids in sessions.items():
        if ident in ids:
            conn.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                             GLib.Variant("(osta{sv})", (session, ident, 0, {})))
            note("activated " + ident)
            return
    note("error no session binds " + ident)


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(SCREENSHOT_XML).interfaces[0],
                         on_call, on_get, None)
    if with_shortcuts:
        conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(SHORTCUTS_XML).interfaces[0],
                             on_call, on_get, None)
    state = {"code": 1}

    def acquired(*_):
        note("ready")
        child = subprocess.Popen(command)

        def ended(pid, status):
            state["code"] = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status
            loop.quit()

        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)

    def lost(*_):
        note("error portal name not owned")
        loop.quit()

    Gio.bus_own_name_on_connection(conn, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)

    # Opened for reading and writing: it never reports an end while the test has not opened it.
    fd = os.open(control_path, os.O_RDWR | os.O_NONBLOCK)
    buf = {"data": b""}

    def readable(_fd, _cond):
        try:
            buf["data"] += os.read(fd, 4096)
        except BlockingIOError:
            return True
        while b"\n" in buf["data"]:
            line, buf["data"] = buf["data"].split(b"\n", 1)
            on_control(conn, line.decode("utf-8", "replace"))
        return True

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, fd, GLib.IOCondition.IN, readable)
    loop.run()
    sys.exit(state["code"] if isinstance(state["code"], int) and state["code"] >= 0 else 1)


if __name__ == "__main__":
    main()
