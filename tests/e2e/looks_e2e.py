#!/usr/bin/python3
"""End-to-end checks of how the window looks on the desktop it runs on: the dark style that the
desktop's color-scheme setting asks for, and window sizes that fit small and scaled screens.

Dark style: the real window on the case's X server, its pixels read from screenshots. The
setting comes from GSettings (GNOME's org.gnome.desktop.interface color-scheme, stored by dconf
on the case's private session bus) or, where one runs, from the settings portal; the portal here
is a stand-in on the same bus (settings_portal.py).

Sizes: each screen is an X server of its own with openbox managing it (its margins stand for a
panel, published as _NET_WORKAREA); the window's size, its minimum and its frame are read with
xwininfo and xprop. On Wayland, a headless weston at scale 2, and weston nested on an X server
with two outputs of different sizes, where the size is read through AT-SPI; and the real GNOME
Shell with two monitors, which says itself where the window is.

    looks_e2e.py --bundle BUILD/Tallowmere.app --artifacts BUILD/artifacts --case NAME
"""

import json
import os
import select
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CaseFailure, NotYet, Session, activate_action, expect, processes_running, wait_for  # noqa: E402
from harness import displays, gnome_shell  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL = "org.freedesktop.portal.Desktop"

# --- dark style ---------------------------------------------------------------------------

# Places in the 1280×850 window at the top left of the case's screen (no window manager there):
# the right end of the menu bar, and empty page below the dashboard's text.
MENU_BAR_PATCH = "8x8+1200+6"
PAGE_PATCH = "16x16+1150+780"


def brightness(picture, patch):
    """The mean grey level (0 black … 1 white) of a patch "WxH+X+Y" of a picture."""
    output = subprocess.run(["convert", picture, "-crop", patch, "-colorspace", "Gray", "-format", "%[fx:mean]",
                             "info:"], check=True, capture_output=True, text=True, timeout=60).stdout
    return float(output)


def wait_for_style(session, dark, when):
    """Screenshots until the menu bar and the page are both dark (or both light)."""
    name = "-".join(["dark" if dark else "light", *"".join(c if c.isalnum() else " " for c in when).split()])
    seen = {}

    def shown():
        picture = session.screenshot(name)
        seen.update(menu=round(brightness(picture, MENU_BAR_PATCH), 3), page=round(brightness(picture, PAGE_PATCH), 3))
        return all(value < 0.3 for value in seen.values()) if dark else all(value > 0.7 for value in seen.values())
    try:
        wait_for(f"the window to turn {'dark' if dark else 'light'} {when}", shown, 30, interval=0.5)
    except CaseFailure as failure:
        raise CaseFailure(f"{failure}; brightness (0 black, 1 white) {seen}") from None


def gsettings(*arguments):
    result = subprocess.run(["gsettings", *arguments], capture_output=True, text=True, timeout=30)
    expect(result.returncode == 0, f"gsettings {' '.join(arguments)} failed: {result.stderr!r}")
    return result.stdout.strip()


def bus_name_known(name):
    """Whether the session bus has an owner for `name` or can start one."""
    def ask(method):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method", f"org.freedesktop.DBus.{method}", *(
                                   [name] if method == "NameHasOwner" else [])],
                              capture_output=True, text=True, timeout=30).stdout
    return "true" in ask("NameHasOwner") or f"'{name}'" in ask("ListActivatableNames")


def case_dark_style_setting(session):
    """No portal runs: the window follows GNOME's color-scheme setting through GSettings, at start
    and as it changes while the window is open; the page gets the dark preference too."""
    expect(not bus_name_known(PORTAL), "no settings portal may run or be startable on the case's bus")
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", "prefer-dark")
    session.launch()
    session.wait_for_dashboard_page()
    wait_for_style(session, True, "at start")
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", "default")
    wait_for_style(session, False, "after the setting went back")
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", "prefer-dark")
    wait_for_style(session, True, "after the setting changed")


