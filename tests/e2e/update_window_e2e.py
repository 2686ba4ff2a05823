#!/usr/bin/python3
"""End-to-end checks of the updater's "Software Update" window in the real bundle.

Each case copies the built bundle into a fresh home, gives the copy a feed address on a
loopback server of the test's own (and a public key) in its Info.plist, runs it under a private
X server and D-Bus session, asks for a check the way the dashboard does (the request file), and
reads the window's stages through AT-SPI.

    update_window_e2e.py --bundle BUILD/Tallowmere.app --artifacts BUILD/artifacts --case NAME
"""

import base64
import hashlib
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import CaseFailure, Session, expect, send_delete_window, wait_for  # noqa: E402
from harness.vocabulary import STATE_VISIBLE  # noqa: E402
from spoken_names import expect_speakable  # noqa: E402

TITLE = "Software Update"
CHECKING = "Checking for updates\u2026"
OFFER = "A new version of Tallowmere is available"
UP_TO_DATE = "Tallowmere is up to date"
FAILED = "The update failed"
NOT_AVAILABLE = "Updates are not available"
NOT_CONFIGURED = ("This copy of Tallowmere is not set up to receive updates. To get new versions, install Tallowmere "
                  "again from its publisher.")
BAD_SIGNATURE = ("The update\u2019s signature does not match, so it was not installed. Try again later; if it happens "
                 "again, tell Tallowmere\u2019s publisher.")
UNREACHABLE_HEADING = "Can\u2019t reach the update server"
UNREACHABLE = ("Tallowmere could not check for updates. Check that this computer is connected to the internet, then "
               "try again.")
# A throwaway release key: the feed's entries are signed with it, as the release tool signs them;
# the archives of these cases never carry a good signature.
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey  # noqa: E402
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat  # noqa: E402
RELEASE_KEY = Ed25519PrivateKey.generate()
PUBLIC_KEY = base64.b64encode(RELEASE_KEY.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)).decode()


