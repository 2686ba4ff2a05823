#!/usr/bin/python3
"""End-to-end checks of the windowed shell, run as a user would run it.

Each case copies the built bundle into a fresh home's "Applications" folder, starts an X
server of its own (Xvfb) and a private D-Bus session with the accessibility bus, launches the
shell with "--data" pointing at a fresh folder, and then watches what a person would see: the
window's status line and Retry button through AT-SPI, the page that the real dashboard
executable served (its page log), and the processes. Waits poll with deadlines; nothing here
sleeps for a fixed time and then asserts.

    window_e2e.py --bundle BUILD/Tallowmere.app --artifacts BUILD/artifacts --case NAME
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (CaseFailure, NotYet, Session, choose_menu_item, clipboard, descendants, expect,  # noqa: E402,F401
                     gio_open, in_tree_order, install_desktop_entry, open_menu_items, process_environment,
                     processes_running, send_delete_window, set_clipboard, wait_for, window_size, window_state,
                     windows_named, x_property)
from harness.menus import menu_bar  # noqa: E402
from harness.vocabulary import STATE_EXPANDED, STATE_VISIBLE  # noqa: E402
from spoken_names import expect_speakable  # noqa: E402

OPENING = "Opening Tallowmere\u2026"
RECONNECTING = "Reconnecting to Tallowmere\u2026"
GAVE_UP_ANOTHER_COPY = ("The local dashboard isn\u2019t responding. Retry to reconnect. If another copy of "
                        "Tallowmere is open, quit it first. Your settings and history are preserved.")
CONFLICT = ("Another Tallowmere version owns the dashboard. Quit its window, then retry. "
            "Your monitoring and data are preserved.")
MISSING = "Tallowmere\u2019s dashboard is missing. Repair or reinstall the application."
UPDATE_RECOVERY = "Update recovery needs attention. Retry to reconnect after resolving the reported issue."
RELOAD = ("The dashboard window needs to reload. Retry to reopen it; background monitoring is "
          "independent of this window.")

# --- cases --------------------------------------------------------------------------------


def case_dashboard_shown(session):
    """The verified dashboard is shown with the one-shot launch token; quitting stops it."""
    session.launch()
    loads = session.wait_for_dashboard_page()
    first = loads[0]
    expect(first.get("fragment") == "launch=<token:64>",
           f"the first page load's fragment should carry a 64-character token: {first}")
    expect(first.get("tokenAccepted") is True, f"the dashboard should accept the launch token: {first}")
    expect(not any(button.name == "Retry" for button in session.widgets("push button")),
           "the recovery view should be gone once the dashboard is shown")
    session.screenshot_when_drawn("dashboard")

    dashboards = processes_running(session.dashboard_executable)
    expect(dashboards, "a dashboard process should run while the window shows it")
    expect(os.path.exists(session.endpoint_file), "the running dashboard should have its endpoint file")

    session.quit_application()
    status = session.wait_for_exit(30)
    expect(status == 0, f"the shell should end with status 0 after Quit, not {status}")
    wait_for("the dashboard to stop after Quit", lambda: not processes_running(session.dashboard_executable), 30)
    wait_for("the endpoint file to go with the dashboard", lambda: not os.path.exists(session.endpoint_file), 10)


def case_wrong_instance(session):
    """A dashboard that keeps naming another instance: given up after 50 attempts."""
    session.launch({"HEALTH_WRONG_INSTANCE": "1"})
    session.wait_for_status(GAVE_UP_ANOTHER_COPY, 150)
    expect(not session.page_loads(), "no page may be loaded from an unverified dashboard")
    session.screenshot_when_drawn("recovery-gave-up")


def case_another_build(session):
    """A dashboard of another build: the version conflict, and no page."""
    session.launch({"HEALTH_BUILD": "41"})
    session.wait_for_status(CONFLICT, 90)
    expect(not session.page_loads(), "no page may be loaded from a dashboard of another build")
    session.screenshot_when_drawn("recovery-conflict")


def missing_text(session):
    """The purpose-written text, with where the executable should be."""
    return f"{MISSING} It should be at \u201c{session.dashboard_executable}\u201d."


def case_missing_dashboard(session):
    """Run from a folder that is not an application bundle (so no update recovery runs first)
    whose dashboard executable is missing: the missing text, with where it should be."""
    os.remove(session.dashboard_executable)
    session.launch()
    session.wait_for_status(missing_text(session), 90)
    session.screenshot_when_drawn("recovery-missing")


def case_missing_dashboard_in_bundle(session):
    """In an application bundle the missing executable is found before the update recovery
    would need it: the missing text and no update alert, no connection attempt."""
    os.remove(session.dashboard_executable)
    session.launch()
    session.wait_for_status(missing_text(session), 90)
    session.screenshot_when_drawn("recovery-missing-in-bundle")
    expect(not [dialog for dialog in session.widgets("alert") + session.widgets("dialog")
                if "Update needs attention" in session.texts_in(dialog)], "no update alert may be shown")
    expect(not os.path.exists(os.path.join(session.data, "dashboard-endpoint.json")),
           "no dashboard may have been started")


def case_web_process_ended(session):
    """The page's web process dies: the reload text replaces the page."""
    session.launch()
    session.wait_for_dashboard_page()
    session.kill_web_processes()
    session.wait_for_status(RELOAD, 30)
    expect(session.widgets("push button"), "the recovery view should offer Retry")
    session.screenshot_when_drawn("recovery-reload")


