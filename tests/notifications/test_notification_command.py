"""The notification command mode as a real child process, on the private session bus of the test
(run under dbus-run-session), against a notification service that the test owns."""

import json
import os
import plistlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_notification_server import NotificationServer  # noqa: E402

BUNDLE = os.environ["TALLOWMERE_BUNDLE"]
EXECUTABLE = os.path.join(BUNDLE, "Contents", "MacOS", "tallowmere")
INCIDENT = "incident/0123456789abcdef01234567"

ARROW = "\u2192"
GNOME_PLACE = f"GNOME Settings {ARROW} Notifications {ARROW} Tallowmere"
PLASMA_PLACE = f"System Settings {ARROW} Notifications {ARROW} Applications {ARROW} Tallowmere"
OWN_PLACE = f"Tallowmere {ARROW} Notification Settings (right-click Tallowmere in your applications menu)"

READY = {"platform": "darwin", "state": "ready", "clickSupported": True,
         "detail": "Alerts appear on this computer, including while Tallowmere is closed"}


def ready_without_banners(place):
    return {"platform": "darwin", "state": "ready", "clickSupported": True,
            "detail": "Allowed in Notification Center; enable banners in " + place}


def denied(place):
    return {"platform": "darwin", "state": "denied", "clickSupported": False,
            "detail": "Notifications are blocked in " + place}


PERMISSION_REQUIRED = {"platform": "darwin", "state": "permission-required", "clickSupported": False,
                       "canAuthorize": True, "detail": "Allow Tallowmere to send notifications on this computer"}
DENIED = denied(OWN_PLACE)
UNAVAILABLE = {"platform": "darwin", "state": "unavailable", "clickSupported": False,
               "detail": "Notification permission is unavailable"}
IDENTITY = {"platform": "darwin", "state": "unavailable", "detail": "Use the packaged Tallowmere app",
            "error": "Application bundle identity unavailable"}
INVALID = {"platform": "darwin", "state": "unavailable", "error": "Invalid notification payload"}
UNSUPPORTED = {"platform": "darwin", "state": "unavailable", "error": "Unsupported notification operation"}


def payload(**changes):
    value = {"id": "alert-1", "title": "Decoy touched", "subtitle": "SSH decoy <22>",
             "body": "Login attempt from 10.0.0.5 & more", "target": "decoys", "severity": "high"}
    value.update(changes)
    return value


def with_error(report):
    answer = dict(report)
    answer["error"] = answer["detail"]
    return answer


class CommandModeTest(unittest.TestCase):
    server = None

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tallowmere-notify-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
        }

    def start_server(self, **options):
        self.server = NotificationServer(**options).start()
        self.addCleanup(self.server.stop)
        return self.server

    def record_permission(self, authorization):
        folder = os.path.join(self.home, "config", "tallowmere")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, "notification-permission.json")
        with open(path, "w") as record:
            json.dump({"authorization": authorization}, record)
        os.chmod(path, 0o600)

    def run_raw(self, operation, stdin=b"", executable=EXECUTABLE, env=None):
        return subprocess.run([executable, "--desktop-notification", operation], input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env or self.env, timeout=120)

    def run_mode(self, operation, stdin=b"", executable=EXECUTABLE):
        """Runs the mode and checks what holds for every run: exit status 0, nothing on standard
        error, one compact JSON object without a line feed."""
        if isinstance(stdin, dict):
            stdin = json.dumps(stdin).encode()
        done = self.run_raw(operation, stdin, executable)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        result = json.loads(done.stdout)
        self.assertIsInstance(result, dict)
        self.assertEqual(done.stdout, json.dumps(result, separators=(",", ":"), ensure_ascii=False).encode())
        return result


