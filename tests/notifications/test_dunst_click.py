"""A click on a real notification daemon: dunst from Debian on a private X server and the test's
private session bus (run under dbus-run-session). dunst, like every real service, sends a click
only to the connection that posted the notification; `dunstctl action` plays the user's click
and `dunstctl close` the user's dismissal."""

import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import xserver  # noqa: E402
import test_notification_command as command  # noqa: E402
from test_notification_command import INCIDENT, READY, has_owner, payload, wait_until  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"

DUNST_CONFIG = """\
[global]
    monitor = 0
    follow = none
    notification_limit = 5

[urgency_normal]
    timeout = 0
"""


def dunstctl(*arguments):
    return subprocess.run(["dunstctl", *arguments], capture_output=True, text=True, timeout=30, check=True).stdout


class DunstClickTest(command.ClickTest):
    # Only the cases below; the inherited ones need the test's own service.
    test_a_click_opens_the_target_after_the_command_has_ended = None
    test_what_opens_nothing = None
    test_a_later_post_of_the_same_request_takes_over_the_click = None
    test_the_listener_ends_with_the_service = None
    test_click_support_follows_the_service_actions = None

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = xserver.start(800, 600)
        os.environ["DISPLAY"] = cls.display

    @classmethod
    def tearDownClass(cls):
        # Ended so that it takes its lock file and socket with it.
        xserver.stop(cls.xvfb, cls.display)

    def setUp(self):
        super().setUp()
        config = os.path.join(self.home, "dunstrc")
        with open(config, "w") as file:
            file.write(DUNST_CONFIG)
        self.dunst_log = open(os.path.join(self.home, "dunst.log"), "wb")
        self.addCleanup(self.dunst_log.close)
        self.dunst = subprocess.Popen(["dunst", "-config", config], stdout=self.dunst_log, stderr=subprocess.STDOUT,
                                      env=dict(os.environ, HOME=self.home))
        self.addCleanup(self.stop_dunst)
        wait_until("dunst to own the notification service", lambda: self.dunst.poll() is None and has_owner(NOTIFICATIONS))
        self.record_permission("authorized")

    def stop_dunst(self):
        if self.dunst.poll() is None:
            self.dunst.send_signal(signal.SIGTERM)
            self.dunst.wait(30)

    def displayed(self):
        return int(dunstctl("count", "displayed").strip())

    def test_a_click_on_the_bubble_opens_the_target(self):
        self.assertEqual(self.run_mode("deliver", payload(id="incident-alert", target=INCIDENT)), READY)
        wait_until("dunst to show the notification", lambda: self.displayed() == 1)
        dunstctl("action", "0")
        self.assertEqual(self.wait_opened(1), ["tallowmere://" + INCIDENT])

    def test_a_dismissed_bubble_opens_nothing(self):
        self.run_mode("deliver", payload(id="dismissed", target="decoys"))
        wait_until("dunst to show the notification", lambda: self.displayed() == 1)
        dunstctl("close")
        wait_until("dunst to show nothing", lambda: self.displayed() == 0)
        # A click on a later notification is the only thing that opened.
        self.run_mode("deliver", payload(id="clicked", target="notifications"))
        wait_until("dunst to show the notification", lambda: self.displayed() == 1)
        dunstctl("action", "0")
        self.assertEqual(self.wait_opened(1), ["tallowmere://notifications"])


if __name__ == "__main__":
    unittest.main()