def case_retry_restarts_dashboard(session):
    """Retry after the dashboard has died starts it again and shows the page again."""
    session.launch()
    session.wait_for_dashboard_page()
    first = processes_running(session.dashboard_executable)
    expect(len(first) == 1, f"one dashboard process should run, found {first}")
    # Killed, not stopped: a dashboard that ends normally while its page is shown ends the
    # application instead.
    os.kill(first[0], signal.SIGKILL)
    wait_for("the dashboard to end", lambda: not processes_running(session.dashboard_executable), 30)

    # The page stays until something fails; ending its web process brings the recovery view.
    session.kill_web_processes()
    session.wait_for_status(RELOAD, 30)
    expect(not processes_running(session.dashboard_executable), "nothing may restart the dashboard before Retry")
    session.press_button("Retry")

    again = wait_for("a new dashboard process", lambda: processes_running(session.dashboard_executable), 60)
    expect(first[0] not in again, "Retry should start a new dashboard process")
    loads = session.wait_for_dashboard_page(count=2)
    expect(loads[-1].get("fragment") == "launch=<token:64>" and loads[-1].get("tokenAccepted") is True,
           f"the page after Retry should carry the new dashboard's token: {loads[-1]}")


def case_dashboard_ended_normally(session):
    """A dashboard that ends normally while its page is shown ends the application."""
    session.launch()
    session.wait_for_dashboard_page()
    for pid in processes_running(session.dashboard_executable):
        os.kill(pid, signal.SIGTERM)
    status = session.wait_for_exit(30)
    expect(status == 0, f"the shell should end normally, not with {status}")


def case_bundle_removed(session):
    """The bundle's Info.plist goes away: the application ends about 20 seconds later."""
    session.launch()
    session.wait_for_dashboard_page()
    os.remove(os.path.join(session.bundle, "Contents", "Info.plist"))
    removed_at = time.monotonic()
    status = session.wait_for_exit(60)
    waited = time.monotonic() - removed_at
    # The rule is 20 seconds of continuous absence, noticed by a 2-second watch.
    expect(waited >= 18.0, f"the shell ended {waited:.1f} s after the removal, before the 20-second rule allows")
    expect(status == 0, f"the shell should end normally, not with {status}")
    wait_for("the dashboard to stop with the shell", lambda: not processes_running(session.dashboard_executable), 30)


def case_second_launch(session):
    """A second launch finds the first one running: it hands over and ends, and the first one
    keeps its one window and its one dashboard."""
    session.launch()
    session.wait_for_dashboard_page()
    dashboards = processes_running(session.dashboard_executable)
    second = subprocess.run([session.executable, "--data", session.data], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=60)
    expect(second.returncode == 0, f"the second launch should end with 0: {second.stdout[-2000:]!r}")
    expect(session.shell.poll() is None, "the first launch should keep running")
    expect(processes_running(session.dashboard_executable) == dashboards, "no second dashboard may start")
    expect(len(session.widgets("frame")) == 1, "the first launch should still have exactly one window")


def case_window_size_remembered(session):
    """The window opens at its remembered size, never below its minimum, and a Quit keeps it."""
    defaults = os.path.join(os.environ["XDG_CONFIG_HOME"], "tallowmere", "defaults")
    os.makedirs(defaults, mode=0o700, exist_ok=True)
    store = os.path.join(defaults, "app.tallowmere.desktop.json")
    for remembered, expected in (("900 700", (900, 700)), ("500 400", (760, 600))):
        with open(store, "w", encoding="utf-8") as file:
            json.dump({"window-frame TallowmereMainWindow": remembered}, file)
        os.chmod(store, 0o600)
        session.launch()
        size = wait_for("the window", lambda: window_size() if session.widgets("frame") else None, 60)
        expect(size == expected, f"remembered {remembered!r}: the window is {size}, not {expected}")
        session.quit_application()
        expect(session.wait_for_exit(30) == 0, "Quit should end the shell normally")
        wait_for("the dashboard to stop", lambda: not processes_running(session.dashboard_executable), 30)
        with open(store, encoding="utf-8") as file:
            kept = json.load(file).get("window-frame TallowmereMainWindow")
        expect(kept == f"{expected[0]} {expected[1]}", f"after Quit the remembered size is {kept!r}")


class RecordingProxy:
    """A loopback listener standing in for a workplace proxy: it records every connection and
    answers each with 502, so a client that goes through it cannot succeed either."""

    def __init__(self):
        import socket
        import threading
        self.connections = []
        self._server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._server.bind(("127.0.0.1", 0))
        self._server.listen(16)
        self.url = f"http://127.0.0.1:{self._server.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._server.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(2)
                try:
                    self.connections.append(connection.recv(4096).split(b"\r\n", 1)[0].decode("latin-1"))
                    connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    self.connections.append("")

    def close(self):
        self._server.close()