class IdentityTest(CommandModeTest):
    def copy_into_bundle(self, identifier):
        bundle = os.path.join(self.home, "Other.app")
        os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
        with open(os.path.join(BUNDLE, "Contents", "Info.plist"), "rb") as source:
            info = plistlib.load(source)
        info["CFBundleIdentifier"] = identifier
        with open(os.path.join(bundle, "Contents", "Info.plist"), "wb") as target:
            plistlib.dump(info, target)
        executable = os.path.join(bundle, "Contents", "MacOS", "tallowmere")
        shutil.copy2(EXECUTABLE, executable)
        return executable

    def test_a_bare_executable_gets_the_identity_result_for_any_operation(self):
        server = self.start_server()
        self.record_permission("authorized")
        bare = os.path.join(self.home, "bin", "tallowmere")
        os.makedirs(os.path.dirname(bare))
        shutil.copy2(EXECUTABLE, bare)
        for operation in ("status", "authorize", "deliver", "bogus", ""):
            self.assertEqual(self.run_mode(operation, payload(), bare), IDENTITY, operation)
        self.assertEqual(server.calls, [])

    def test_a_bundle_with_another_identifier_gets_the_identity_result(self):
        self.start_server()
        self.record_permission("authorized")
        for identifier in ("app.tallowmere.other", "App.Tallowmere.Desktop"):
            executable = self.copy_into_bundle(identifier)
            self.assertEqual(self.run_mode("deliver", payload(), executable), IDENTITY)
            self.assertEqual(self.run_mode("status", b"", executable), IDENTITY)
            shutil.rmtree(os.path.join(self.home, "Other.app"))
        self.assertEqual(self.server.notifications(), [])

    def test_a_bundle_missing_its_modules_keeps_the_contract(self):
        self.start_server()
        self.record_permission("authorized")
        light, full = "libtallowmere-notification-status.so", "libtallowmere-notifications.so"
        broken = {"platform": "darwin", "state": "unavailable", "detail": "Reinstall Tallowmere",
                  "error": "Notification support is missing from this copy of Tallowmere"}
        cases = (
            # Without the light module the full one answers everything.
            ((light,), "status", READY),
            ((light,), "deliver", READY),
            # Without the full one, only what the light one answers is answered.
            ((full,), "status", READY),
            ((full,), "deliver", broken),
            ((full,), "authorize", broken),
            ((light, full), "status", broken),
            ((light, full), "bogus", broken),
        )
        for missing, operation, expected in cases:
            bundle = os.path.join(self.home, "Copy.app")
            shutil.copytree(BUNDLE, bundle, symlinks=True, ignore=shutil.ignore_patterns(*missing))
            executable = os.path.join(bundle, "Contents", "MacOS", "tallowmere")
            self.assertEqual(self.run_mode(operation, payload(), executable), expected, (missing, operation))
            shutil.rmtree(bundle)

    def test_unsupported_operations(self):
        self.start_server()
        for operation in ("Status", "", "deliver ", "notify"):
            self.assertEqual(self.run_mode(operation), UNSUPPORTED, operation)


