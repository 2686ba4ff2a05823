"""The permission prompt of "authorize", shown for real under Xvfb and answered through AT-SPI.

Run inside dbus-run-session (the standard session configuration, for the accessibility bus). The
X server is chosen as the end-to-end harness chooses it (a display whose shared abstract socket
is free: `-displayfd` picks by lock files that other mount namespaces do not see, and the prompt
could then open on another test's server); the prompt is read by the harness's accessibility
reader, a process of its own, so this process never loads the AT-SPI client."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import AccessibilityReader, NotYet, wait_for  # noqa: E402
from harness.displays import start_x, stop_x  # noqa: E402
from fake_notification_server import NotificationServer  # noqa: E402
from test_notification_command import (BUNDLE, DENIED, EXECUTABLE, PERMISSION_REQUIRED,  # noqa: E402
                                       READY, CommandModeTest)

ARTIFACTS = os.environ.get("TALLOWMERE_ARTIFACTS", "")


def find_button(reader, process, label, timeout=60):
    """The push button of the prompt `process` shows whose label is `label`."""
    def found():
        if process.poll() is not None:
            raise AssertionError(f"the prompt ended with status {process.returncode} before showing {label!r}")
        applications = reader.roots([process.pid])
        for application in applications:
            for button in application.find("push button"):
                # A button's accessible name may repeat its label; the label child is exact.
                if any(child.name == label for child in button.children()):
                    return button
        if applications and not any(application.children() for application in applications):
            # What GTK shows when its registration met no answer in time: it never lists a window.
            raise NotYet(f"no button {label!r} yet: the application is on the accessibility bus without a window")
        raise NotYet(f"no button {label!r} yet")
    return wait_for(f"the prompt's button {label!r}", found, timeout)


class PromptTest(CommandModeTest):
    @classmethod
    def setUpClass(cls):
        # Undone also when the set-up itself fails, which skips tearDownClass.
        cls.xvfb, cls.display = start_x(1024, 768)
        cls.addClassCleanup(stop_x, cls.xvfb, cls.display)
        cls.logs = tempfile.mkdtemp(prefix="tallowmere-prompt-")
        cls.addClassCleanup(shutil.rmtree, cls.logs, True)
        cls.reader = AccessibilityReader(os.path.join(cls.logs, "accessibility-reader.log"))
        cls.addClassCleanup(cls.reader.close)
        # Running before the first prompt registers, as on a desktop: started by that prompt's
        # own registration on a loaded machine, they answered it after GTK had given up.
        cls.reader.wait_for_registry()

    def setUp(self):
        super().setUp()
        self.env["DISPLAY"] = self.display
        self.env["GTK_A11Y"] = "atspi"
        self.env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tallowmere-runtime-")
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.addCleanup(shutil.rmtree, self.env["XDG_RUNTIME_DIR"], True)
        self.start_server()
        self.record = os.path.join(self.home, "config", "tallowmere", "notification-permission.json")

    def authorize_answering(self, label, screenshot=None, command=None):
        process = subprocess.Popen(command or [EXECUTABLE, "--desktop-notification", "authorize"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        button = find_button(self.reader, process, label)
        if screenshot and ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(ARTIFACTS, screenshot)])
        button.do_action("click")
        output, errors = process.communicate(timeout=120)
        self.assertEqual((process.returncode, errors), (0, b""))
        self.assertFalse(output.endswith(b"\n"))
        return json.loads(output)

    def settings_action(self):
        """The command of the desktop entry's "Notification Settings" action, as the install
        step writes the entry for this bundle."""
        with open(os.path.join(BUNDLE, "Contents", "Resources", "tallowmere.desktop.in")) as template:
            entry = template.read().replace("@EXEC@", '"' + EXECUTABLE + '"')
        section = entry.split("[Desktop Action notification-settings]", 1)[1]
        (line,) = [line for line in section.splitlines() if line.startswith("Exec=")]
        self.assertIn("notification-settings", [a for line in entry.splitlines() if line.startswith("Actions=")
                                                for a in line[len("Actions="):].split(";")])
        return shlex.split(line[len("Exec="):])

    def test_allow_is_recorded(self):
        self.assertEqual(self.authorize_answering("Allow", "permission-prompt.png"), READY)
        self.assertEqual(os.stat(self.record).st_mode & 0o777, 0o600)
        with open(self.record) as file:
            self.assertEqual(json.load(file)["authorization"], "authorized")
        self.assertEqual(self.run_mode("status"), READY)

    def test_dont_allow_can_be_undone_where_the_text_says(self):
        self.assertEqual(self.authorize_answering("Don\u2019t Allow"), DENIED)
        self.assertEqual(self.run_mode("status"), DENIED)
        self.assertEqual(self.run_mode("deliver", {"id": "a", "title": "t", "subtitle": "", "body": "",
                                                    "target": "decoys", "severity": ""})["state"], "denied")
        # The detail sends the user to the desktop entry's action, which asks again.
        self.assertIn("Notification Settings", DENIED["detail"])
        self.assertEqual(self.authorize_answering("Allow", command=self.settings_action()), READY)
        self.assertEqual(self.run_mode("status"), READY)
        # And back again: the same place turns them off.
        self.assertEqual(self.authorize_answering("Don\u2019t Allow", command=self.settings_action()), DENIED)
        self.assertEqual(self.run_mode("status"), DENIED)

    def x_property(self, window, name):
        return subprocess.run(["xprop", "-id", str(window), name], capture_output=True, text=True, timeout=30,
                              env=self.env).stdout.strip()

    def test_prompt_carries_the_applications_identity(self):
        """The desktop and a screen reader see who asks: the application's name on the
        accessibility bus (its description) and beside the question, its icon on the window and in the dialog,
        and the window class that the desktop entry names."""
        process = subprocess.Popen([EXECUTABLE, "--desktop-notification", "authorize"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        button = find_button(self.reader, process, "Allow")
        (application,) = self.reader.roots([process.pid])
        # GTK 4.8 names the application's node after the program and describes it with the
        # application's name: both are the name people read; the window class stays the id.
        self.assertEqual(application.name, "Tallowmere")
        self.assertEqual(self.reader.request("property", name=application.bus, path=application.path,
                                             interface="org.a11y.atspi.Accessible", key="Description"), "Tallowmere")
        self.assertEqual([node.name for node in application.find("image")], ["Tallowmere"])

        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name",
                                "^Notifications from Tallowmere$"], capture_output=True, text=True, timeout=30,
                               env=self.env).stdout.split()
        self.assertEqual(len(found), 1, f"one prompt window: {found}")
        with open(os.path.join(BUNDLE, "Contents", "Resources", "tallowmere.desktop.in")) as template:
            (wm_class,) = [line.split("=", 1)[1].strip() for line in template if line.startswith("StartupWMClass=")]
        self.assertIn(f'"{wm_class}"', self.x_property(found[0], "WM_CLASS"))
        icon = self.x_property(found[0], "_NET_WM_ICON")
        self.assertTrue(icon.startswith("_NET_WM_ICON(CARDINAL)"), icon)

        button.do_action("click")
        output, errors = process.communicate(timeout=120)
        self.assertEqual((process.returncode, errors), (0, b""))
        self.assertEqual(json.loads(output), READY)

    def test_without_the_prompt_module_nothing_is_decided(self):
        bundle = os.path.join(self.home, "Copy.app")
        shutil.copytree(BUNDLE, bundle, ignore=shutil.ignore_patterns("libtallowmere-prompt.so"))
        copy = os.path.join(bundle, "Contents", "MacOS", "tallowmere")
        self.assertEqual(self.run_mode("authorize", b"", copy), PERMISSION_REQUIRED)
        self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main()