def case_proxy_configured(session):
    """With a proxy in the environment (as at many workplaces), the health check and the page
    still go straight to the loopback dashboard, at the first attempt."""
    proxy = RecordingProxy()
    try:
        variables = {name: proxy.url for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                   "all_proxy", "ALL_PROXY")}
        variables.update({"no_proxy": "", "NO_PROXY": ""})
        session.launch(environment_extra=variables)
        loads = session.wait_for_dashboard_page()
        expect(loads[0].get("tokenAccepted") is True, f"the page should have been opened with the token: {loads[0]}")
        expect(not proxy.connections, f"nothing may go through the proxy, but it saw {proxy.connections}")
    finally:
        proxy.close()


# The menu bar as a person reads it: each menu's items in order, each with the key chord the
# menu shows beside it ("-" is a separator line).
MENU_BAR = [
    ("Tallowmere", [("About Tallowmere", None), ("Check for Updates\u2026", None), ("Background Access\u2026", None),
                    ("Uninstall Tallowmere\u2026", None), "-", ("Hide Tallowmere", "Ctrl+H"),
                    ("Quit Tallowmere", "Ctrl+Q")]),
    ("Edit", [("Undo", "Ctrl+Z"), ("Cut", "Ctrl+X"), ("Copy", "Ctrl+C"), ("Paste", "Ctrl+V"),
              ("Select All", "Ctrl+A")]),
    ("View", [("Zoom In", "Ctrl++"), ("Zoom Out", "Ctrl+-"), ("Actual Size", "Ctrl+0")]),
]



def case_menu_bar(session):
    """The menu bar's menus and items, in order, with their key chords, read through AT-SPI
    while each menu is open (the zoom case uses the View menu)."""
    session.launch()
    session.wait_for_dashboard_page()
    bar = menu_bar(session)
    titles = [title.name for title in bar.children()]
    expect(titles == [title for title, _ in MENU_BAR], f"the menu bar's menus are {titles}")

    session.press_keys("F10")  # opens the first menu, as on any GTK window
    for position, (title, expected) in enumerate(MENU_BAR):
        if position > 0:
            session.press_keys("Right")

        def shown():
            return open_menu_items(bar[position].refreshed())
        seen = []

        def complete():
            seen[:] = shown()
            return seen == expected
        try:
            wait_for(f"the {title} menu", complete, 30)
        except CaseFailure:
            raise CaseFailure(f"the {title} menu shows {seen}, not {expected}") from None
    session.press_keys("Escape")
    session.screenshot("menu-bar")


def case_accessible_names(session):
    """The window's controls and the application as a screen reader reads them: each named once
    in plain words (the page view, the menu bar, the menus and their items, the application's
    description),
    and Alt with a menu's underlined letter opens that menu, where the item's letter chooses it."""
    session.launch()
    session.wait_for_dashboard_page()

    def named_view():
        application = session.application()
        return application if application is not None and application.find(name="Dashboard") else None
    application = wait_for("the page view to be named", named_view, 60)
    # GTK 4.8 gives the application's node the program's name as its name, and the
    # application's name as its description: both read "Tallowmere", not the application's id.
    expect(application.name == "Tallowmere", f"the application is announced as {application.name!r}")
    described = session.accessibility.request("property", name=application.bus, path=application.path,
                                              interface="org.a11y.atspi.Accessible", key="Description")
    expect(described == "Tallowmere", f"the application is described as {described!r}")
    frames = [frame.name for frame in application.find("frame")]
    expect(frames == ["Tallowmere"], f"the window is announced as {frames}")
    bar = menu_bar(session)
    expect(bar.name == "Main menu", f"the menu bar is announced as {bar.name!r}")
    titles = [title.name for title in bar.children()]
    expect(titles == [title for title, _ in MENU_BAR], f"the menus are announced as {titles}")
    expect_speakable(application, "the window")

    # Alt and the title's letter open each menu; its items read as the menu shows them.
    for position, (title, expected) in enumerate(MENU_BAR):
        session.press_keys(f"alt+{title[0].lower()}")
        menu = bar.children()[position]
        seen = []

        def opened():
            seen[:] = open_menu_items(menu.refreshed())
            return menu.has_state(STATE_EXPANDED) and seen == expected
        try:
            wait_for(f"Alt+{title[0]} to open the {title} menu", opened, 30)
        except CaseFailure:
            raise CaseFailure(f"after Alt+{title[0]} the {title} menu shows {seen}, not {expected}") from None
        expect_speakable(menu.refreshed(), f"the open {title} menu")
        session.press_keys("Escape")
        wait_for(f"the {title} menu to close", lambda: not menu.has_state(STATE_EXPANDED), 30)

    # In the open View menu, "O" is Zoom Out's letter ("Z" is Zoom In's).
    reported = len(session.page_zooms())
    session.press_keys("alt+v")
    wait_for("the View menu to open", lambda: bar.children()[2].has_state(STATE_EXPANDED), 30)
    session.press_keys("o")
    session.wait_for_zoom(0.9, reported, "Alt+V, O")
    session.screenshot("accessible-names")


def expect_ended_and_dashboard_stopped(session, how):
    status = session.wait_for_exit(30)
    expect(status == 0, f"the shell should end with status 0 after {how}, not {status}")
    wait_for(f"the dashboard to stop after {how}", lambda: not processes_running(session.dashboard_executable), 30)


