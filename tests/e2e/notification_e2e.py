#!/usr/bin/python3
"""End-to-end check of the dashboard's "Send test notification" button, run as a user would run it.

The built bundle is installed into a fresh home's "Applications" folder and launched with
"--data" under a private X server and D-Bus session (the Session of window_e2e.py). Once the
dashboard page is shown, the page's own button is pressed through AT-SPI, so the request goes
through the real page, the real dashboard executable and the app's notification command mode.

1. The test owns org.freedesktop.Notifications (fake_notification_server.py). While nobody has
   decided about notifications the answer is "permission-required" and nothing is posted; once
   the user's "authorized" answer is on record, exactly the dashboard's test notification is
   posted, and the page's Result area shows the JSON answer.
2. A second run with a real notification daemon from Debian (dunst) on the same display: its
   bubble is shown, and a screenshot of it is kept as artifacts/notification-bubble.png.

The case "dunst_click" (--case dunst_click) clicks, with dunst, a notification that the command
mode delivered: dunst, like every real service, sends the click only to the connection that
posted it, and `dunstctl action` is the user's click on the bubble's default action. The bundle
and its desktop entry are installed in the case's home as scripts/install does.
1. With the window running, the click opens the target there (page.log shows its fragment).
2. With no Tallowmere process left, the click starts Tallowmere from the installed desktop entry
   and its first page opens at the target.
3. With the installed desktop entry unable to start, the click still starts Tallowmere (the
   process that posted starts its own bundle) and its first page opens at the target.

GTK 4.8 cannot embed the web process's accessibility tree under the web view (its accessible
has no children there), so the page is read on the accessibility bus itself: WebKit's web
process registers its document root there, and it is driven with the AT-SPI interfaces
(Accessible, Action, Text) directly (web_page.py). Waits poll with deadlines; nothing sleeps and then asserts.

    notification_e2e.py --bundle BUILD/Tallowmere.app --artifacts BUILD/artifacts --case dashboard_button|dunst_click
"""

import json
import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "notifications"))
import harness  # noqa: E402
import web_page  # noqa: E402
from harness import (CaseFailure, Session, descendants, expect, install_desktop_entry,  # noqa: E402,F401
                     processes_running, wait_for)

# What the dashboard sends (dashboard/src/TestNotification.cpp) and how a notification service
# gets it: the subtitle leads the body.
SUMMARY = "Tallowmere test notification"
BODY = "Sent from the dashboard\nIf you can read this, desktop notifications work."
TARGET = "notifications"
INCIDENT = "incident/" + "0123456789abcdef" + "01234567"

READY = {"platform": "darwin", "state": "ready", "clickSupported": True,
         "detail": "Alerts appear on this computer, including while Tallowmere is closed"}
PERMISSION_REQUIRED = {"platform": "darwin", "state": "permission-required", "clickSupported": False,
                       "canAuthorize": True, "detail": "Allow Tallowmere to send notifications on this computer",
                       "error": "Allow Tallowmere to send notifications on this computer"}

NOTIFICATIONS = "org.freedesktop.Notifications"

DUNST_CONFIG = """\
[global]
    monitor = 0
    follow = none
    width = 460
    height = 220
    origin = top-right
    offset = 24x24
    notification_limit = 5
    font = DejaVu Sans 12
    markup = full
    format = "<b>%s</b>\\n%b"
    padding = 14
    horizontal_padding = 16
    frame_width = 2
    frame_color = "#2f6db5"
    separator_height = 2
    icon_position = off
    show_indicators = no
    corner_radius = 6

[urgency_low]
    background = "#ffffff"
    foreground = "#1c1c1e"
    timeout = 0

[urgency_normal]
    background = "#ffffff"
    foreground = "#1c1c1e"
    timeout = 0

[urgency_critical]
    background = "#ffffff"
    foreground = "#1c1c1e"
    timeout = 0
"""


# --- the page, on the accessibility bus ---------------------------------------------------

class Page(web_page.Page):
    """The dashboard page, with its "Send test notification" button and Result area."""

    def press_and_read_result(self, timeout=90):
        """Presses "Send test notification" and answers the JSON that the Result area then shows."""
        before = self.result_text()
        button = self.button("Send test notification")
        expect(button.do_action("press"), "the button refused its press action")
        seen = []

        def answered():
            text = self.result_text()
            seen[:] = [text]
            if text == before:
                return None
            try:
                return json.loads(text)
            except ValueError:
                return None  # still "Sending a test notification…"
        try:
            return wait_for("the Result area to show the dashboard's answer", answered, timeout, interval=0.3)
        except CaseFailure as failure:
            raise CaseFailure(f"{failure}; the Result area read {seen!r}") from None


