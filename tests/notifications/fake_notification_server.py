"""A freedesktop notification service that a test owns, on the session bus of the test.

It runs in a thread of the test process with a private bus connection, records every call, and
emits the signals a real service emits when the user clicks or closes a notification. Like real
services (dunst, GNOME Shell, Plasma) it sends them only to the connection that posted the
notification, the last poster when a notification was replaced; a notification it does not hold
gets no signal at all.
"""

import threading

from gi.repository import Gio, GLib

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class NotificationServer:
    def __init__(self, capabilities=("actions", "body", "body-markup", "sound"), refuse_notify=False):
        self.capabilities = list(capabilities)
        self.refuse_notify = refuse_notify
        self.calls = []  # (method, arguments as Python values, sender)
        self.closed = []
        self._posters = {}  # notification id -> unique name of the connection that posted it
        self._next_id = 1
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        if not self._ready.wait(10):
            raise RuntimeError("the notification server did not start")
        return self

    def stop(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._quit)
        self._thread.join(10)

    @property
    def unique_name(self):
        return self.connection.get_unique_name()

    def notifications(self):
        with self._lock:
            return [arguments for method, arguments, _ in self.calls if method == "Notify"]

    def poster(self, notification_id):
        """The unique name of the connection that posted the notification, or None."""
        with self._lock:
            return self._posters.get(notification_id)

    def emit_action(self, notification_id, action):
        """The user clicks the notification (action "default") or one of its buttons."""
        poster = self.poster(notification_id)
        if poster is None:
            raise KeyError(notification_id)
        self.connection.emit_signal(poster, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (notification_id, action)))
        self.connection.flush_sync(None)

    def emit_closed(self, notification_id, reason):
        """The notification goes away: 1 expired, 2 dismissed by the user, 3 closed by a call."""
        with self._lock:
            poster = self._posters.pop(notification_id, None)
        if poster is None:
            raise KeyError(notification_id)
        self.connection.emit_signal(poster, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (notification_id, reason)))
        self.connection.flush_sync(None)

    def _quit(self):
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", GLib.Variant("(s)", (NAME,)), None, Gio.DBusCallFlags.NONE, -1, None)
        self.connection.close_sync(None)
        self._loop.quit()
        return False

    def _run(self):
        self._context.push_thread_default()
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
        self.connection.register_object(PATH, info, self._on_call, None, None)
        reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                                          Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            raise RuntimeError("another notification service owns the name")
        self._ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        arguments = parameters.unpack()
        with self._lock:
            self.calls.append((method, arguments, sender))
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tallowmere tests", "1", "1.2")))
        elif method == "CloseNotification":
            with self._lock:
                self.closed.append(arguments[0])
                poster = self._posters.pop(arguments[0], None)
            invocation.return_value(None)
            if poster is not None:
                self.connection.emit_signal(poster, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (arguments[0], 3)))
        elif method == "Notify":
            if self.refuse_notify:
                invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused", "Refused by the test")
                return
            replaces = arguments[1]
            with self._lock:
                if replaces != 0 and replaces < self._next_id:
                    notification_id = replaces
                else:
                    notification_id = self._next_id
                    self._next_id += 1
                # A replaced notification's signals go to whoever replaced it.
                self._posters[notification_id] = sender
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