def case_quit_key(session):
    """<Primary>q in the window ends the application, and the dashboard with it."""
    session.launch()
    session.wait_for_dashboard_page()
    expect(processes_running(session.dashboard_executable), "a dashboard should run while the page shows")
    session.press_keys("ctrl+q")
    expect_ended_and_dashboard_stopped(session, "Ctrl+Q")


def case_close_window(session):
    """Closing the window (the window manager's close request) ends the application."""
    session.launch()
    session.wait_for_dashboard_page()
    session.close_window()
    expect_ended_and_dashboard_stopped(session, "closing the window")


def case_interrupt(session):
    """SIGINT (Ctrl+C in the terminal that started it) ends it as Quit would."""
    session.launch()
    session.wait_for_dashboard_page()
    session.shell.send_signal(signal.SIGINT)
    expect_ended_and_dashboard_stopped(session, "SIGINT")


def case_second_launch_target(session):
    """A later launch with "--target" opens it in the first window; one that names another
    data folder is refused with a message and changes nothing."""
    session.launch()
    session.wait_for_dashboard_page()
    dashboards = processes_running(session.dashboard_executable)

    second = session.launch_again("--target", "notifications")
    expect(second.returncode == 0, f"the later launch should end with 0: {second.stderr!r}")
    at = session.wait_for_fragment("notifications")

    other = os.path.join(session.root, "other-data")
    refused = session.launch_again("--data", other, "--target", "decoys")
    expect(refused.returncode == 1, f"a launch for another data folder should end with 1, not {refused.returncode}")
    expect("already running with the data folder" in refused.stderr and other in refused.stderr,
           f"the refusal should say why: {refused.stderr!r}")
    expect(not os.path.exists(other), "nothing may be made in the refused data folder")

    # The same data folder is the same dashboard: its target opens, and nothing came between.
    incident = "incident/" + "0123456789abcdef" + "01234567"
    same = session.launch_again("--data", session.data, "--target", incident)
    expect(same.returncode == 0, f"a launch for the same data folder should end with 0: {same.stderr!r}")
    then = session.wait_for_fragment(incident, after=at + 1)
    between = session.page_loads()[at + 1:then]
    expect(not between, f"the refused launch should change nothing, the page saw {between}")
    expect(session.shell.poll() is None, "the first launch should keep running")
    expect(processes_running(session.dashboard_executable) == dashboards, "no second dashboard may start")
    expect(len(session.widgets("frame")) == 1, "the first launch should still have exactly one window")



def case_desktop_opens_address(session):
    """The desktop's own opener hands "tallowmere://" addresses to the running window through
    the installed desktop entry: a valid one reloads the page there, an invalid one changes
    nothing."""
    install_desktop_entry(session)
    session.launch()
    session.wait_for_dashboard_page()
    gio_open("tallowmere://decoys")
    at = session.wait_for_fragment("decoys")

    # Upper-case digits are no incident: ignored. The next valid address shows it was.
    gio_open("tallowmere://incident/0123456789ABCDEF01234567")
    gio_open("glimsey://notifications")
    then = session.wait_for_fragment("notifications", after=at + 1)
    between = session.page_loads()[at + 1:then]
    expect(not between, f"the invalid address should change nothing, the page saw {between}")
    expect(session.shell.poll() is None, "the window should keep running")


def case_first_launch_address(session):
    """A first launch with an address opens it once the dashboard is verified."""
    session.launch(arguments=["tallowmere://decoys"])
    loads = session.wait_for_dashboard_page()
    expect(loads[0].get("fragment") == "launch=<token:64>&target=decoys",
           f"the first page should open at the address's target: {loads[0]}")


# Each step of the zoom case: how it is done, and the zoom the page should then report. The
# menu and the keys share the View menu's actions; the keys include the forms people type for
# zoom in (with and without Shift, the keypad).
ZOOM_STEPS = [
    ("menu", "Zoom In", 1.1),
    ("menu", "Zoom In", 1.2),  # 1.0 + 0.1 + 0.1 = 1.2000000000000002 in floating point
    ("menu", "Zoom Out", 1.1),
    ("menu", "Actual Size", 1.0),
    ("keys", "ctrl+plus", 1.1),
    ("keys", "ctrl+equal", 1.2),
    ("keys", "ctrl+KP_Add", 1.3),
    ("keys", "ctrl+minus", 1.2),
    ("keys", "ctrl+KP_Subtract", 1.1),
    ("keys", "ctrl+0", 1.0),
    # Up to the largest zoom and no further: the press past it changes nothing, which the next
    # step shows by starting from 1.75.
    *[("keys", "ctrl+plus", round(1.0 + step / 10, 1)) for step in range(1, 8)],
    ("keys", "ctrl+plus", 1.75),
    ("keys", "ctrl+plus", None),
    ("keys", "ctrl+minus", 1.65),
    # Down to the smallest and no further.
    ("keys", "ctrl+0", 1.0),
    ("keys", "ctrl+minus", 0.9),
    ("keys", "ctrl+minus", 0.8),
    ("keys", "ctrl+minus", 0.75),
    ("keys", "ctrl+minus", None),
    ("keys", "ctrl+plus", 0.85),
    ("menu", "Actual Size", 1.0),
]