# --- the case -------------------------------------------------------------------------------

def record_permission(session, authorization):
    """What "authorize" records once the user answered the prompt."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "tallowmere")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "notification-permission.json")
    with open(path, "w", encoding="utf-8") as record:
        json.dump({"authorization": authorization}, record)
    os.chmod(path, 0o600)
    return path


def check_command_run(session, result, answer):
    """The page's Result: the dashboard ran the installed app's command mode, which answered."""
    expect(result.get("executable") == session.executable,
           f"the dashboard should run the installed app's executable, not {result.get('executable')!r}")
    expect(result.get("launchError") is None and result.get("signal") is None and result.get("exitStatus") == 0,
           f"the command mode should run and end with status 0: {result}")
    expect(result.get("standardError") == "", f"the command mode should write nothing on standard error: {result}")
    expect(result.get("answer") == answer, f"the command mode answered {result.get('answer')}, not {answer}")


def bus_call(method, *arguments):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    signature = "(" + "s" * len(arguments) + ")"
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                         GLib.Variant(signature, arguments) if arguments else None, None,
                         Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]


def notification_service_pid():
    from gi.repository import GLib
    try:
        return bus_call("GetConnectionUnixProcessID", NOTIFICATIONS)
    except GLib.Error:
        return None


def with_fake_server(session):
    """Part one: the test's own notification service records what the button posts."""
    from fake_notification_server import NotificationServer
    server = NotificationServer().start()
    try:
        session.launch()
        session.wait_for_dashboard_page()
        page = Page(session)
        try:
            # Nobody has decided yet: delivering does not ask, and posts nothing.
            result = page.press_and_read_result()
            check_command_run(session, result, PERMISSION_REQUIRED)
            expect(server.notifications() == [], f"nothing may be posted without permission: {server.notifications()}")
            expect(not os.path.exists(os.path.join(os.environ["XDG_CONFIG_HOME"], "tallowmere",
                                                   "notification-permission.json")),
                   "delivering may not record a permission by itself")

            record_permission(session, "authorized")
            result = page.press_and_read_result()
            check_command_run(session, result, READY)
        finally:
            page.close()

        # The command mode has ended by now (its exit status is in the Result), so every call
        # it made has arrived.
        posted = server.notifications()
        expect(len(posted) == 1, f"exactly one notification should be posted, got {posted}")
        app_name, replaces, _icon, summary, body, actions, hints, _timeout = posted[0]
        expect(app_name == "Tallowmere", f"the notification's application name is {app_name!r}")
        expect(replaces == 0, f"a first notification replaces nothing, not id {replaces}")
        expect(summary == SUMMARY, f"the summary is {summary!r}, not {SUMMARY!r}")
        expect(body == BODY, f"the body is {body!r}, not {BODY!r}")
        expect(actions[0::2] == ["default", "review"], f"the actions should be default and review: {actions}")
        expect(hints.get("desktop-entry") == "app.tallowmere.desktop",
               f"the desktop-entry hint should name the application: {hints}")

        # The click path needs to find the target again from the service's id.
        record = os.path.join(os.environ["XDG_STATE_HOME"], "tallowmere", "notifications.json")
        with open(record, encoding="utf-8") as file:
            entries = json.load(file)["notifications"]
        expect(len(entries) == 1 and entries[0]["id"] == 1 and entries[0]["target"] == TARGET
               and entries[0]["request"].startswith("dashboard-test-"),
               f"the delivered notification should be on record with its target: {entries}")
        expect(os.stat(record).st_mode & 0o777 == 0o600, "the record of notifications is private")

        session.quit_application()
        expect(session.wait_for_exit(30) == 0, "the shell should end normally after Quit")
        wait_for("the dashboard to stop after Quit", lambda: not processes_running(session.dashboard_executable), 30)
    finally:
        server.stop()


def bubble_geometry():
    """Where dunst shows its bubble, or None while it shows nothing."""
    return harness.window_geometry("Dunst")


def displayed_by_dunst():
    done = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True, timeout=30)
    return int(done.stdout.strip()) if done.returncode == 0 and done.stdout.strip().isdigit() else None