class FeedServer:
    """A loopback HTTP server answering from `files` (path -> bytes), as the release host would."""

    def __init__(self):
        self.files = {}
        self.requests = []
        self.held = {}  # path -> threading.Event: half the file is sent, the rest once it is set
        files, requests, held = self.files, self.requests, self.held

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the library's name)
                requests.append(self.path)
                body = files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.path in held:
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    held[self.path].wait(300)
                    body = body[len(body) // 2:]
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def hold(self, path):
        """Holds the download of `path` halfway until the answered event is set."""
        self.held[path] = threading.Event()
        return self.held[path]

    def close(self):
        for event in self.held.values():
            event.set()
        self.server.shutdown()
        self.server.server_close()


class UpdateSession(Session):
    def __init__(self, root, bundle, artifacts, case):
        super().__init__(root, bundle, artifacts, case)
        self.feed = FeedServer()
        os.environ["XDG_STATE_HOME"] = os.path.join(self.home, ".local", "state")
        os.environ["TALLOWMERE_UPDATER_ALLOW_LOOPBACK_HTTP"] = "1"

    def configure(self, feed_url, public_key=PUBLIC_KEY):
        """The bundle copy's update keys, as a release build would have them."""
        path = os.path.join(self.bundle, "Contents", "Info.plist")
        with open(path, encoding="utf-8") as plist:
            text = plist.read()
        for key, value in (("TallowmereUpdateFeedURL", feed_url), ("TallowmereUpdatePublicKey", public_key)):
            text, count = re.subn(rf"(<key>{key}</key>\s*<string>)[^<]*(</string>)", rf"\g<1>{value}\g<2>", text)
            expect(count == 1, f"the bundle's Info.plist has no {key}")
        with open(path, "w", encoding="utf-8") as plist:
            plist.write(text)

    def running_build(self):
        with open(os.path.join(self.bundle, "Contents", "Info.plist"), encoding="utf-8") as plist:
            text = plist.read()
        version = re.search(r"<key>CFBundleShortVersionString</key>\s*<string>([^<]*)</string>", text).group(1)
        build = int(re.search(r"<key>CFBundleVersion</key>\s*<string>([^<]*)</string>", text).group(1))
        return version, build

    def serve_feed(self, releases):
        self.feed.files["/feed.json"] = json.dumps({"releases": releases}).encode()

    def request_check(self):
        """What the dashboard page's "Check for updates" leaves in the data folder."""
        path = os.path.join(self.data, "native-update.request")
        descriptor = os.open(path + ".part", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as request:
            json.dump({"action": "check", "time": time.time()}, request)
        os.rename(path + ".part", path)

    # The window ---------------------------------------------------------------------------

    def update_window(self):
        """The "Software Update" window when it is on screen."""
        for window in self.windows():
            if window.name == TITLE and window.has_state(STATE_VISIBLE):
                return window
        return None

    def stage(self):
        """The window's labels in order and its buttons in order."""
        window = self.update_window()
        if window is None:
            return None
        # A window of its own to a screen reader, as the main window is.
        expect(window.role_name == "frame", f"the update window's role should be \"frame\", is {window.role_name!r}")
        labels, buttons = [], []

        def visit(node):
            if node.role_name == "push button":
                # The window's own close button, where it draws its title bar itself (Wayland),
                # is no part of the stage.
                if node.name != "Close":
                    buttons.append(node.name)
                return  # its own label is its name
            # The window's own title, where the window draws its title bar itself (Wayland), is
            # no part of what it says.
            if node.role_name == "label" and node.name and node.name != TITLE and node.has_state(STATE_VISIBLE):
                labels.append(node.name)
            for child in node.children():
                visit(child)
        visit(window)
        return labels, buttons

    def wait_for_stage(self, heading, timeout=60):
        """The stage under `heading` once it has settled: the same texts and buttons read twice
        in a row (the accessibility tree learns of a new stage's parts one by one)."""
        seen = []

        def shown():
            stage = self.stage()
            settled = bool(seen) and stage == seen[0]
            seen[:] = [stage]
            return stage if settled and stage and stage[0] and stage[0][0] == heading else None
        try:
            return wait_for(f"the update window's {heading!r}", shown, timeout)
        except CaseFailure as failure:
            raise CaseFailure(f"{failure}; it showed {seen!r}") from None

    def press(self, name):
        window = wait_for("the update window", self.update_window, 30)
        self.press_button(name, within=window)

    def update_x_window(self):
        # "--all": every condition must hold (by default any one of them will do).
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.shell.pid), "--name",
                                f"^{TITLE}$"], capture_output=True, text=True, timeout=30).stdout.split()
        return int(found[0]) if found else None

    def press_key_in_update_window(self, key):
        """A key typed into the update window (no window manager gives it the focus: the test does)."""
        window = wait_for("the update window on screen", self.update_x_window, 30)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=30)

    def window_height(self):
        window = self.update_x_window()
        expect(window, "the update window is not on the screen")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                                  text=True, timeout=30).stdout
        return int(re.search(r"HEIGHT=(\d+)", geometry).group(1))

    def wait_until_closed(self):
        wait_for("the update window to close", lambda: self.update_window() is None, 30)

    def close(self):
        super().close()
        self.feed.close()