def case_zoom(session):
    """The View menu's items and their keys zoom the page by steps of 0.1 and back to 1.0, as
    the page itself measures it."""
    session.launch()
    session.wait_for_dashboard_page()
    zooms = wait_for("the page's zoom at its load", session.page_zooms, 30)
    expect(abs(zooms[0] - 1.0) < 0.004, f"the page should open at zoom 1.0, it measured {zooms}")
    seen = 1
    for number, (how, what, expected) in enumerate(ZOOM_STEPS, start=1):
        if how == "menu":
            choose_menu_item(session, "View", what)
        else:
            session.press_keys(what)
        if expected is not None:
            seen = session.wait_for_zoom(expected, seen, f"step {number}, {what} ({how})")
    session.screenshot("zoom")



def bundle_version(session):
    """The version the about dialog names: the bundle's short version and its build."""
    import plistlib
    with open(os.path.join(session.bundle, "Contents", "Info.plist"), "rb") as file:
        info = plistlib.load(file)
    return f"{info['CFBundleShortVersionString']} ({info['CFBundleVersion']})"


def case_about(session):
    """"About Tallowmere" shows the desktop's standard about dialog with the bundle's version,
    and the window and the dialog carry the bundle's icon."""
    version = bundle_version(session)
    session.launch()
    session.wait_for_dashboard_page()
    choose_menu_item(session, "Tallowmere", "About Tallowmere")

    def dialog():
        for frame in session.widgets("dialog") + session.widgets("frame"):
            if frame.name == "About Tallowmere":
                return frame
        return None
    about = wait_for("the about dialog", dialog, 30)
    texts = session.texts_in(about)
    expect("Tallowmere" in texts and version in texts, f"the about dialog should name {version!r}: {texts!r}")
    expect_about_description(session, about)
    session.screenshot("about")

    # GTK hands the icon to X as pixels: the same pixels on the window and the dialog.
    main_icon = x_property(wait_for("the shell's window", session.window_id, 60), "_NET_WM_ICON")
    expect(main_icon is not None, "the window should carry the bundle's icon")
    # The desktop matches the window to its desktop entry by the window's class.
    with open(os.path.join(session.bundle, "Contents", "Resources", "tallowmere.desktop.in"), encoding="utf-8") as file:
        wm_class = next(line.split("=", 1)[1].strip() for line in file if line.startswith("StartupWMClass="))
    # WM_CLASS is the name, then the class: the class is what desktops match the entry by.
    window_class = x_property(wait_for("the shell's window", session.window_id, 60), "WM_CLASS")
    expect(window_class is not None and window_class.rstrip().endswith(f', "{wm_class}"'),
           f"the window's class should be the desktop entry's {wm_class!r}: {window_class}")
    about_window = wait_for("the about dialog's X window", lambda: windows_named("About Tallowmere"), 30)[0]
    expect(x_property(about_window, "_NET_WM_ICON") == main_icon,
           "the about dialog should carry the same icon as the window")

    session.press_keys("Escape")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(about_window)], timeout=30)
    subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
    wait_for("the about dialog to close", lambda: dialog() is None, 30)
    expect(session.shell.poll() is None, "closing the about dialog should leave the application running")


def expect_about_description(session, about):
    """The about dialog says what the application is, in the desktop entry's words, where it is
    seen at once, and names no website or licence, which the application has not defined."""
    with open(os.path.join(session.bundle, "Contents", "Resources", "tallowmere.desktop.in"), encoding="utf-8") as file:
        description = next(line.split("=", 1)[1].strip() for line in file if line.startswith("Comment="))
    shown = about.refreshed()
    labels = [node for node in shown.below() if node.name == description]
    expect(labels and labels[0].has_state(STATE_VISIBLE),
           f"the about dialog should show {description!r}: {shown.texts()}")
    texts = shown.texts()
    expect(not any(word in text.lower() for text in texts for word in ("licen", "website", "http")),
           f"the about dialog names a website or licence: {texts}")
    expect_speakable(shown, "the about dialog")


def about_dialog(session):
    """The about dialog once it is shown, or None."""
    for window in session.windows():
        if window.name == "About Tallowmere":
            return window
    return None


def choose_from_menu(session, menu, item, action):
    """`item` of `menu` as a person chooses it where there is a pointer; where there is none (a
    headless Wayland compositor has no input seat, and GTK 4.8 offers no accessible action that
    opens a menu bar's menu) the item's own application action, as the item activates it."""
    if session.desktop.pointer:
        choose_menu_item(session, menu, item)
    else:
        harness.activate_action(action)


def case_about_dialog(session):
    """The about dialog through the accessibility tree only (so on any display): it names the
    bundle's version and its own close button closes it, leaving the application running."""
    version = bundle_version(session)
    session.launch()
    session.wait_for_dashboard_page()
    choose_from_menu(session, "Tallowmere", "About Tallowmere", "about")
    about = wait_for("the about dialog", lambda: about_dialog(session), 30)
    expect(about.role_name in ("dialog", "frame"), f"the about dialog should be a dialog or window: {about}")
    texts = session.texts_in(about)
    expect("Tallowmere" in texts and version in texts, f"the about dialog should name {version!r}: {texts!r}")
    session.screenshot_when_drawn("about-dialog")
    session.press_button("Close", within=about)
    wait_for("the about dialog to close", lambda: about_dialog(session) is None, 30)
    expect(session.shell.poll() is None, "closing the about dialog should leave the application running")
    expect(len(session.widgets("frame")) == 1, "the window should stay")


