#!/usr/bin/python3
# A stand-in desktop notification server for the end-to-end tests: it owns
# org.freedesktop.Notifications on the session bus and records every Notify call, so the tests
# never depend on a real notification daemon.
#
# Protocol, one line each, on standard output:
#   "ready"          the name is owned
#   "notify <json>"  a Notify call: {"app_name", "app_icon", "summary", "body", "hints"} (the
#                    hints' names and their values as text)
#   "error <text>"   the name could not be owned
import json
import sys

from gi.repository import Gio, GLib

SERVER_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""

last_id = 0


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    global last_id
    if method == "Notify":
        app_name, _replaces, app_icon, summary, body, _actions, hints, _timeout = params.unpack()
        last_id += 1
        say("notify " + json.dumps({
            "app_name": app_name,
            "app_icon": app_icon,
            "summary": summary,
            "body": body,
            "hints": {k: str(v) for k, v in hints.items()},
        }))
        invocation.return_value(GLib.Variant("(u)", (last_id,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(SERVER_XML)
    conn.register_object("/org/freedesktop/Notifications", info.interfaces[0], on_call, None, None)

    def acquired(*_):
        say("ready")

    def lost(*_):
        say("error notification server name not owned")
        loop.quit()

    Gio.bus_own_name_on_connection(conn, "org.freedesktop.Notifications",
                                   Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    # The test ends the server by closing its standard input (or by a signal).
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