def release(build, version, url, body=b"", signature=bytes(64), notes="Faster charts.\nFewer surprises."):
    entry = {"version": version, "build": build, "url": url, "length": max(len(body), 1),
             "sha256": hashlib.sha256(body).hexdigest(), "signature": base64.b64encode(signature).decode(),
             "notes": notes}
    # The entry's canonical form (README, "The feed"): keys in order, no white space, UTF-8.
    canonical = json.dumps(entry, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    entry["entrySignature"] = base64.b64encode(RELEASE_KEY.sign(canonical)).decode()
    return entry


def start(session):
    session.launch()
    session.wait_for_dashboard_page()


def start_with_offer(session):
    """Starts the application with the next build on its feed, checks, and waits for the offer."""
    _, build = session.running_build()
    session.configure(session.feed.url("/feed.json"))
    session.serve_feed([release(build + 1, "9.9.9", session.feed.url("/Tallowmere.tar.gz"))])
    start(session)
    session.request_check()
    session.wait_for_stage(OFFER)


# --- cases ------------------------------------------------------------------------------------

def case_not_configured(session):
    """The bundle as built here has no feed: a check says so, and nothing is fetched."""
    start(session)
    session.request_check()
    labels, buttons = session.wait_for_stage(NOT_AVAILABLE)
    expect(labels == [NOT_AVAILABLE, NOT_CONFIGURED], f"the window says {labels}")
    expect(buttons == ["OK"], f"the window's buttons are {buttons}")
    session.screenshot("update-not-configured")
    session.press("OK")
    session.wait_until_closed()


def case_offer_then_up_to_date(session):
    """An offer with its notes and three buttons; "Remind Me Later" closes it; with nothing new
    the next check says the copy is up to date."""
    version, build = session.running_build()
    session.configure(session.feed.url("/feed.json"))
    session.serve_feed([release(build + 1, "9.9.9", session.feed.url("/Tallowmere.tar.gz"))])
    start(session)
    session.request_check()
    labels, buttons = session.wait_for_stage(OFFER)
    expect(labels == [OFFER, f"Tallowmere 9.9.9 is available; you have {version}.", "Faster charts.\nFewer surprises."],
           f"the offer says {labels}")
    expect(buttons == ["Skip This Version", "Remind Me Later", "Install Update"], f"the offer's buttons are {buttons}")
    session.screenshot("update-offer")
    session.press("Remind Me Later")
    session.wait_until_closed()
    expect("/Tallowmere.tar.gz" not in session.feed.requests, "nothing is downloaded without Install Update")

    session.serve_feed([])
    session.request_check()
    labels, buttons = session.wait_for_stage(UP_TO_DATE)
    expect(labels == [UP_TO_DATE, f"Tallowmere {version} ({build}) is the newest version."],
           f"the window says {labels}")
    expect(buttons == ["OK"], f"the window's buttons are {buttons}")
    session.press("OK")
    session.wait_until_closed()


def case_bad_signature(session):
    """An archive whose length and digest match the feed but whose signature does not: it is
    downloaded, refused, and the window says why; nothing beside the bundle changes."""
    _, build = session.running_build()
    archive = os.urandom(300_000)
    session.feed.files["/Tallowmere.tar.gz"] = archive
    session.configure(session.feed.url("/feed.json"))
    session.serve_feed([release(build + 1, "9.9.9", session.feed.url("/Tallowmere.tar.gz"), archive)])
    before = sorted(os.listdir(os.path.dirname(session.bundle)))
    start(session)
    session.request_check()
    session.wait_for_stage(OFFER)
    # The window grows as the notes are laid out: its height counts once two readings agree and
    # the notes' own least height (160 pixels) fits, so that the height of the stage before the
    # offer, still shown while a loaded machine lays the offer out, is never taken for it.
    heights = []

    def settled_height():
        heights.append(session.window_height())
        return heights[-1] if len(heights) > 1 and heights[-1] == heights[-2] and heights[-1] > 160 else None
    offer_height = wait_for("the offer drawn at its full height", settled_height, 30, interval=0.5)
    session.press("Install Update")
    labels, buttons = session.wait_for_stage(FAILED)
    expect(labels == [FAILED, BAD_SIGNATURE], f"the window says {labels}")
    # The same window, now without the notes: it takes the height its content needs.
    wait_for(f"the window to shrink below the offer's {offer_height} pixels",
             lambda: session.window_height() < offer_height - 100, 30)
    expect(buttons == ["OK"], f"the window's buttons are {buttons}")
    expect("/Tallowmere.tar.gz" in session.feed.requests, "the archive was downloaded")
    after = sorted(os.listdir(os.path.dirname(session.bundle)))
    expect(after == before, f"beside the bundle there is now {after}, not {before}")
    session.screenshot("update-bad-signature")
    session.press("OK")
    session.wait_until_closed()
    expect(session.shell.poll() is None, f"the application keeps running; it ended with {session.shell.returncode}")


def case_download_progress_named(session):
    """While an update downloads, its progress bar is announced by what it measures, once, and
    nothing in the window by a type name; the download then goes on (to a refused signature)."""
    _, build = session.running_build()
    archive = os.urandom(300_000)
    session.feed.files["/Tallowmere.tar.gz"] = archive
    rest = session.feed.hold("/Tallowmere.tar.gz")
    session.configure(session.feed.url("/feed.json"))
    session.serve_feed([release(build + 1, "9.9.9", session.feed.url("/Tallowmere.tar.gz"), archive)])
    start(session)
    session.request_check()
    session.wait_for_stage(OFFER)
    session.press("Install Update")

    def progress_shown():
        window = session.update_window()
        bars = [bar for bar in window.find("progress bar") if bar.has_state(STATE_VISIBLE)] if window else []
        return (window, bars) if bars else None
    window, bars = wait_for("the download's progress bar", progress_shown, 60)
    expect([bar.name for bar in bars] == ["Download progress"],
           f"the progress bar is announced as {[bar.name for bar in bars]}")
    expect_speakable(window, "the update window while downloading")
    session.screenshot("update-downloading")
    rest.set()
    labels, _ = session.wait_for_stage(FAILED)
    expect(labels == [FAILED, BAD_SIGNATURE], f"the window says {labels}")
    session.press("OK")
    session.wait_until_closed()


def case_server_unreachable(session):
    """A feed address nobody answers: the window says the server cannot be reached (not that an
    update failed) and offers Try Again, which checks again."""
    session.configure("http://127.0.0.1:9/feed.json")
    start(session)
    session.request_check()
    labels, buttons = session.wait_for_stage(UNREACHABLE_HEADING)
    expect(labels == [UNREACHABLE_HEADING, UNREACHABLE], f"the window says {labels}")
    expect(buttons == ["OK", "Try Again"], f"the window's buttons are {buttons}")
    session.screenshot("update-unreachable")
    shown_before = {button.path for button in session.update_window().find("push button")}
    session.press("Try Again")

    def checked_again():
        window = session.update_window()
        buttons = window.find("push button") if window else []
        return buttons and not {button.path for button in buttons} & shown_before
    # Each stage has buttons of its own: new ones show that the check was made again.
    wait_for("the check to be made again", checked_again, 60)
    session.wait_for_stage(UNREACHABLE_HEADING)
    session.press("OK")
    session.wait_until_closed()


def case_escape_closes(session):
    """Escape closes the window at each stage: the offer (as closing it: nothing downloaded, offered
    again later) and a message."""
    start_with_offer(session)
    session.press_key_in_update_window("Escape")
    session.wait_until_closed()
    expect(session.shell.poll() is None, "Escape does not end the application")
    expect("/Tallowmere.tar.gz" not in session.feed.requests, "nothing is downloaded when the offer is dismissed")
    session.serve_feed([])
    session.request_check()
    session.wait_for_stage(UP_TO_DATE)
    session.press_key_in_update_window("Escape")
    session.wait_until_closed()
    expect(session.shell.poll() is None, "Escape does not end the application")


def case_closed_by_window_manager(session):
    """Closing the offer with the window's close button is "Remind Me Later": the window goes,
    nothing is downloaded, the application keeps running and the next check offers it again."""
    start_with_offer(session)

    def update_x_window():
        # "--all": every condition must hold (by default any one of them will do).
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(session.shell.pid), "--name",
                                f"^{TITLE}$"], capture_output=True, text=True, timeout=30).stdout.split()
        return int(found[0]) if found else None
    send_delete_window(wait_for("the update window on screen", update_x_window, 30))
    session.wait_until_closed()
    expect(session.shell.poll() is None, "closing the update window does not end the application")
    expect("/Tallowmere.tar.gz" not in session.feed.requests, "nothing is downloaded when the offer is closed")
    session.request_check()
    labels, _ = session.wait_for_stage(OFFER)
    expect(labels[1] == f"Tallowmere 9.9.9 is available; you have {session.running_build()[0]}.",
           f"the offer says {labels}")