class Dunst:
    """Debian's dunst on the case's display and session bus, owning the notification service."""

    def __init__(self, root):
        wait_for("the test's notification service to leave the bus", lambda: notification_service_pid() is None, 30)
        config = os.path.join(root, "dunstrc")
        with open(config, "w", encoding="utf-8") as file:
            file.write(DUNST_CONFIG)
        self.log = open(os.path.join(root, "dunst.log"), "ab")
        self.process = subprocess.Popen(["dunst", "-config", config], stdout=self.log, stderr=subprocess.STDOUT)

        def owns_the_service():
            if self.process.poll() is not None:
                raise CaseFailure(f"dunst ended with status {self.process.returncode}")
            return notification_service_pid() == self.process.pid
        wait_for("dunst to own the notification service", owns_the_service, 30)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def with_dunst(session, root):
    """Part two: a real notification daemon shows the bubble on the same display."""
    with Dunst(root):
        expect(displayed_by_dunst() == 0, "dunst should show nothing before the button is pressed")

        session.launch()
        session.wait_for_dashboard_page(count=2)
        page = Page(session)
        try:
            result = page.press_and_read_result()
            answer_box = page.result_area().extents()
        finally:
            page.close()
        check_command_run(session, result, READY)

        wait_for("dunst to show the notification", lambda: displayed_by_dunst() == 1, 30)
        bubble = wait_for("dunst's bubble to be mapped", bubble_geometry, 30)
        _, window_height, _, window_top = harness.window_geometry("Tallowmere")
        window_bottom = window_top + window_height
        expect(answer_box[1] + 80 < window_bottom, f"the Result area {answer_box} should be inside the window")

        def spread(shot, width, height, x, y):
            """How far the grey levels of an area spread: text on a flat background shows."""
            return float(subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "-colorspace", "Gray",
                                         "-format", "%[fx:standard_deviation]", "info:"],
                                        check=True, capture_output=True, text=True, timeout=60).stdout or 0)

        def picture_complete():
            """The bubble is drawn, and so is the page's answer (WebKit paints in software here
            and may lag behind the page): the Result area's lines below its first one."""
            shot = session.screenshot("notification-bubble")
            x, y, width, height = answer_box
            bottom = min(y + height, window_bottom) - 8  # the window may cut the area off
            return spread(shot, *bubble) > 0.05 and spread(shot, width - 16, bottom - y - 40, x + 8, y + 40) > 0.02
        wait_for("the bubble and the page's answer to be drawn in notification-bubble.png", picture_complete, 60,
                 interval=0.5)

        session.quit_application()
        expect(session.wait_for_exit(30) == 0, "the shell should end normally after Quit")


def deliver(session, notification):
    """Runs the installed app's command mode as the dashboard does, and answers its JSON."""
    done = subprocess.run([session.executable, "--desktop-notification", "deliver"], input=json.dumps(notification),
                          capture_output=True, text=True, timeout=120)
    expect(done.returncode == 0 and done.stderr == "",
           f"deliver should end with 0 and say nothing on standard error: {done.returncode} {done.stderr!r}")
    return json.loads(done.stdout)


def click_bubble():
    """A click on dunst's bubble as its default middle-click binding does it ("do_action,
    close_current"): the default action, then the bubble closes."""
    subprocess.run(["dunstctl", "action", "0"], check=True, timeout=30)
    subprocess.run(["dunstctl", "close"], check=True, timeout=30)


