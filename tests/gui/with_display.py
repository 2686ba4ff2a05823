#!/usr/bin/python3
"""Runs a command on a private X server (Xvfb) inside a private D-Bus session, for tests of
the real toolkit: with_display.py COMMAND [ARGUMENTS...]. Answers the command's status."""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xserver  # noqa: E402


def main():
    for tool in ("Xvfb", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"with_display.py: {tool} is missing (see scripts/setup)", file=sys.stderr)
            return 1
    server, display = xserver.start()
    try:
        environment = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11")
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        environment.pop("AT_SPI_BUS_ADDRESS", None)
        return subprocess.run(["dbus-run-session", "--", *sys.argv[1:]], env=environment).returncode
    finally:
        xserver.stop(server, display)


if __name__ == "__main__":
    sys.exit(main())
