"""The dashboard page as a shell's web process shows it to assistive technology.

GTK 4.8 cannot embed the web process's accessibility tree under the web view (its accessible
has no children there), so the page is read on the accessibility bus itself: WebKit's web
process registers its document root there, and it is driven with the AT-SPI interfaces
(Accessible, Action, Text, Component) directly.
"""

import xml.etree.ElementTree as ElementTree

from window_e2e import CaseFailure, descendants, wait_for


class PageNode:
    """One object of the page's accessibility tree: a bus name and an object path."""

    def __init__(self, page, name, path):
        self.page, self.bus_name, self.path = page, name, path

    def _call(self, interface, method, arguments=None):
        return self.page.call(self.bus_name, self.path, interface, method, arguments)

    def _property(self, interface, name):
        from gi.repository import GLib
        return self._call("org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (interface, name)))[0]

    @property
    def role(self):
        return self._call("org.a11y.atspi.Accessible", "GetRole")[0]

    @property
    def name(self):
        return self._property("org.a11y.atspi.Accessible", "Name")

    def children(self):
        return [PageNode(self.page, name, path)
                for name, path in self._call("org.a11y.atspi.Accessible", "GetChildren")[0]]

    def has_state(self, state):
        words = self._call("org.a11y.atspi.Accessible", "GetState")[0]
        state = int(state)
        return bool(words[state // 32] & (1 << (state % 32)))

    def do_action(self, wanted):
        from gi.repository import GLib
        count = self._property("org.a11y.atspi.Action", "NActions")
        names = [self._call("org.a11y.atspi.Action", "GetName", GLib.Variant("(i)", (index,)))[0]
                 for index in range(count)]
        if wanted not in names:
            raise CaseFailure(f"{self.name!r} offers the actions {names}, not {wanted!r}")
        return self._call("org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (names.index(wanted),)))[0]

    def extents(self, within_window=False):
        """(x, y, width, height) on the screen, or within its window."""
        from gi.repository import GLib
        return self._call("org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (1 if within_window else 0,)))[0]

    def text(self):
        from gi.repository import GLib
        return self._call("org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)))[0]

    def below(self, limit=5000):
        """This node and every node under it."""
        found, stack = [], [self]
        while stack:
            node = stack.pop()
            found.append(node)
            if len(found) > limit:
                raise CaseFailure("the accessibility tree does not end")
            stack.extend(node.children())
        return found

    def texts(self):
        """Every name in the subtree: a dialog's title and message are labels inside it."""
        return [node.name for node in self.below() if node.name]


class Page:
    """The dashboard page as the web process of one shell exposes it to assistive technology."""

    WEB_ROOTS = "/org/a11y/webkit/accessible"

    def __init__(self, session):
        from gi.repository import Gio
        self.session = session
        session_bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session_bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                                        Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def close(self):
        self.bus.close_sync(None)

    def call(self, name, path, interface, method, arguments=None):
        from gi.repository import Gio
        return self.bus.call_sync(name, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE,
                                  15000, None).unpack()

    def roots(self):
        """The document roots that the shell's own web processes registered (a sandboxed web
        process talks through a D-Bus proxy, also a descendant of the shell)."""
        from gi.repository import GLib
        ours = {pid for pid, _ in descendants(self.session.shell.pid)}
        found = []
        for name in self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]:
            if not name.startswith(":"):
                continue
            try:
                pid = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]
                if pid not in ours:
                    continue
                xml = self.call(name, self.WEB_ROOTS, "org.freedesktop.DBus.Introspectable", "Introspect")[0]
            except GLib.Error:
                continue
            found += [PageNode(self, name, f"{self.WEB_ROOTS}/{node.get('name')}")
                      for node in ElementTree.fromstring(xml).findall("node")]
        return found

    def find(self, role, name=None):
        """Every node of the shown page with this role (and name), walking the whole tree."""
        found, stack, seen = [], self.roots(), 0
        while stack:
            node = stack.pop()
            seen += 1
            if seen > 5000:
                raise CaseFailure("the page's accessibility tree does not end")
            if node.role == int(role) and (name is None or node.name == name):
                found.append(node)
            stack.extend(node.children())
        return found

    def button(self, name):
        """The enabled button of that name: the page enables its actions once it holds a session."""
        import pyatspi

        def enabled():
            buttons = self.find(pyatspi.ROLE_PUSH_BUTTON, name)
            return [button for button in buttons if button.has_state(pyatspi.STATE_ENABLED)]
        return wait_for(f"an enabled {name!r} button on the page", enabled, 90, interval=0.5)[0]

    def result_area(self):
        import pyatspi
        areas = self.find(pyatspi.ROLE_STATUS_BAR)
        if len(areas) != 1:
            # Retried by the waits: a page being rebuilt has none for a moment.
            raise LookupError(f"the page should have one Result area, found {len(areas)}")
        return areas[0]

    def result_text(self):
        return self.result_area().text()

    def control(self, role, name, timeout=90):
        """The one node of that role and name, once the page shows it."""
        def shown():
            found = self.find(role, name)
            if len(found) > 1:
                raise CaseFailure(f"the page has {len(found)} nodes {name!r} of role {int(role)}")
            return found
        return wait_for(f"{name!r} on the page", shown, timeout, interval=0.5)[0]


def activate(node):
    """What a click does to a link or a button, through the action that WebKit offers for it
    ("jump" for links, "press" for buttons, "click" for the rest)."""
    from gi.repository import GLib
    count = node._property("org.a11y.atspi.Action", "NActions")
    names = [node._call("org.a11y.atspi.Action", "GetName", GLib.Variant("(i)", (index,)))[0]
             for index in range(count)]
    for wanted in ("jump", "press", "click"):
        if wanted in names:
            return node.do_action(wanted)
    raise CaseFailure(f"{node.name!r} offers only the actions {names}")


class ShellTree(Page):
    """The shell's own windows and dialogs, read on the accessibility bus the same way (pyatspi's
    cache does not survive a file chooser being built while it is read)."""

    ROOT = "/org/a11y/atspi/accessible/root"

    def roots(self):
        from gi.repository import GLib
        found = []
        for name in self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]:
            if not name.startswith(":"):
                continue
            try:
                pid = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]
                if pid != self.session.shell.pid:
                    continue
                node = PageNode(self, name, self.ROOT)
                node.children()
            except GLib.Error:
                continue
            found.append(node)
        return found