def with_dunst_clicks(session, root):
    """Clicks on bubbles of notifications that the command mode delivered, with the window
    running and with no Tallowmere process at all."""
    entry = install_desktop_entry(session)
    record_permission(session, "authorized")
    with Dunst(root):
        # The window runs: the click opens the target there.
        session.launch()
        session.wait_for_dashboard_page()
        before = len(session.page_loads())
        answer = deliver(session, {"id": "click-window", "title": "Decoy touched", "subtitle": "SSH decoy",
                                   "body": "Login attempt from 10.0.0.5", "target": INCIDENT, "severity": "high"})
        expect(answer == READY, f"deliver answered {answer}, not {READY}")
        wait_for("dunst to show the notification", lambda: displayed_by_dunst() == 1, 30)
        click_bubble()
        at = session.wait_for_fragment(INCIDENT, after=before, timeout=90)
        shown = session.page_loads()[at]
        expect(shown.get("target") == INCIDENT and shown.get("view") == "incident",
               f"the page should show the incident: {shown}")
        wait_for("dunst to show nothing after the click", lambda: displayed_by_dunst() == 0, 30)
        expect(session.shell.poll() is None, "the window should keep running")
        session.quit_application()
        expect(session.wait_for_exit(30) == 0, "the shell should end normally after Quit")

        # Nothing of Tallowmere runs any more, the process that posted the first notification
        # included: it ends once its notification is gone.
        def nothing_runs():
            return not processes_running(session.executable) and not processes_running(session.dashboard_executable)
        wait_for("every Tallowmere process to end", nothing_runs, 60)

        # No Tallowmere runs: the click starts it through the installed desktop entry, with the
        # data folder it takes by default, and its first page opens at the target.
        session.data = os.path.join(os.environ["XDG_DATA_HOME"], "Tallowmere")
        expect(not os.path.exists(os.path.join(session.data, "page.log")), "the default data folder should be unused")
        answer = deliver(session, {"id": "click-closed", "title": "Decoy touched", "subtitle": "SSH decoy",
                                   "body": "Login attempt from 10.0.0.6", "target": "decoys", "severity": "high"})
        expect(answer == READY, f"deliver answered {answer}, not {READY}")
        wait_for("dunst to show the notification", lambda: displayed_by_dunst() == 1, 30)
        expect(processes_running(session.executable), "the process that posted should wait for the click")
        expect(not processes_running(session.dashboard_executable), "no dashboard should run before the click")
        click_bubble()
        loads = session.wait_for_dashboard_page(timeout=120)
        expect(loads[0].get("fragment") == "launch=<token:64>&target=decoys" and loads[0].get("view") == "decoys",
               f"the started window's first page should open at the target: {loads[0]}")
        expect(processes_running(session.dashboard_executable), "the started window should run its dashboard")
        session.quit_application()
        wait_for("every Tallowmere process to end after Quit", nothing_runs, 60)

        # The installed handler cannot be started (its working folder is gone): the click still
        # opens the target, in the window the posting process starts from its own bundle.
        break_handler(entry)
        before = len(session.page_loads())
        answer = deliver(session, {"id": "click-broken-handler", "title": "Decoy touched", "subtitle": "SSH decoy",
                                   "body": "Login attempt from 10.0.0.7", "target": TARGET, "severity": "high"})
        expect(answer == READY, f"deliver answered {answer}, not {READY}")
        wait_for("dunst to show the notification", lambda: displayed_by_dunst() == 1, 30)
        click_bubble()
        at = session.wait_for_fragment(f"launch=<token:64>&target={TARGET}", after=before, timeout=120)
        shown = session.page_loads()[at]
        expect(shown.get("kind", "load") == "load" and shown.get("view") == TARGET,
               f"a window started despite the broken handler should open at the target: {shown}")
        session.quit_application()
        wait_for("every Tallowmere process to end after Quit", nothing_runs, 60)


def break_handler(entry):
    """The desktop entry's handler can no longer be started: its working folder does not exist
    (GIO refuses to launch it). An Exec naming a missing program would not do: GIO skips such an
    entry altogether, and then there is no handler at all."""
    with open(entry, encoding="utf-8") as file:
        text = file.read()
    expect(text.startswith("[Desktop Entry]\n"), f"the installed entry should open with its group: {text[:200]!r}")
    with open(entry, "w", encoding="utf-8") as file:
        file.write(text.replace("[Desktop Entry]\n", "[Desktop Entry]\nPath=/nonexistent/tallowmere-handler\n", 1))


def case_dashboard_button(session):
    """The dashboard page's button with the test's own notification service, then with dunst."""
    with_fake_server(session)
    with_dunst(session, session.root)


def case_dunst_click(session):
    with_dunst_clicks(session, session.root)


case_dunst_click.__doc__ = with_dunst_clicks.__doc__

CASES = {"dashboard_button": case_dashboard_button, "dunst_click": case_dunst_click}


def make_session(options, root):
    session = Session(root, options.bundle, options.artifacts, options.case)
    # Our own permission record decides (not a desktop's settings); the record of delivered
    # notifications stays in the temporary home.
    os.environ.pop("XDG_CURRENT_DESKTOP", None)
    session.failure_logs = [os.path.join(root, "dunst.log")]
    return session


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, CASES, make_session, tools=("dunst", "dunstctl")))