class StandInPortal:
    """settings_portal.py on the case's bus, its color-scheme changed through its input."""

    def __init__(self, session, scheme):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "settings_portal.py"), str(scheme)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        session.helpers.append(self.process)
        self.expect_line("ready")

    def expect_line(self, wanted):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if ready:
                line = self.process.stdout.readline().strip()
                expect(line == wanted, f"the stand-in portal said {line!r}, not {wanted!r}")
                return
        raise CaseFailure(f"the stand-in portal did not say {wanted!r} within 30 s")

    def change(self, scheme):
        self.process.stdin.write(f"color-scheme {scheme}\n")
        self.process.stdin.flush()
        self.expect_line(f"changed {scheme}")


def case_dark_style_portal(session):
    """A settings portal runs: the window follows its color-scheme, not GSettings (which says the
    opposite throughout), at start and as the portal signals changes."""
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", "prefer-light")
    portal = StandInPortal(session, 1)  # prefer dark
    session.launch()
    session.wait_for_dashboard_page()
    wait_for_style(session, True, "at start")
    portal.change(2)  # prefer light
    wait_for_style(session, False, "after the portal's change")
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", "prefer-dark")
    portal.change(1)
    wait_for_style(session, True, "after the portal's second change")
    gsettings("set", "org.gnome.desktop.interface", "color-scheme", "prefer-light")
    portal.change(0)  # no preference: the default, light
    wait_for_style(session, False, "with no preference")


# --- sizes --------------------------------------------------------------------------------

# (what, screen width, height, GDK_SCALE, top margin in device pixels, remembered frame or None,
#  window size and minimum size expected in device pixels)
SCREENS = (
    ("1366x768 under a top panel", 1366, 768, 1, 32, None, (1280, 688), (760, 600)),
    ("1024x700, a larger size remembered", 1024, 700, 1, 0, "2400 1600", (1008, 652), (760, 600)),
    ("1440x900 at 200 %", 1440, 900, 2, 0, None, (1408, 804), (1408, 804)),
    ("2560x1440 at 200 % under a top panel", 2560, 1440, 2, 64, None, (2528, 1280), (1520, 1200)),
)

OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>{top}</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
"""


def x_tool(display, *command):
    return subprocess.run([command[0], "-display", display, *command[1:]], capture_output=True, text=True,
                          timeout=30).stdout


def start_openbox(session, display, top, folder):
    config = os.path.join(folder, f"openbox-{display.lstrip(':')}.xml")
    with open(config, "w", encoding="utf-8") as file:
        file.write(OPENBOX_CONFIG.format(top=top))
    manager = subprocess.Popen(["openbox", "--sm-disable", "--config-file", config], env=dict(os.environ, DISPLAY=display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.helpers.append(manager)
    wait_for("openbox", lambda: "window id" in x_tool(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 30)
    return manager


def numbers(text):
    return [int(word) for word in text.replace(",", " ").split() if word.isdigit()]


def shell_window(display):
    """The mapped main window's (width, height, x, y, frame extents left, right, top, bottom)."""
    # By the visible window's id: the toolkit's hidden leader window carries the name too.
    shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tallowmere$"], capture_output=True,
                           text=True, timeout=30, env={**os.environ, "DISPLAY": display}).stdout.split()
    if not shown:
        raise NotYet("no mapped window named Tallowmere")
    info = x_tool(display, "xwininfo", "-id", shown[0])
    if "IsViewable" not in info:
        raise NotYet("no mapped window named Tallowmere")
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    window = info.split("Window id:", 1)[1].split()[0]
    extents = numbers(x_tool(display, "xprop", "-id", window, "_NET_FRAME_EXTENTS").split("=", 1)[-1])
    if len(extents) != 4:
        raise NotYet("the window manager has not framed the window yet")
    geometry = [int(fields[key]) for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y")]
    hints = x_tool(display, "xprop", "-id", window, "WM_NORMAL_HINTS")
    minimum = next((numbers(line)[:2] for line in hints.splitlines() if "minimum size" in line), None)
    return geometry, extents, minimum


def case_small_screens(session):
    """On small and scaled screens the first and the remembered size fit the work area with the
    window's frame, the minimum shrinks only where it cannot fit, and what is remembered is the
    size that fitted."""
    store_folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "tallowmere", "defaults")
    store = os.path.join(store_folder, "app.tallowmere.desktop.json")
    folder = tempfile.mkdtemp(prefix="screens-", dir=session.root)
    for what, width, height, scale, top, remembered, size, minimum in SCREENS:
        server, display = displays.start_x(width, height, environment=dict(os.environ))
        try:
            start_openbox(session, display, top, folder)
            # Openbox announces itself before it publishes the work area.
            workarea = [0, top, width, height - top]
            wait_for(f"openbox's work area {workarea}",
                     lambda: numbers(x_tool(display, "xprop", "-root", "_NET_WORKAREA").split("=", 1)[-1])[:4]
                     == workarea, 30)
            if os.path.exists(store):
                os.remove(store)
            if remembered is not None:
                os.makedirs(store_folder, mode=0o700, exist_ok=True)
                with open(store, "w", encoding="utf-8") as file:
                    json.dump({"window-frame TallowmereMainWindow": remembered}, file)
                os.chmod(store, 0o600)
            session.launch(environment_extra={"DISPLAY": display, "GDK_SCALE": str(scale)})
            geometry, extents, hinted = wait_for(f"the window on {what}", lambda: shell_window(display), 60)
            shown_width, shown_height, x, y = geometry
            left, right, frame_top, bottom = extents
            # The picture, for a person to look at, once the window has drawn its content.
            os.makedirs(session.artifacts, exist_ok=True)
            picture = os.path.join(session.artifacts, f"small_screens-{width}x{height}-{scale}.png")

            def drawn():
                subprocess.run(["import", "-display", display, "-window", "root", picture], check=True, timeout=60)
                return harness.image_spread(picture, f"{geometry[0]}x{geometry[1]}+{geometry[2]}+{geometry[3]}") > 0.01
            wait_for(f"the window on {what} to be drawn", drawn, 30, interval=0.5)
            expect((shown_width, shown_height) == size,
                   f"{what}: the window is {shown_width}×{shown_height}, not {size[0]}×{size[1]}")
            expect(hinted == list(minimum), f"{what}: the minimum size is {hinted}, not {minimum}")
            frame = (x - left, y - frame_top, x + shown_width + right, y + shown_height + bottom)
            expect(frame[0] >= 0 and frame[1] >= top and frame[2] <= width and frame[3] <= height,
                   f"{what}: the framed window spans {frame}, outside the work area {workarea}")
            activate_action("quit")
            expect(session.wait_for_exit(30) == 0, f"{what}: Quit should end the shell normally")
            wait_for("the dashboard to stop", lambda: not processes_running(session.dashboard_executable), 30)
            with open(store, encoding="utf-8") as file:
                kept = json.load(file).get("window-frame TallowmereMainWindow")
            expect(kept == f"{size[0] // scale} {size[1] // scale}", f"{what}: the remembered size is {kept!r}")
        finally:
            for helper in list(session.helpers):
                if helper.args[0] == "openbox":
                    displays.stop_politely(helper)
                    session.helpers.remove(helper)
            displays.stop_x(server, display)


