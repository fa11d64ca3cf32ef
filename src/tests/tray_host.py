#!/usr/bin/env python3
"""A stand-in tray host for the tests, on the session bus: it owns the StatusNotifierWatcher
name, takes the first tray item that registers, reads its menu and prints it as one JSON line
("menu" with the labels in order, "-" for a separator). Lines on standard input click items:
"click <label>". Prints "ready" once it owns the name; exits 3 when another host owns it."""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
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
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
items = []
menu_ids = {}  # label -> dbusmenu id of the item taken
item = {}


def say(obj):
    print(json.dumps(obj) if not isinstance(obj, str) else obj, flush=True)


def call(dest, path, iface, method, args, reply):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None)


def read_menu():
    menu_path = call(item["bus"], item["path"], "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
    item["menu"] = menu_path
    _, layout = call(item["bus"], menu_path, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    labels = []
    for child in layout[2]:
        cid, props, _ = child
        if props.get("visible", True) is False:
            continue
        if props.get("type") == "separator":
            labels.append("-")
            continue
        label = props.get("label", "")
        menu_ids[label] = cid
        labels.append(label)
    say({"menu": labels})
    return False


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        if service.startswith("/"):
            entry = {"bus": sender, "path": service}
        else:
            entry = {"bus": service, "path": "/StatusNotifierItem"}
        items.append(entry["bus"] + entry["path"])
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        if not item:
            item.update(entry)
            GLib.idle_add(read_menu)
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.strip().split(" ", 1)
    if len(words) == 2 and words[0] == "click" and words[1] in menu_ids:
        call(item["bus"], item["menu"], "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (menu_ids[words[1]], "clicked", GLib.Variant("s", ""), 0)), "()")
        say("clicked " + words[1])
    else:
        say("unknown " + line.strip())
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def on_acquired(conn, name):
    say("ready")


def on_lost(conn, name):
    say("name taken")
    sys.exit(3)


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                               on_acquired, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