class StatusTest(CommandModeTest):
    def test_no_notification_service_is_unavailable(self):
        self.record_permission("authorized")
        self.assertEqual(self.run_mode("status"), UNAVAILABLE)
        self.assertEqual(self.run_mode("authorize"), UNAVAILABLE)
        self.assertEqual(self.run_mode("deliver", payload()), with_error(UNAVAILABLE))

    def test_never_asked_requires_permission(self):
        self.start_server()
        self.assertEqual(self.run_mode("status"), PERMISSION_REQUIRED)

    def test_our_record_decides_elsewhere(self):
        self.start_server()
        for authorization, report in (("authorized", READY), ("denied", DENIED), ("maybe", PERMISSION_REQUIRED)):
            self.record_permission(authorization)
            self.assertEqual(self.run_mode("status"), report, authorization)

    def test_a_corrupt_record_reads_as_never_asked(self):
        self.start_server()
        self.record_permission("authorized")
        path = os.path.join(self.home, "config", "tallowmere", "notification-permission.json")
        with open(path, "w") as record:
            record.write('{"authorization": "auth')
        self.assertEqual(self.run_mode("status"), PERMISSION_REQUIRED)
        with open(path) as record:
            self.assertEqual(record.read(), '{"authorization": "auth')

    def test_authorize_without_a_display_asks_nobody_and_records_nothing(self):
        self.start_server()
        self.assertEqual(self.run_mode("authorize"), PERMISSION_REQUIRED)
        self.assertFalse(os.path.exists(os.path.join(self.home, "config", "tallowmere", "notification-permission.json")))

    def test_authorize_when_decided_reports_without_asking(self):
        self.start_server()
        for authorization, report in (("denied", DENIED), ("authorized", READY)):
            self.record_permission(authorization)
            self.assertEqual(self.run_mode("authorize"), report)

    def test_gnome_settings_decide_on_gnome(self):
        self.start_server()
        self.record_permission("denied")
        self.env["XDG_CURRENT_DESKTOP"] = "ubuntu:GNOME"
        self.env["GSETTINGS_BACKEND"] = "keyfile"
        keyfile = os.path.join(self.home, "config", "glib-2.0", "settings", "keyfile")
        os.makedirs(os.path.dirname(keyfile))
        group = "[org/gnome/desktop/notifications/application/app-tallowmere-desktop]\n"
        # GNOME allows by default, whatever our own record says.
        self.assertEqual(self.run_mode("status"), READY)
        for settings, report in (("enable=false\n", denied(GNOME_PLACE)),
                                 ("enable=true\nshow-banners=false\n", ready_without_banners(GNOME_PLACE)),
                                 ("enable=true\nshow-banners=true\n", READY)):
            with open(keyfile, "w") as file:
                file.write(group + settings)
            self.assertEqual(self.run_mode("status"), report, settings)
            self.assertEqual(self.run_mode("authorize"), report, settings)

    def test_plasma_settings_decide_on_plasma(self):
        self.start_server()
        self.record_permission("denied")
        self.env["XDG_CURRENT_DESKTOP"] = "KDE"
        config = os.path.join(self.home, "config", "plasmanotifyrc")
        group = "[Applications][app.tallowmere.desktop]\n"
        other = "[Applications][org.kde.other]\nShowPopups=false\nShowInHistory=false\n"
        cases = (
            # Plasma allows every application until the user changes it, whatever our record says.
            (None, READY),
            (other, READY),
            (other + group + "ShowPopups=false\n", ready_without_banners(PLASMA_PLACE)),
            (group + "ShowPopups=false\nShowInHistory=false\n" + other, denied(PLASMA_PLACE)),
            (group + "ShowInHistory=false\n", READY),
            (group + "ShowPopups=true\nShowInHistory=false\n", READY),
        )
        for text, report in cases:
            if text is None:
                self.assertFalse(os.path.exists(config))
            else:
                with open(config, "w") as file:
                    file.write(text)
            # Both the light status path and the full centre read it.
            self.assertEqual(self.run_mode("status"), report, text)
            self.assertEqual(self.run_mode("authorize"), report, text)
            expected = dict(report, error=report["detail"]) if report["state"] != "ready" else report
            self.assertEqual(self.run_mode("deliver", payload()), expected, text)