def case_wayland_at_200_percent(session):
    """A headless weston at scale 2 on 1440×900 (720×450 logical): the window, its title bar
    drawn by the toolkit inside its size, fits the output; its size is read through AT-SPI, as
    a Wayland compositor tells its clients nothing about other windows."""
    # weston sizes its output in logical pixels: 720×450 at scale 2 is a 1440×900 screen.
    server, socket = displays.start_weston(os.environ["XDG_RUNTIME_DIR"], os.path.join(session.root, "weston-scaled.log"),
                                           720, 450, environment=dict(os.environ), scale=2, socket="wayland-scaled")
    session.helpers.append(server)
    session.launch(environment_extra={"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland"})

    def main_window():
        frames = [window for window in session.windows() if window.role_name == "frame"]
        return frames[0].extents() if frames else None
    extents = wait_for("the main window", main_window, 60)
    expect(tuple(extents[2:]) == (704, 402),
           f"the window should be 704×402 logical pixels (the output less the frame allowance), not {extents}")
    os.makedirs(session.artifacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="screenshooter-", dir=session.root)
    shot = subprocess.run(["weston-screenshooter"], cwd=folder, capture_output=True, timeout=60,
                          env=dict(os.environ, WAYLAND_DISPLAY=socket))
    for name in os.listdir(folder) if shot.returncode == 0 else ():
        os.replace(os.path.join(folder, name), os.path.join(session.artifacts, "wayland_at_200_percent.png"))
    activate_action("quit")
    expect(session.wait_for_exit(30) == 0, "Quit should end the shell normally")


# Two outputs side by side, the larger first: the window opens where the pointer is, and the
# toolkit learns which output that is only once the window is shown.
OUTPUTS = ((1600, 1000), (1024, 700))
SECOND_MONITOR_LAUNCHES = (
    # what, the output under the pointer, the remembered size, the window's size
    ("the first size on the smaller, second output", 1, None, (1008, 652)),
    ("a remembered size on the larger, first output", 0, "1500 950", (1500, 950)),
    ("the same remembered size on the smaller output", 1, "1500 950", (1008, 652)),
)


def output_windows(display):
    """The X windows that show weston's outputs, by output number: {n: window id}."""
    found = {}
    for line in x_tool(display, "xwininfo", "-root", "-children").splitlines():
        if '"Weston Compositor - screen' in line:
            found[int(line.split('"Weston Compositor - screen', 1)[1].split('"', 1)[0])] = line.split()[0]
    if len(found) < len(OUTPUTS):
        raise NotYet(f"weston shows {len(found)} of its outputs")
    return found