def case_undone_update(session):
    """The record a rolled-back update leaves is shown once the application starts."""
    record = os.path.join(os.environ["XDG_STATE_HOME"], "Tallowmere", "update-undone")
    os.makedirs(os.path.dirname(record), mode=0o700, exist_ok=True)
    descriptor = os.open(record, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write("43")
    start(session)
    labels, buttons = session.wait_for_stage(FAILED)
    expect(labels == [FAILED, "The update to 43 could not start and was undone."], f"the window says {labels}")
    expect(buttons == ["OK"], f"the window's buttons are {buttons}")
    expect(not os.path.exists(record), "the record is taken when it is shown")
    session.press("OK")
    session.wait_until_closed()


def with_clean_log(case):
    """The case, then its shell's log: a stage that replaced its buttons never made the toolkit
    touch a freed one (it prints a critical and carries on, so only the log shows it)."""
    def checked(session):
        case(session)
        with open(session.shell_log, "rb") as log:
            text = log.read().decode("utf-8", "replace")
        # The headless compositor has no input seat, and the toolkit asks for its keyboard anyway.
        faults = [line for line in text.splitlines()
                  if any(fault in line for fault in ("CRITICAL", "invalid (NULL) class pointer", "Gtk-WARNING"))
                  and "'GDK_IS_SEAT (seat)'" not in line]
        expect(not faults, "the shell printed:\n" + "\n".join(faults[:20]))
    checked.__doc__ = case.__doc__
    return checked


CASES = {name: with_clean_log(case) for name, case in {
    "not_configured": case_not_configured,
    "offer_then_up_to_date": case_offer_then_up_to_date,
    "bad_signature": case_bad_signature,
    "server_unreachable": case_server_unreachable,
    "download_progress_named": case_download_progress_named,
    "undone_update": case_undone_update,
    "closed_by_window_manager": case_closed_by_window_manager,
    "escape_closes": case_escape_closes,
}.items()}


def make_session(options, root):
    return UpdateSession(root, options.bundle, options.artifacts, options.case)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, CASES, make_session))
