#!/usr/bin/python3
# A stand-in tray host for the end-to-end tests: it owns org.kde.StatusNotifierWatcher on the
# session bus, records the item that registers, and clicks entries of the item's exported menu
# (com.canonical.dbusmenu) when asked on standard input.
#
# Protocol, one line each way:
#   out "ready"                          the watcher name is owned
#   out "item <bus-name> <object-path>"  a tray item registered
#   in  "labels"      -> out "labels <json list of visible labels>"
#   in  "click <text>" -> out "clicked <id>" for the first visible entry whose label starts with
#                         <text>, or "error <message>"
import json
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

item = None  # (bus name, object path)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    global item
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # The item names either its object path or its bus name.
        item = (sender, service if service.startswith("/") else "/StatusNotifierItem")
        say("item %s %s" % item)
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return GLib.Variant("as", [item[0] + item[1]] if item else [])


def menu_entries(conn):
    menu = conn.call_sync(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                          None, Gio.DBusCallFlags.NONE, 3000, None).unpack()[0]
    layout = conn.call_sync(item[0], menu, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])),
                            None, Gio.DBusCallFlags.NONE, 3000, None).unpack()
    entries = []
    for child in layout[1][2]:
        ident, props, _ = child
        if not props.get("visible", True) or props.get("type") == "separator":
            continue
        entries.append((ident, props.get("label", "")))
    return menu, entries


def on_line(conn, line):
    line = line.strip()
    if not line:
        return
    try:
        if item is None:
            raise RuntimeError("no tray item registered")
        menu, entries = menu_entries(conn)
        if line == "labels":
            say("labels " + json.dumps([label for _, label in entries]))
        elif line.startswith("click "):
            text = line[len("click "):]
            # The program may rebuild its menu between the layout read and the click (when its
            # main page comes back, say): the old entry's id is then unknown, and a tray shows
            # the new menu, where the entry is clicked again.
            for attempt in range(5):
                match = [ident for ident, label in entries if label.startswith(text)]
                if not match:
                    raise RuntimeError("no entry starts with %r" % text)
                try:
                    conn.call_sync(item[0], menu, "com.canonical.dbusmenu", "Event",
                                   GLib.Variant("(isvu)", (match[0], "clicked", GLib.Variant("i", 0), 0)),
                                   None, Gio.DBusCallFlags.NONE, 3000, None)
                    break
                except GLib.Error as e:
                    if attempt == 4 or "does not refer to a menu item" not in e.message:
                        raise
                    time.sleep(0.1)
                    menu, entries = menu_entries(conn)
            say("clicked %d" % match[0])
        else:
            raise RuntimeError("unknown request %r" % line)
    except Exception as e:  # reported to the test, which decides
        say("error " + str(e).replace("\n", " "))


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    conn.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_get, None)

    def acquired(*_):
        say("ready")

    def lost(*_):
        say("error watcher name not owned")
        loop.quit()

    Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher",
                                   Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())

    def readable(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        on_line(conn, line)
        return True

    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, readable)
    loop.run()


if __name__ == "__main__":
    main()
