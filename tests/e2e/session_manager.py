#!/usr/bin/python3
"""A session manager on the session bus, as the desktop's is to its applications: it owns
"org.gnome.SessionManager", registers clients (RegisterClient gives each a private object) and,
when the test asks it to log out, sends QueryEndSession to every client, then EndSession once
each has answered (or left the bus). Everything it sees goes to the record file, one JSON object
a line.

    session_manager.py RECORD_FILE

The test logs out by calling app.tallowmere.test.SessionControl.LogOut on /org/gnome/SessionManager.
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"
INTERFACES = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" name="client_id" direction="in"/></method>
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/><arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/><arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" name="inhibit_cookie" direction="in"/></method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/><arg type="b" name="is_inhibited" direction="out"/>
    </method>
  </interface>
  <interface name="app.tallowmere.test.SessionControl">
    <method name="LogOut"/>
  </interface>
</node>
"""
CLIENT_INTERFACE = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" name="is_ok" direction="in"/><arg type="s" name="reason" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u" name="flags"/></signal>
    <signal name="EndSession"><arg type="u" name="flags"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>
"""


class SessionManager:
    def __init__(self, record_path):
        self.record_path = record_path
        self.clients = {}  # object path -> {"app": id, "owner": unique name, "answered": bool}
        self.phase = None
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        manager = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
        self.client_info = Gio.DBusNodeInfo.new_for_xml(CLIENT_INTERFACE).interfaces[0]
        for interface in manager.interfaces:
            self.bus.register_object(PATH, interface, self.manager_call, None, None)
        self.bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                  "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.owner_changed)
        Gio.bus_own_name_on_connection(self.bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: self.record({"event": "ready"}), None)

    def record(self, entry):
        with open(self.record_path, "a", encoding="utf-8") as file:
            file.write(json.dumps(entry) + "\n")

    def manager_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterClient":
            app_id, startup_id = parameters.unpack()
            client = f"{PATH}/Client{len(self.clients) + 1}"
            self.clients[client] = {"app": app_id, "owner": sender, "answered": False, "gone": False}
            connection.register_object(client, self.client_info, self.client_call, None, None)
            self.record({"event": "registered", "app": app_id, "startupId": startup_id, "client": client})
            invocation.return_value(GLib.Variant("(o)", (client,)))
        elif method == "UnregisterClient":
            (client,) = parameters.unpack()
            self.record({"event": "unregistered", "client": client})
            invocation.return_value(None)
        elif method == "Inhibit":
            invocation.return_value(GLib.Variant("(u)", (1,)))
        elif method == "IsInhibited":
            invocation.return_value(GLib.Variant("(b)", (False,)))
        elif method == "LogOut":
            invocation.return_value(None)
            self.phase = "query"
            self.record({"event": "query-end-session"})
            for client, state in self.clients.items():
                state["answered"] = False
                self.emit(client, "QueryEndSession")
            self.advance()
        else:
            invocation.return_value(None)

    def client_call(self, connection, sender, path, interface, method, parameters, invocation):
        is_ok, reason = parameters.unpack()
        self.record({"event": "response", "phase": self.phase, "client": path, "ok": is_ok, "reason": reason})
        self.clients[path]["answered"] = True
        invocation.return_value(None)
        self.advance()

    def owner_changed(self, connection, sender, path, interface, signal, parameters):
        name, _, new_owner = parameters.unpack()
        for client, state in self.clients.items():
            if state["owner"] == name and not new_owner and not state["gone"]:
                state["gone"] = True
                self.record({"event": "client-left", "client": client, "phase": self.phase})
                self.advance()

    def emit(self, client, signal):
        self.bus.emit_signal(self.clients[client]["owner"], client, "org.gnome.SessionManager.ClientPrivate", signal,
                             GLib.Variant("(u)", (0,)))

    def advance(self):
        waiting = [client for client, state in self.clients.items() if not state["answered"] and not state["gone"]]
        if waiting or self.phase is None:
            return
        if self.phase == "query":
            self.phase = "end"
            self.record({"event": "end-session"})
            for client, state in self.clients.items():
                if not state["gone"]:
                    state["answered"] = False
                    self.emit(client, "EndSession")
            self.advance()
        elif self.phase == "end":
            self.phase = "over"
            self.record({"event": "session-over"})


def main():
    SessionManager(sys.argv[1])
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