def case_menu_quit(session):
    """"Quit Tallowmere" chosen from the menu bar's Tallowmere menu (see choose_from_menu) ends
    the application and its dashboard; the menu bar is read through the accessibility tree."""
    session.launch()
    session.wait_for_dashboard_page()
    titles = [title.name for title in menu_bar(session).children()]
    expect(titles == [title for title, _ in MENU_BAR], f"the menu bar's menus are {titles}")
    choose_from_menu(session, "Tallowmere", "Quit Tallowmere", "quit")
    expect_ended_and_dashboard_stopped(session, "Quit from the menu")
    wait_for("the endpoint file to go with the dashboard", lambda: not os.path.exists(session.endpoint_file), 10)


def start_window_manager(session):
    """Openbox on the case's display, so that windows can be minimised and restored."""
    return harness.start_window_manager(session.helpers)


gdbus_application = harness.application_call


def case_hide_and_activate(session):
    """"Hide Tallowmere" (and its key) minimises the window; the desktop activating the
    application by its id over D-Bus, or a later launch, brings it back; the desktop's Open
    hands it an address."""
    start_window_manager(session)
    session.launch()
    session.wait_for_dashboard_page()
    # Found while it shows: a minimised window is unmapped, and searches skip it.
    window = wait_for("the shell's window", session.window_id, 60)
    wait_for("the window to be shown", lambda: window_state(window) == "Normal", 30)

    choose_menu_item(session, "Tallowmere", "Hide Tallowmere")
    wait_for("the window to be minimised by Hide", lambda: window_state(window) == "Iconic", 30)
    gdbus_application("Activate", "{}")
    wait_for("the window to come back on Activate", lambda: window_state(window) == "Normal", 30)

    session.press_keys("ctrl+h")
    wait_for("the window to be minimised by Ctrl+H", lambda: window_state(window) == "Iconic", 30)
    again = session.launch_again()
    expect(again.returncode == 0, f"a later launch should end with 0: {again.stderr!r}")
    wait_for("the window to come back on a later launch", lambda: window_state(window) == "Normal", 30)

    gdbus_application("Open", "['tallowmere://decoys']", "{}")
    session.wait_for_fragment("decoys")
    expect(len(processes_running(session.dashboard_executable)) == 1, "one dashboard should run throughout")
    session.quit_application()
    expect_ended_and_dashboard_stopped(session, "Quit")



def case_edit_menu(session):
    """The Edit menu's Select All and Copy (and their keys) run the page's own editing
    commands: the page's text reaches the desktop's clipboard."""
    session.launch()
    session.wait_for_dashboard_page()
    window = wait_for("the shell's window", session.window_id, 60)
    page_text = "This is the local dashboard served from this computer."
    for how in ("menu", "keys"):
        # The keys need the keyboard focus in the page, as a click into it gives (a menu chosen
        # through its accessible action need not give it back). The menu's commands go to the
        # page under the menu without it; a click there could still be on its way to the page's
        # process when Select All runs, and undo the selection (seen on a loaded machine).
        if how == "keys":
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "400", "300", "click", "1"], check=True,
                           timeout=30)
        set_clipboard("nothing copied yet")
        set_clipboard("nothing selected yet", "primary")
        wait_for("the clipboard to be cleared", lambda: clipboard() == "nothing copied yet", 30)
        wait_for("the selection to be cleared", lambda: clipboard("primary") == "nothing selected yet", 30)
        # Selected text is the X primary selection: the selection is made before it is copied.
        if how == "menu":
            choose_menu_item(session, "Edit", "Select All")
        else:
            session.press_keys("ctrl+a")
        wait_for(f"the whole page to be selected ({how})", lambda: page_text in clipboard("primary"), 30)
        if how == "menu":
            choose_menu_item(session, "Edit", "Copy")
        else:
            session.press_keys("ctrl+c")
        copied = wait_for(f"the page's text on the clipboard ({how})",
                          lambda: clipboard() if page_text in clipboard() else None, 30)
        expect("Overview" in copied and "Desktop app" in copied,
               f"Select All should take the whole page ({how}), the clipboard has {copied[:300]!r}")