def case_wayland_second_monitor(session):
    """weston with two outputs of different sizes, the smaller second: on whichever output the
    compositor puts the window, its first and its remembered size fit that output, not the first
    one. The window's size is read through AT-SPI; which output shows it, from the pixels of
    each output's X window."""
    width = sum(size[0] for size in OUTPUTS)
    height = max(size[1] for size in OUTPUTS)
    server, display = displays.start_x(width, height, environment=dict(os.environ))
    try:
        compositor, socket = displays.start_weston_on_x(os.environ["XDG_RUNTIME_DIR"],
                                                        os.path.join(session.root, "weston-outputs.log"), display,
                                                        OUTPUTS, environment=dict(os.environ))
        session.helpers.append(compositor)
        windows = wait_for("weston's outputs on the X server", lambda: output_windows(display), 30)
        # Side by side on the X server as in weston's layout, so that the pointer and a screenshot
        # find each output where it is.
        lefts = [sum(size[0] for size in OUTPUTS[:index]) for index in range(len(OUTPUTS))]
        for index, window in windows.items():
            subprocess.run(["xdotool", "windowmove", window, str(lefts[index]), "0"], check=True, timeout=30,
                           env=dict(os.environ, DISPLAY=display))
        wait_for("the outputs side by side",
                 lambda: all(f"+{lefts[index]}+0" in x_tool(display, "xwininfo", "-id", window)
                             for index, window in windows.items()), 30)
        store_folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "tallowmere", "defaults")
        store = os.path.join(store_folder, "app.tallowmere.desktop.json")
        os.makedirs(session.artifacts, exist_ok=True)
        for launch, (what, output, remembered, size) in enumerate(SECOND_MONITOR_LAUNCHES):
            if os.path.exists(store):
                os.remove(store)
            if remembered is not None:
                os.makedirs(store_folder, mode=0o700, exist_ok=True)
                with open(store, "w", encoding="utf-8") as file:
                    json.dump({"window-frame TallowmereMainWindow": remembered}, file)
                os.chmod(store, 0o600)
            # weston's desktop shell opens a window on the output under its pointer.
            centres = [(lefts[index] + w // 2, h // 2) for index, (w, h) in enumerate(OUTPUTS)]
            subprocess.run(["xdotool", "mousemove", str(centres[output][0]), str(centres[output][1])], check=True,
                           timeout=30, env=dict(os.environ, DISPLAY=display))
            session.launch(environment_extra={"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland"})
            seen = {}

            def settled():
                frames = [window for window in session.windows() if window.role_name == "frame"]
                seen["size"] = tuple(frames[0].extents()[2:]) if frames else None
                return seen["size"] == size
            try:
                wait_for(f"{what}: the window at {size[0]}×{size[1]}", settled, 60)
            except CaseFailure as failure:
                raise CaseFailure(f"{failure}; it is {seen.get('size')}") from None
            picture = os.path.join(session.artifacts, f"wayland_second_monitor-{launch + 1}.png")

            def shown_on():
                subprocess.run(["import", "-display", display, "-window", "root", picture], check=True, timeout=60)
                # The middle of each output: the window's light page, or weston's dark background.
                lit = [brightness(picture, f"64x64+{x - 32}+{y - 32}") > 0.5 for x, y in centres]
                return [index for index, on in enumerate(lit) if on] == [output]
            wait_for(f"{what}: the window on output {output} alone", shown_on, 30, interval=0.5)
            activate_action("quit")
            expect(session.wait_for_exit(30) == 0, f"{what}: Quit should end the shell normally")
            wait_for("the dashboard to stop", lambda: not processes_running(session.dashboard_executable), 30)
            with open(store, encoding="utf-8") as file:
                kept = json.load(file).get("window-frame TallowmereMainWindow")
            expect(kept == f"{size[0]} {size[1]}", f"{what}: the remembered size is {kept!r}")
    finally:
        for helper in list(session.helpers):
            if helper.args[0] == "weston":
                displays.stop_politely(helper)
                session.helpers.remove(helper)
        displays.stop_x(server, display)


SHELL_MONITORS = ("1600x1000", "1024x700")
SHELL_LAUNCHES = (
    # what, the monitor under the pointer, the remembered size, the size wanted
    ("the first size on the smaller, second monitor", 1, None, (1280, 850)),
    ("a remembered size on the larger, primary monitor", 0, "1500 950", (1500, 950)),
    ("the same remembered size on the smaller monitor", 1, "1500 950", (1500, 950)),
)


def gnome_shell_window(address):
    """The main window as GNOME Shell has it: [monitor, x, y, width, height, maximized], or None."""
    return gnome_shell.shell_eval(
        "global.get_window_actors().map(a => a.meta_window)"
        ".filter(w => w.get_wm_class() === 'app.tallowmere.desktop' && w.get_title() === 'Tallowmere')"
        ".map(w => { const r = w.get_frame_rect();"
        " return [w.get_monitor(), r.x, r.y, r.width, r.height, w.get_maximized() === 3]; })[0] || null",
        address)


def case_gnome_shell_second_monitor(session):
    """The real GNOME Shell, headless, with two monitors of different sizes, the smaller second:
    the window opens on the monitor under the pointer, at its first or remembered size fitted to
    that monitor's work area with room for the frame (or maximized to that work area, as the
    shell does with a window that covers most of it), and lies inside that work area. The shell
    says where the window is and how big."""
    started, environment = gnome_shell.start(dict(os.environ), os.path.join(session.root, "gnome-shell-monitors.log"),
                                             monitors=SHELL_MONITORS)
    address = environment["DBUS_SESSION_BUS_ADDRESS"]
    try:
        areas = gnome_shell.shell_eval(
            "(() => { const space = global.workspace_manager.get_active_workspace();"
            f" return [...Array({len(SHELL_MONITORS)}).keys()].map(i => {{"
            " const r = space.get_work_area_for_monitor(i); return [r.x, r.y, r.width, r.height]; }); })()", address)
        store_folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "tallowmere", "defaults")
        store = os.path.join(store_folder, "app.tallowmere.desktop.json")
        application = {name: environment[name] for name in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
                                                             "WAYLAND_DISPLAY", "GDK_BACKEND", "XDG_SESSION_TYPE",
                                                             "XDG_CURRENT_DESKTOP")}
        for what, monitor, remembered, wanted in SHELL_LAUNCHES:
            left, top, width, height = areas[monitor]
            size = (min(wanted[0], width - 16), min(wanted[1], height - 48))
            if os.path.exists(store):
                os.remove(store)
            if remembered is not None:
                os.makedirs(store_folder, mode=0o700, exist_ok=True)
                with open(store, "w", encoding="utf-8") as file:
                    json.dump({"window-frame TallowmereMainWindow": remembered}, file)
                os.chmod(store, 0o600)
            # The shell opens a window on the monitor under its pointer.
            centre = (left + width // 2, top + height // 2)
            gnome_shell.shell_eval(
                "(() => { const Clutter = imports.gi.Clutter; if (!global._e2ePointer) global._e2ePointer ="
                " Clutter.get_default_backend().get_default_seat().create_virtual_device("
                "Clutter.InputDeviceType.POINTER_DEVICE); global._e2ePointer.notify_absolute_motion("
                f"global.get_current_time() * 1000, {centre[0]}, {centre[1]}); return true; }})()", address)
            wait_for(f"the pointer on monitor {monitor}",
                     lambda: gnome_shell.shell_eval("global.display.get_current_monitor()", address) == monitor, 30)
            session.launch(environment_extra=application)
            seen = {}

            def settled():
                seen["window"] = gnome_shell_window(address)
                if seen["window"] is None or seen["window"][0] != monitor:
                    return False
                maximized = seen["window"][5]
                return tuple(seen["window"][1:5]) == tuple(areas[monitor]) if maximized else \
                    tuple(seen["window"][3:5]) == size
            try:
                wait_for(f"{what}: the window at {size[0]}×{size[1]} (or maximized) on monitor {monitor}", settled, 60)
            except CaseFailure as failure:
                raise CaseFailure(f"{failure}; it is [monitor, x, y, width, height, maximized] "
                                  f"{seen.get('window')}") from None
            _, x, y, shown_width, shown_height, maximized = seen["window"]
            expect(x >= left and y >= top and x + shown_width <= left + width and y + shown_height <= top + height,
                   f"{what}: the window {seen['window']} lies outside the work area {areas[monitor]}")
            quit = subprocess.run(["gdbus", "call", "--address", address, "--dest", "app.tallowmere.desktop",
                                   "--object-path", "/app/tallowmere/desktop", "--method", "org.gtk.Actions.Activate",
                                   "quit", "[]", "{}"], capture_output=True, text=True, timeout=30)
            expect(quit.returncode == 0, f"{what}: Quit over D-Bus failed: {quit.stderr!r}")
            expect(session.wait_for_exit(30) == 0, f"{what}: Quit should end the shell normally")
            wait_for("the dashboard to stop", lambda: not processes_running(session.dashboard_executable), 30)
            with open(store, encoding="utf-8") as file:
                kept = json.load(file).get("window-frame TallowmereMainWindow")
            # Maximized, it keeps the size it had (its fitted one) for when it is restored.
            expect(kept == f"{size[0]} {size[1]}" + (" maximized" if maximized else ""),
                   f"{what}: the remembered size is {kept!r}")
    finally:
        gnome_shell.stop(started, environment)


CASES = {
    "wayland_at_200_percent": case_wayland_at_200_percent,
    "wayland_second_monitor": case_wayland_second_monitor,
    "gnome_shell_second_monitor": case_gnome_shell_second_monitor,
    "dark_style_setting": case_dark_style_setting,
    "dark_style_portal": case_dark_style_portal,
    "small_screens": case_small_screens,
}


def make_session(options, root):
    return Session(root, options.bundle, options.artifacts, options.case)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, CASES, make_session, tools=("openbox", "gsettings", "weston", "xdotool", "gnome-shell")))
