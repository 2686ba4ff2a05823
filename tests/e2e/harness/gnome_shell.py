"""GNOME Shell 43 as a headless Wayland compositor, with its own notification server, for the
cases that run "under the shell".

The shell needs a system bus (it opens logind's when /run/systemd/seats exists, and aborts if it
cannot connect at all): an empty stand-in bus of the case's own serves. HOME and the XDG folders
are set before either bus starts, since the session bus hands its environment to what it starts
(dconf-service, GNOME's notification helper, the accessibility bus); set later, settings a case
writes would never reach the shell. `--unsafe-mode` opens org.gnome.Shell.Eval, through which a
case reads the notifications the shell holds and clicks them as a person would; the shell is ended
through Eval too (SIGTERM makes 43.9 die of SIGSEGV).
"""

import json
import os
import subprocess

from . import displays
from .waiting import CaseFailure, NotYet, expect, wait_for

STAND_IN_SYSTEM_BUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand-in-system-bus.conf")
NOTIFICATIONS = "org.freedesktop.Notifications"


_connections = {}


def _bus(address=None):
    from gi.repository import Gio
    address = address or os.environ["DBUS_SESSION_BUS_ADDRESS"]
    connection = _connections.get(address)
    if connection is None or connection.is_closed():
        connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        _connections[address] = connection
    return connection


def bus_call(name, path, interface, method, arguments=None, address=None, timeout=30):
    """A D-Bus call on the session bus (or the bus at `address`); raises NotYet when it fails."""
    from gi.repository import Gio, GLib
    try:
        return _bus(address).call_sync(name, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE,
                                       int(timeout * 1000), None).unpack()
    except GLib.Error as error:
        raise NotYet(f"{interface}.{method} on {name}: {error.message}") from None


def shell_eval(script, address=None, timeout=30):
    """Runs JavaScript in the shell; answers its result (the shell hands it over as JSON). Raises
    NotYet while the shell does not answer (it is starting)."""
    from gi.repository import GLib
    success, result = bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                               GLib.Variant("(s)", (script,)), address, timeout)
    if not success:
        raise CaseFailure(f"the shell refused {script!r}: {result}")
    return json.loads(result) if result else None


def name_has_owner(name, address=None):
    from gi.repository import GLib
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", (name,)), address)[0]


def start(environment, log_path, timeout=90.0, attempts=2, monitors=("1280x800",)):
    """Starts the stand-in system bus, the session bus and the shell with `environment` (HOME and
    XDG folders already in it) and one virtual monitor per "WxH" in `monitors`, left to right, the
    first the primary; answers (processes, environment for the case). A shell that does not come
    up in time (seen once on a machine with a load of 30) is ended and started again."""
    for attempt in range(1, attempts + 1):
        started = []
        try:
            return _start(environment, log_path, timeout, started, monitors)
        except CaseFailure as failure:
            if len(started) == 3:
                stop(started, dict(environment, DBUS_SESSION_BUS_ADDRESS=started_address(started)))
            else:
                for process in started:
                    displays.stop_politely(process)
            if attempt == attempts:
                raise
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(f"--- the shell did not come up ({failure}); starting it again ---\n")


def started_address(started):
    return getattr(started[1], "address", "")