def case_edit_field(session):
    """Paste, Cut and Undo (menu and keys) act on the page's text field as its own editing
    commands: what is pasted is in the field, what is cut is on the clipboard and gone from the
    field, and Undo brings it back."""
    import pyatspi
    import web_page
    session.launch()
    session.wait_for_dashboard_page()
    page = web_page.Page(session)
    try:
        field = page.control(pyatspi.ROLE_ENTRY, "Feedback")
        # The field lies below the fold: the wheel brings it into view, then a click gives it the
        # keyboard, as a person would.
        window = wait_for("the shell's window", session.window_id, 60)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                                  text=True, check=True, timeout=30).stdout
        window_height = int(dict(line.split("=", 1) for line in geometry.split())["HEIGHT"])

        def scrolled_into_view():
            _, top, _, height = field.extents(within_window=True)
            if top + height < window_height - 10:
                return True
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "600", "400", "click", "--repeat", "5",
                            "5"], check=True, timeout=30)
            return False
        wait_for("the field to scroll into view", scrolled_into_view, 60, interval=0.5)
        # On the screen, as the pointer sees it (the web view's own origin lies below the menu bar).
        # The wheel's scrolling may still be settling when the field is first seen in view, so
        # a click that landed beside it is made again where the field now is, as a person would.
        def clicked_into():
            if field.has_state(pyatspi.STATE_FOCUSED):
                return True
            x, y, width, height = field.extents()
            subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                           check=True, timeout=30)
            return False
        wait_for("the field to take the keyboard", clicked_into, 60, interval=1.0)

        def field_reads(text, step):
            wait_for(f"the field to read {text!r} after {step}", lambda: field.text() == text, 30, interval=0.2)

        set_clipboard("alpha")
        wait_for("the clipboard to hold the text to paste", lambda: clipboard() == "alpha", 30)
        choose_menu_item(session, "Edit", "Paste")
        field_reads("alpha", "Paste from the menu")
        session.press_keys("ctrl+v")
        field_reads("alphaalpha", "Ctrl+V")
        choose_menu_item(session, "Edit", "Select All")
        choose_menu_item(session, "Edit", "Cut")
        field_reads("", "Select All and Cut from the menu")
        wait_for("the cut text on the clipboard", lambda: clipboard() == "alphaalpha", 30)
        choose_menu_item(session, "Edit", "Undo")
        field_reads("alphaalpha", "Undo from the menu")
        session.press_keys("ctrl+a", "ctrl+x")
        field_reads("", "Ctrl+A and Ctrl+X")
        session.press_keys("ctrl+z")
        field_reads("alphaalpha", "Ctrl+Z")
    finally:
        page.close()


def case_terminate_signal(session):
    """SIGTERM alone (as a logout or `kill` sends it) ends the application as Quit would: the
    dashboard stops and its endpoint file goes with it."""
    session.launch()
    session.wait_for_dashboard_page()
    expect(os.path.exists(session.endpoint_file), "the running dashboard should have its endpoint file")
    session.shell.send_signal(signal.SIGTERM)
    expect_ended_and_dashboard_stopped(session, "SIGTERM")
    wait_for("the endpoint file to go with the dashboard", lambda: not os.path.exists(session.endpoint_file), 10)


def session_events(path):
    try:
        with open(path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]
    except FileNotFoundError:
        return []


def case_session_end(session):
    """The desktop session ends (the session manager's QueryEndSession, then EndSession): the
    application agrees, ends, and stops the dashboard."""
    record = os.path.join(session.root, "session-manager.jsonl")
    manager = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "session_manager.py"), record])
    session.helpers.append(manager)
    wait_for("the session manager", lambda: any(event["event"] == "ready" for event in session_events(record)), 30)
    session.launch()
    session.wait_for_dashboard_page()
    registered = [event["app"] for event in session_events(record) if event["event"] == "registered"]
    expect(registered.count("app.tallowmere.desktop") == 1,
           f"the application should register with the session manager once: {registered}")

    subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.SessionManager", "--object-path",
                    "/org/gnome/SessionManager", "--method", "app.tallowmere.test.SessionControl.LogOut"],
                   check=True, stdout=subprocess.DEVNULL, timeout=30)
    expect_ended_and_dashboard_stopped(session, "the end of the session")
    wait_for("the endpoint file to go with the dashboard", lambda: not os.path.exists(session.endpoint_file), 10)
    events = session_events(record)
    answers = [event for event in events if event["event"] == "response" and event["phase"] == "query"]
    expect(all(event["ok"] for event in answers), f"the application should not hold up the logout: {events}")


def case_startup_id(session):
    """The desktop's start-up id and activation token given at launch are the window's: taken
    in (not passed on to the dashboard), and a later launch's id goes to the window it raises."""
    first_id = "tallowmere-e2e-first_TIME1000"
    session.launch(environment_extra={"DESKTOP_STARTUP_ID": first_id, "XDG_ACTIVATION_TOKEN": "first-token"})
    session.wait_for_dashboard_page()
    dashboards = processes_running(session.dashboard_executable)
    expect(len(dashboards) == 1, f"one dashboard should run, not {dashboards}")
    inherited = process_environment(dashboards[0])
    leaked = {name: inherited[name] for name in ("DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN") if name in inherited}
    expect(not leaked, f"the dashboard should not inherit the launch's start-up id: {leaked}")

    window = wait_for("the shell's window", session.window_id, 60)
    leader = x_property(window, "WM_CLIENT_LEADER")
    expect(leader is not None, "the window should name its client leader")
    leader_id = int(leader.split("#", 1)[1].strip(), 16)
    expect(x_property(leader_id, "_NET_STARTUP_ID") == f'_NET_STARTUP_ID(UTF8_STRING) = "{first_id}"',
           f"the application should take the launch's start-up id: {x_property(leader_id, '_NET_STARTUP_ID')}")

    # A later launch's id goes to the window it raises, which ends that launch's start-up
    # notification with it.
    second_id = "tallowmere-e2e-second_TIME2000"
    environment = dict(os.environ, DESKTOP_STARTUP_ID=second_id)
    again = subprocess.run([session.executable], env=environment, capture_output=True, text=True, timeout=60,
                           cwd=session.home)
    expect(again.returncode == 0, f"the later launch should end with 0: {again.stderr!r}")
    wait_for("the later launch's start-up id on the window",
             lambda: x_property(window, "_NET_STARTUP_ID") == f'_NET_STARTUP_ID(UTF8_STRING) = "{second_id}"', 30)