class SilentBusTest(CommandModeTest):
    def test_a_bus_that_never_answers_gets_an_answer_within_the_bound(self):
        """A session bus that accepts the connection and then says nothing: every operation
        still answers (after the bus bound of 25 seconds), none hangs."""
        folder = tempfile.mkdtemp(prefix="tallowmere-silent-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(path)
        listener.listen(16)
        accepted = []

        def accept_and_keep():
            while True:
                try:
                    accepted.append(listener.accept()[0])
                except OSError:
                    return
        threading.Thread(target=accept_and_keep, daemon=True).start()
        self.addCleanup(lambda: [connection.close() for connection in accepted])

        self.record_permission("authorized")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path
        runs = {operation: subprocess.Popen([EXECUTABLE, "--desktop-notification", operation], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
                for operation in ("status", "authorize", "deliver")}
        runs["deliver"].stdin.write(json.dumps(payload()).encode())
        for process in runs.values():
            process.stdin.close()
            process.stdin = None  # communicate() must not touch it again
        expected = {"status": UNAVAILABLE, "authorize": UNAVAILABLE, "deliver": with_error(UNAVAILABLE)}
        for operation, process in runs.items():
            output, errors = process.communicate(timeout=120)
            self.assertEqual((process.returncode, errors), (0, b""), operation)
            self.assertEqual(json.loads(output), expected[operation], operation)
        self.assertTrue(accepted, "nobody connected to the silent bus")


class ActivatableServiceTest(CommandModeTest):
    """A session bus of the test's own that could start a notification service but runs none:
    the status reads the permission without starting it, and no click can arrive before it runs.
    The bus is reached as the variable names it and, without the variable, through the runtime
    folder's socket."""

    def start_bus(self):
        folder = tempfile.mkdtemp(prefix="tallowmere-bus-")
        self.addCleanup(shutil.rmtree, folder, True)
        services = os.path.join(folder, "services")
        os.makedirs(services)
        self.started_marker = os.path.join(folder, "service-started")
        starter = os.path.join(folder, "start-service")
        with open(starter, "w") as script:
            script.write(f"#!/bin/sh\ntouch '{self.started_marker}'\n")
        os.chmod(starter, 0o755)
        with open(os.path.join(services, "org.freedesktop.Notifications.service"), "w") as service:
            service.write(f"[D-BUS Service]\nName=org.freedesktop.Notifications\nExec={starter}\n")
        self.socket = os.path.join(folder, "bus")
        with open(os.path.join(folder, "bus.conf"), "w") as config:
            config.write(f"<busconfig><type>session</type><listen>unix:path={self.socket}</listen>"
                         f"<auth>EXTERNAL</auth><servicedir>{services}</servicedir>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
        daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1",
                                   "--config-file=" + os.path.join(folder, "bus.conf")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.terminate)
        address = daemon.stdout.readline().decode().strip()  # printed once it listens
        daemon.stdout.close()
        self.assertTrue(address.startswith("unix:path="), address)
        return address

    def test_status_starts_no_service_and_reports_no_click(self):
        address = self.start_bus()
        runtime = tempfile.mkdtemp(prefix="tallowmere-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.symlink(self.socket, os.path.join(runtime, "bus"))
        self.record_permission("authorized")
        for way, variables in (("the variable", {"DBUS_SESSION_BUS_ADDRESS": address}),
                               ("the runtime folder", {"XDG_RUNTIME_DIR": runtime})):
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            self.env.update(variables)
            self.assertEqual(self.run_mode("status"), dict(READY, clickSupported=False), way)
            self.assertFalse(os.path.exists(self.started_marker), f"{way}: the status started the service")


class DeliverTest(CommandModeTest):
    def setUp(self):
        super().setUp()
        self.start_server()
        self.record_permission("authorized")

    def test_a_delivery_posts_the_notification(self):
        self.assertEqual(self.run_mode("deliver", payload(target=INCIDENT)), READY)
        (posted,) = self.server.notifications()
        app_name, replaces, icon, summary, body, actions, hints, timeout = posted
        self.assertEqual(app_name, "Tallowmere")
        self.assertEqual(replaces, 0)
        self.assertEqual(summary, "Decoy touched")
        # The service reads markup, so the text is escaped to show as written.
        self.assertEqual(body, "SSH decoy &lt;22&gt;\nLogin attempt from 10.0.0.5 &amp; more")
        self.assertEqual(actions, ["default", "Open", "review", "Review"])
        self.assertEqual(hints["desktop-entry"], "app.tallowmere.desktop")
        self.assertEqual(hints["sound-name"], "message-new-instant")
        self.assertNotIn("transient", hints)
        self.assertEqual(timeout, -1)
        record = os.path.join(self.home, "state", "tallowmere", "notifications.json")
        self.assertEqual(os.stat(record).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(record)).st_mode & 0o777, 0o700)
        with open(record) as file:
            (entry,) = json.load(file)["notifications"]
        self.assertEqual((entry["request"], entry["id"], entry["target"]), ("alert-1", 1, INCIDENT))

    def test_plain_text_for_a_service_without_markup(self):
        self.server.capabilities = ["actions", "body"]
        self.run_mode("deliver", payload(title="", subtitle="<b>only</b>", body=""))
        (posted,) = self.server.notifications()
        self.assertEqual((posted[3], posted[4]), ("<b>only</b>", ""))

    def test_the_same_id_replaces_the_earlier_notification(self):
        self.run_mode("deliver", payload(id="same", title="First"))
        self.run_mode("deliver", payload(id="other", title="Other"))
        self.run_mode("deliver", payload(id="same", title="Second"))
        replaced = [(n[1], n[3]) for n in self.server.notifications()]
        self.assertEqual(replaced, [(0, "First"), (0, "Other"), (1, "Second")])

    def test_a_new_service_instance_does_not_replace_ids_of_the_old_one(self):
        self.run_mode("deliver", payload(id="same"))
        self.server.stop()
        self.start_server()
        self.run_mode("deliver", payload(id="same"))
        self.assertEqual([n[1] for n in self.server.notifications()], [0])

    def test_the_size_limit_is_16384_bytes(self):
        text = json.dumps(payload()).encode()
        at_limit = text + b" " * (16384 - len(text))
        self.assertEqual(self.run_mode("deliver", at_limit), READY)
        self.assertEqual(self.run_mode("deliver", at_limit + b" "), INVALID)
        self.assertEqual(self.run_mode("deliver", b" " * 16385 + text), INVALID)
        # Far more than the limit: only the first 16385 bytes are read, and the answer is the same.
        self.assertEqual(self.run_mode("deliver", text + b" " * 1_000_000), INVALID)
        self.assertEqual(len(self.server.notifications()), 1)

    def test_bad_input_gets_the_invalid_payload_answer(self):
        bad = [
            b"",
            b"{}",
            b"[]",
            b"null",
            b'{"id":"a"',
            json.dumps(payload())[:-1].encode() + b',"x":"\xff"}',
            json.dumps(payload(title="caf")).encode().replace(b"caf", b"caf\xc3"),
            json.dumps(payload(severity=1)).encode(),
            json.dumps(payload(title=None)).encode(),
            json.dumps(payload(target="Decoys")).encode(),
            json.dumps(payload(id="a_b")).encode(),
            json.dumps(payload(title="\U0001F600" * 101)).encode(),
            b"[" * 16384,
            # Whatever follows a NUL byte is part of the input, not an end of it.
            json.dumps(payload()).encode() + b'\0{"not":"json"',
        ]
        for stdin in bad:
            self.assertEqual(self.run_mode("deliver", stdin), INVALID, stdin[:60])
        self.assertEqual(self.server.notifications(), [])

    def test_standard_input_closed_at_once(self):
        done = subprocess.run([EXECUTABLE, "--desktop-notification", "deliver"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(json.loads(done.stdout), INVALID)

    def test_limits_count_characters_not_bytes(self):
        self.assertEqual(self.run_mode("deliver", payload(title="\U0001F1E9\U0001F1EA" * 100,
                                                          body="e\u0301" * 420)), READY)
        self.assertEqual(self.run_mode("deliver", payload(title="\U0001F1E9\U0001F1EA" * 101)), INVALID)
        self.assertEqual(len(self.server.notifications()), 1)

    def test_nothing_is_posted_without_permission(self):
        for authorization, report in (("denied", DENIED), ("undecided", PERMISSION_REQUIRED)):
            self.record_permission(authorization)
            self.assertEqual(self.run_mode("deliver", payload()), with_error(report))
        self.assertEqual(self.server.notifications(), [])

    def test_a_refused_notification(self):
        self.server.refuse_notify = True
        answer = dict(READY)
        answer["error"] = "The system could not accept the notification"
        self.assertEqual(self.run_mode("deliver", payload()), answer)


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def has_owner(name):
    reply = session_bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def wait_until(what, predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class ClickTest(CommandModeTest):
    """A click on a delivered notification, as real services send it: only to the connection
    that posted it. The desktop's handler for "tallowmere:" addresses is a recorder script that
    a desktop entry of the test's own data folder registers, so the address goes through GIO's
    real lookup of the default handler."""

    def setUp(self):
        super().setUp()
        self.opened_log = os.path.join(self.home, "opened")
        self.install_handler()

    def install_handler(self):
        recorder = os.path.join(self.home, "recorder")
        with open(recorder, "w") as script:
            script.write('#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$(dirname "$0")/opened"\n')
        os.chmod(recorder, 0o755)
        applications = os.path.join(self.home, "data", "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "recorder.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder + " %u\n"
                        "MimeType=x-scheme-handler/tallowmere;\n")
        os.makedirs(os.path.join(self.home, "config"), exist_ok=True)
        with open(os.path.join(self.home, "config", "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\nx-scheme-handler/tallowmere=recorder.desktop\n")

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as log:
            return log.read().splitlines()

    def wait_opened(self, count):
        return wait_until(f"{count} opened addresses", lambda: len(self.opened()) >= count and self.opened())

    def test_a_click_opens_the_target_after_the_command_has_ended(self):
        self.start_server()
        self.record_permission("authorized")
        # run_mode returns once the command has exited and closed its output.
        self.assertEqual(self.run_mode("deliver", payload(id="incident-alert", target=INCIDENT)), READY)
        poster = self.server.poster(1)
        self.assertTrue(has_owner(poster), "nobody is left to hear the click")

        self.server.emit_action(1, "default")
        self.assertEqual(self.wait_opened(1), ["tallowmere://" + INCIDENT])
        # The "Review" button opens the same place.
        self.server.emit_action(1, "review")
        self.assertEqual(self.wait_opened(2), ["tallowmere://" + INCIDENT] * 2)
        # Once the notification is gone, so is its listener.
        self.server.emit_closed(1, 2)
        wait_until("the listener to end", lambda: not has_owner(poster))

    def test_what_opens_nothing(self):
        self.start_server()
        self.record_permission("authorized")
        self.run_mode("deliver", payload(id="decoy-alert", target="decoys"))
        self.run_mode("deliver", payload(id="last", target="notifications"))
        decoys, last = 1, 2
        poster = self.server.poster(decoys)
        # A button that opens nothing, and a forged click that does not come from the service.
        self.server.emit_action(decoys, "snooze")
        connection = session_bus()
        connection.emit_signal(poster, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "ActionInvoked", GLib.Variant("(us)", (decoys, "default")))
        connection.flush_sync(None)
        # Dismissed by the user: nothing opens, and the listener ends.
        self.server.emit_closed(decoys, 2)
        wait_until("the listener to end", lambda: not has_owner(poster))
        # The other notification's click still arrives, and is the only thing that opened.
        self.server.emit_action(last, "default")
        self.assertEqual(self.wait_opened(1), ["tallowmere://notifications"])

    def test_a_later_post_of_the_same_request_takes_over_the_click(self):
        self.start_server()
        self.record_permission("authorized")
        self.run_mode("deliver", payload(id="same", target="decoys"))
        first = self.server.poster(1)
        self.run_mode("deliver", payload(id="same", target="notifications"))
        second = self.server.poster(1)
        self.assertNotEqual(first, second)
        self.assertEqual([n[1] for n in self.server.notifications()], [0, 1])
        wait_until("the earlier listener to end", lambda: not has_owner(first))
        self.server.emit_action(1, "default")
        self.assertEqual(self.wait_opened(1), ["tallowmere://notifications"])

    def test_the_listener_ends_with_the_service(self):
        self.start_server()
        self.record_permission("authorized")
        self.run_mode("deliver", payload())
        poster = self.server.poster(1)
        self.server.stop()
        wait_until("the listener to end", lambda: not has_owner(poster))

    def test_click_support_follows_the_service_actions(self):
        self.record_permission("authorized")
        for capabilities, supported in ((["actions", "body"], True), (["body", "body-markup"], False)):
            server = self.start_server(capabilities=capabilities)
            for operation in ("status", "authorize"):
                self.assertEqual(self.run_mode(operation)["clickSupported"], supported, (capabilities, operation))
            self.assertEqual(self.run_mode("deliver", payload())["clickSupported"], supported, capabilities)
            server.stop()


class LibrariesTest(CommandModeTest):
    def test_status_never_loads_the_gui_libraries(self):
        self.start_server()
        for authorization in ("authorized", "undecided"):
            self.record_permission(authorization)
            for operation, stdin in (("status", b""), ("authorize", b""), ("deliver", json.dumps(payload()).encode())):
                # The loader reports every library it maps, dlopen included, into its own file.
                log = os.path.join(self.home, "loader-" + operation)
                done = self.run_raw(operation, stdin, env=dict(self.env, LD_DEBUG="files", LD_DEBUG_OUTPUT=log))
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                (report,) = [name for name in os.listdir(self.home) if name.startswith("loader-" + operation + ".")]
                with open(os.path.join(self.home, report), errors="replace") as file:
                    loaded = [line for line in file if "file=" in line]
                os.remove(os.path.join(self.home, report))
                # The modules are loaded at run time: the log holds what dlopen mapped.
                self.assertTrue([line for line in loaded if "libtallowmere-notification" in line],
                                "the loader reported nothing useful")
                # Off GNOME, the status needs no GIO; asking and posting do.
                self.assertEqual(bool([line for line in loaded if "libgio-2.0" in line]), operation != "status", operation)
                for library in ("libgtk", "libwebkit", "libtallowmere-prompt", "libtallowmere-gui"):
                    self.assertFalse([line for line in loaded if library in line], (operation, library))
                # ICU is for counting characters of long texts only; it costs every start otherwise.
                self.assertFalse([line for line in loaded if "libicuuc" in line], operation)

if __name__ == "__main__":
    unittest.main()