def _start(environment, log_path, timeout, started, monitors):
    environment = dict(environment, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_ID", "GSETTINGS_BACKEND"):
        environment.pop(name, None)
    data = environment["XDG_DATA_HOME"]
    # The applications folder exists before the shell starts, or GIO notices entries written there
    # only after it polls for the folder. Without GDM the shell says "Screen Lock disabled" once
    # per home; this marker says it was said.
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    os.makedirs(os.path.join(data, "gnome-shell"), exist_ok=True)
    open(os.path.join(data, "gnome-shell", "lock-warning-shown"), "a").close()
    system_bus, system_address = displays.start_session_bus(environment, STAND_IN_SYSTEM_BUS)
    started.append(system_bus)
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = system_address
    session_bus, address = displays.start_session_bus(environment)
    session_bus.address = address
    started.append(session_bus)
    environment["DBUS_SESSION_BUS_ADDRESS"] = address
    with open(log_path, "ab") as log:
        screens = [argument for size in monitors for argument in ("--virtual-monitor", size)]
        shell = subprocess.Popen(["gnome-shell", "--headless", "--wayland", "--no-x11", *screens, "--unsafe-mode"],
                                 stdout=log, stderr=subprocess.STDOUT, env=environment)
    started.append(shell)

    def ready():
        if shell.poll() is not None:
            raise CaseFailure(f"gnome-shell ended with status {shell.returncode} at start (see {log_path})")
        if shell_eval("!Main.layoutManager._startingUp", address) is not True:
            return False
        # NameHasOwner first: a call to the notification service before GNOME's helper owns it
        # would make the bus start any other server with a service file for that name.
        if not name_has_owner(NOTIFICATIONS, address):
            return False
        information = bus_call(NOTIFICATIONS, "/org/freedesktop/Notifications", NOTIFICATIONS, "GetServerInformation",
                               address=address)
        return information[0] == "gnome-shell"
    wait_for("GNOME Shell and its notification server", ready, timeout, interval=0.25)
    # The shell starts in the Overview; leave it, as a user's first click would. As root it says
    # "Logged in as a privileged user": clear what it posted itself.
    shell_eval("Main.overview.hide()", address)
    clear_notifications(address)
    environment.update(WAYLAND_DISPLAY="wayland-0", GDK_BACKEND="wayland")
    return started, environment


def stop(started, environment):
    """Ends the shell through Eval, then the buses."""
    system_bus, session_bus, shell = started
    if shell.poll() is None:
        try:
            shell_eval("global.context.terminate()", environment["DBUS_SESSION_BUS_ADDRESS"])
        except (NotYet, CaseFailure):
            pass  # it is ending anyway
        try:
            shell.wait(15)
        except subprocess.TimeoutExpired:
            shell.kill()
            shell.wait()
    displays.stop_politely(session_bus)
    displays.stop_politely(system_bus)


# --- what a case asks the shell ----------------------------------------------------------------------

def notifications():
    """The notifications the shell holds: title, body, source, policy id, enable, banners, actions."""
    return shell_eval("Main.messageTray.getSources().flatMap(s => s.notifications.map(n => ({"
                      "title: n.title, body: n.bannerBodyText, source: s.title, policy: s.policy.id || null,"
                      "enable: s.policy.enable, showBanners: s.policy.showBanners,"
                      "actions: n.actions.map(a => a.label)})))")


def clear_notifications(address=None):
    shell_eval("Main.messageTray.getSources().forEach(s => [...s.notifications].forEach(n => n.destroy())), true",
               address)


def click(title, label=None):
    """A click on the notification's body (its default action), or on its button `label`, as a
    person would; answers whether the shell held such a notification."""
    title = json.dumps(title)
    if label is None:
        action = "n.activate(); return true;"
    else:
        action = f"const a = n.actions.find(a => a.label === {json.dumps(label)}); if (!a) return false; a.callback(); return true;"
    return shell_eval(f"(function(){{ for (const s of Main.messageTray.getSources()) for (const n of s.notifications) "
                      f"if (n.title === {title}) {{ {action} }} return false; }})()")


def settings_path(application_id):
    """Where GNOME keeps an application's notification settings (its desktop id without
    ".desktop", lower-cased, other characters turned into "-")."""
    import re
    return "/org/gnome/desktop/notifications/application/" + re.sub(
        "-+", "-", re.sub("[^a-z0-9-]", "-", application_id.lower())) + "/"


def set_application_setting(application_id, key, value):
    schema = f"org.gnome.desktop.notifications.application:{settings_path(application_id)}"
    done = subprocess.run(["gsettings", "set", schema, key, "true" if value else "false"], capture_output=True,
                          text=True, timeout=30)
    expect(done.returncode == 0, f"gsettings could not set {key}: {done.stderr}")


def wait_until_known(desktop_id, timeout=30):
    """The shell's application list learns of a desktop entry written after it started only some
    seconds later (GIO's folder watch, then the shell's own delay)."""
    wait_for(f"the shell to know {desktop_id}",
             lambda: shell_eval(f"Shell.AppSystem.get_default().lookup_app({json.dumps(desktop_id)}) !== null"),
             timeout, interval=0.5)




def window_rect(window):
    """Where the shell shows the window of that id (or title): x, y, width, height of its
    surface, or None while it shows none."""
    match = "a.meta_window.get_id() === " if isinstance(window, int) else "a.meta_window.get_title() === "
    return shell_eval(f"(function(){{ const a = global.get_window_actors().find(a => {match}{json.dumps(window)});"
                      " if (!a) return null; const r = a.meta_window.get_buffer_rect();"
                      " return [r.x, r.y, r.width, r.height]; })()")


def click_at(x, y):
    """A click of a virtual pointer of the shell's at a place on the screen, as a person's."""
    setup = ("const Clutter = imports.gi.Clutter; if (!global._testPointer) global._testPointer = "
             "Clutter.get_default_backend().get_default_seat().create_virtual_device("
             "Clutter.InputDeviceType.POINTER_DEVICE); const p = global._testPointer; ")
    shell_eval(f"(function(){{ {setup} p.notify_absolute_motion(Clutter.CURRENT_TIME, {float(x)}, {float(y)}); "
               "return true; })()")
    for state in ("PRESSED", "RELEASED"):
        shell_eval(f"(function(){{ {setup} p.notify_button(Clutter.CURRENT_TIME, Clutter.BUTTON_PRIMARY, "
                   f"Clutter.ButtonState.{state}); return true; }})()")