def start_dashboard_ahead(session):
    """The dashboard already running in the case's data folder, as after an earlier window:
    the shell's first health request is answered at once."""
    log = open(os.path.join(session.data, "dashboard.log"), "ab")
    dashboard = subprocess.Popen([session.dashboard_executable, "--no-browser", "--data", session.data],
                                 stdout=log, stderr=log, cwd=session.home)
    log.close()
    session.helpers.append(dashboard)
    wait_for("the dashboard's endpoint file", lambda: os.path.exists(session.endpoint_file), 60)
    return dashboard


def trace_marks(path):
    """The start-up trace's marks in the order they were written."""
    try:
        with open(path, encoding="utf-8") as trace:
            return [line.split(" ", 1)[1].strip() for line in trace if " " in line]
    except FileNotFoundError:
        return []


def expect_before(marks, earlier, later):
    expect(earlier in marks and later in marks, f"the trace should hold {earlier!r} and {later!r}: {marks}")
    expect(marks.index(earlier) < marks.index(later), f"{earlier!r} should come before {later!r}: {marks}")


def case_status_view_drawn_first(session):
    """With the dashboard already running, its health answer can come before the window's first
    frame: the page is asked for at once, but "Opening Tallowmere…" is drawn before the dashboard
    replaces it. Read from the start-up trace the shell writes: the update recovery starts before
    the window is made, anything that follows it only once the window is there, and the
    dashboard goes on screen only after the first frame, its web view once its page is answered."""
    start_dashboard_ahead(session)
    trace = os.path.join(session.root, "startup.trace")
    session.launch(environment_extra={"TALLOWMERE_STARTUP_TRACE": trace})
    first = session.wait_for_dashboard_page()[0]
    expect(first.get("tokenAccepted") is True, f"the dashboard should accept the launch token: {first}")
    def on_screen():
        marks = trace_marks(trace)
        return marks if "web-view-shown" in marks else None
    marks = wait_for("the dashboard on screen in the trace", on_screen, 60)
    in_bundle = session.bundle.endswith(".app")
    if in_bundle:
        expect_before(marks, "recovery-start", "window-made")
        expect_before(marks, "window-made", "recovered")
    expect_before(marks, "window-made", "connect")
    expect_before(marks, "first-frame", "dashboard-on-screen")
    expect_before(marks, "health-answer", "dashboard-on-screen")
    expect(marks.count("dashboard-on-screen") == 1, f"the dashboard should go on screen once: {marks}")
    expect_before(marks, "dashboard-on-screen", "web-view-shown")
    expect_before(marks, "page-requested", "web-view-shown")
    expect(marks.count("web-view-shown") == 1, f"the web view should go on screen once: {marks}")
    wait_for("the recovery view to be gone",
             lambda: not any(button.name == "Retry" for button in session.widgets("push button")), 30)


CASES = {
    "proxy_configured": case_proxy_configured,
    "menu_bar": case_menu_bar,
    "accessible_names": case_accessible_names,
    "dashboard_shown": case_dashboard_shown,
    "wrong_instance": case_wrong_instance,
    "another_build": case_another_build,
    "missing_dashboard": case_missing_dashboard,
    "missing_dashboard_in_bundle": case_missing_dashboard_in_bundle,
    "dashboard_ended_normally": case_dashboard_ended_normally,
    "web_process_ended": case_web_process_ended,
    "retry_restarts_dashboard": case_retry_restarts_dashboard,
    "bundle_removed": case_bundle_removed,
    "second_launch": case_second_launch,
    "window_size_remembered": case_window_size_remembered,
    "quit_key": case_quit_key,
    "close_window": case_close_window,
    "interrupt": case_interrupt,
    "second_launch_target": case_second_launch_target,
    "desktop_opens_address": case_desktop_opens_address,
    "first_launch_address": case_first_launch_address,
    "zoom": case_zoom,
    "about": case_about,
    "about_dialog": case_about_dialog,
    "menu_quit": case_menu_quit,
    "hide_and_activate": case_hide_and_activate,
    "edit_menu": case_edit_menu,
    "edit_field": case_edit_field,
    "terminate_signal": case_terminate_signal,
    "session_end": case_session_end,
    "startup_id": case_startup_id,
    "status_view_drawn_first": case_status_view_drawn_first,
    "status_view_drawn_first_outside_bundle": case_status_view_drawn_first,
}


def make_session(options, root):
    # Some cases run the executable from a plain folder: there it is no application bundle.
    plain = ("missing_dashboard", "status_view_drawn_first_outside_bundle")
    bundle_name = "Tallowmere" if options.case in plain else "Tallowmere.app"
    return Session(root, options.bundle, options.artifacts, options.case, bundle_name)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, CASES, make_session, tools=("xclip", "openbox")))
