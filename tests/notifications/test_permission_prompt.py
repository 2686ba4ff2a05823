"""The permission prompt of "authorize", shown for real under Xvfb and answered through AT-SPI.

Run inside dbus-run-session (the standard session configuration, for the accessibility bus)."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_notification_server import NotificationServer  # noqa: E402
from test_notification_command import (BUNDLE, DENIED, EXECUTABLE, PERMISSION_REQUIRED,  # noqa: E402
                                       READY, CommandModeTest)

ARTIFACTS = os.environ.get("TALLOWMERE_ARTIFACTS", "")


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    return server, ":" + number


def find_button(label, deadline_seconds=60):
    """The push button with this label in any application on the accessibility bus."""
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for application in desktop:
            if application is None:
                continue
            # A button's accessible name may repeat its label; the label child is exact.
            found = pyatspi.findDescendant(
                application, lambda node: node is not None and node.getRoleName() == "push button" and
                any(child is not None and child.name == label for child in node))
            if found is not None:
                return found
        time.sleep(0.2)
    raise AssertionError("no button " + label)


class PromptTest(CommandModeTest):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_display()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()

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
        self.addCleanup(process.kill)
        button = find_button(label)
        if screenshot and ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(ARTIFACTS, screenshot)])
        button.queryAction().doAction(0)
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

    def test_without_the_prompt_module_nothing_is_decided(self):
        bundle = os.path.join(self.home, "Copy.app")
        shutil.copytree(BUNDLE, bundle, ignore=shutil.ignore_patterns("libtallowmere-prompt.so"))
        copy = os.path.join(bundle, "Contents", "MacOS", "tallowmere")
        self.assertEqual(self.run_mode("authorize", b"", copy), PERMISSION_REQUIRED)
        self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main()
