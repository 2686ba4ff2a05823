#!/usr/bin/python3
"""The accessibility reader: the one process of a case that talks to the accessibility bus.

It answers one JSON request a line on standard input with one JSON answer a line on standard
output, speaking the AT-SPI D-Bus protocol through GDBus (no AT-SPI client library, whose cache
has crashed while dialogs came and went). The case's process keeps it running, gives each request
a time limit and starts a new reader when this one dies or hangs.

Answers: {"id": N, "value": ...}; {"id": N, "gone": TEXT} when the accessibility bus refused (an
object or application that went away, a call that timed out: the asker tries again later);
{"id": N, "unsupported": TEXT} when the object lacks that
interface; {"id": N, "bug": TRACE} for a fault in the request or in this reader.
"""

import json
import sys
import traceback
import xml.etree.ElementTree as ElementTree

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY = "org.a11y.atspi.Registry"  # the desktop: the applications it has taken in
APPLICATION_ROOT = "/org/a11y/atspi/accessible/root"
WEB_ROOTS = "/org/a11y/webkit/accessible"
NULL_PATH = "/org/a11y/atspi/null"
CALL_TIMEOUT_MS = 15000  # a web process rendering in software on a busy machine answers late
# The object is there but does not offer that interface or method.
UNSUPPORTED = ("org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
               "org.freedesktop.DBus.Error.NotSupported")


class Reader:
    def __init__(self):
        self.bus = None
        self.pids = {}  # unique name -> process id (unique names are never reused)

    def connect(self):
        if self.bus is not None and not self.bus.is_closed():
            return self.bus
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 20000, None).unpack()[0]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        return self.bus

    def call(self, name, path, interface, method, arguments=None, timeout=CALL_TIMEOUT_MS):
        return self.connect().call_sync(name, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE,
                                        timeout, None).unpack()

    def property(self, name, path, interface, key):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, key)))[0]

    # Finding the applications of some processes ------------------------------------------------

    def pid_of(self, name):
        if name not in self.pids:
            try:
                self.pids[name] = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]
            except GLib.Error:
                return None  # gone already
        return self.pids[name]

    def roots(self, pids, kind):
        """The accessible roots that these processes registered: an application's root object
        ("application"), or the document roots a web process offers ("web")."""
        wanted = set(pids)
        if kind == "application":
            return self.applications(wanted)
        found = []
        names = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
        for name in sorted(names):
            if not name.startswith(":") or self.pid_of(name) not in wanted:
                continue
            try:
                xml = self.call(name, WEB_ROOTS, "org.freedesktop.DBus.Introspectable", "Introspect")[0]
                found += [{"bus": name, "path": f"{WEB_ROOTS}/{node.get('name')}", "pid": self.pids[name]}
                          for node in ElementTree.fromstring(xml).findall("node")]
            except GLib.Error:
                continue  # no web documents, or gone
        return found

    def registry(self):
        """How many applications the registry has taken in. Asking starts the accessibility bus
        and the registry when they do not run yet."""
        return len(self.call(REGISTRY, APPLICATION_ROOT, ACCESSIBLE, "GetChildren")[0])

    def applications(self, pids):
        """The applications of these processes among the desktop's, as a screen reader finds
        them. An application's root object is on the bus before the registry has taken it in,
        and GTK cannot list its windows until the registry has answered (asking earlier makes
        it print a critical): the registry answers the application before it lists it."""
        found = []
        for name, path in self.call(REGISTRY, APPLICATION_ROOT, ACCESSIBLE, "GetChildren")[0]:
            if name and path != NULL_PATH and self.pid_of(name) in pids:
                found.append({"bus": name, "path": path, "pid": self.pids[name]})
        return found

    # Reading ------------------------------------------------------------------------------------

    def node(self, name, path):
        return {"bus": name, "path": path, "role": self.call(name, path, ACCESSIBLE, "GetRole")[0],
                "name": self.property(name, path, ACCESSIBLE, "Name")}

    def tree(self, bus, path, limit=5000):
        """The subtree below one object: role, name and children of each node."""
        top = self.node(bus, path)
        seen = {(bus, path)}
        stack = [top]
        count = 1
        while stack:
            current = stack.pop()
            current["children"] = []
            try:
                children = self.call(current["bus"], current["path"], ACCESSIBLE, "GetChildren")[0]
            except GLib.Error:
                continue  # it went while we read: shown without children
            for child_bus, child_path in children:
                if not child_bus or child_path == NULL_PATH or (child_bus, child_path) in seen:
                    continue
                seen.add((child_bus, child_path))
                try:
                    child = self.node(child_bus, child_path)
                except GLib.Error:
                    continue
                count += 1
                if count > limit:
                    raise ValueError(f"the accessibility tree under {path} has more than {limit} objects")
                current["children"].append(child)
                stack.append(child)
        return top

    def state(self, bus, path):
        return list(self.call(bus, path, ACCESSIBLE, "GetState")[0])

    def name(self, bus, path):
        return self.property(bus, path, ACCESSIBLE, "Name")

    def actions(self, bus, path):
        # By count and name: WebKit's web process never answers GetActions.
        count = self.property(bus, path, "org.a11y.atspi.Action", "NActions")
        return [self.call(bus, path, "org.a11y.atspi.Action", "GetName", GLib.Variant("(i)", (index,)))[0]
                for index in range(count)]

    def do_action(self, bus, path, action, wait_ms=3000):
        """Does the action (by name or index). Answers the application's answer, or "sent" when it
        has not answered within `wait_ms` (GTK answers some actions only once what they opened
        has closed again)."""
        if isinstance(action, str):
            names = self.actions(bus, path)
            if action not in names:
                raise LookupError(f"the object offers the actions {names}, not {action!r}")
            action = names.index(action)
        try:
            return self.call(bus, path, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (action,)),
                             timeout=wait_ms)[0]
        except GLib.Error as error:
            if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
                return "sent"
            raise

    def extents(self, bus, path, coords=0):
        return list(self.call(bus, path, "org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (coords,)))[0])

    def text(self, bus, path, start=0, end=-1):
        return self.call(bus, path, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (start, end)))[0]


def main():
    reader = Reader()
    for line in sys.stdin:
        request = json.loads(line)
        identifier = request.pop("id")
        operation = request.pop("op")
        try:
            if operation.startswith("_") or not hasattr(Reader, operation):
                raise ValueError(f"no operation {operation!r}")
            answer = {"id": identifier, "value": getattr(reader, operation)(**request)}
        except GLib.Error as error:
            remote = Gio.DBusError.get_remote_error(error) if Gio.DBusError.is_remote_error(error) else None
            if remote in UNSUPPORTED:
                answer = {"id": identifier, "unsupported": error.message}
            else:
                answer = {"id": identifier, "gone": f"{remote or error.domain}: {error.message}"}
        except Exception:
            answer = {"id": identifier, "bug": traceback.format_exc()}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
