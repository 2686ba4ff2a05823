#!/usr/bin/python3
"""End-to-end checks of the window's web traffic in the real engine: where the dashboard page may
take the window, and how its files reach the desktop's save dialog.

Each case runs as window_e2e.py's cases do (a fresh home with the bundle in "Applications", a
private X server and session bus, AT-SPI), clicks the real dashboard page's links and buttons
through the page's own accessibility tree (web_page.py), and drives the save dialog that GTK
shows without a portal (a GtkFileChooserDialog) through AT-SPI and the keyboard.

    web_e2e.py --bundle BUILD/Tallowmere.app --artifacts BUILD/artifacts --case NAME
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_page  # noqa: E402
from window_e2e import (INSIDE, CaseFailure, Session, expect, report_failure, run_outside,  # noqa: E402
                        wait_for)

DOWNLOAD_FAILED = "Download could not be saved"

# The empty capture the dashboard serves: the pcap file header and no packets.
EMPTY_CAPTURE = bytes.fromhex("d4c3b2a1020004000000000000000000ffff000001000000")

BROWSER_RECORDER = """\
import sys
with open({log!r}, "a", encoding="utf-8") as log:
    log.write(" ".join(sys.argv[1:]) + "\\n")
"""


# --- the desktop's browser ------------------------------------------------------------------

class RecordingBrowser:
    """The home's default browser for "https" and "http" addresses: a desktop entry of the
    test's own, registered through xdg-mime, that writes each address it is given to a file."""

    def __init__(self, session):
        self.log = os.path.join(session.root, "browser.log")
        script = os.path.join(session.root, "browser.py")
        with open(script, "w", encoding="utf-8") as file:
            file.write(BROWSER_RECORDER.format(log=self.log))
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "test-browser.desktop"), "w", encoding="utf-8") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                        f"Exec={sys.executable} {script} %u\n"
                        "MimeType=x-scheme-handler/https;x-scheme-handler/http;text/html;\nNoDisplay=true\n")
        for scheme in ("https", "http"):
            subprocess.run(["xdg-mime", "default", "test-browser.desktop", f"x-scheme-handler/{scheme}"],
                           check=True, timeout=60)
        # The registration answers as the desktop's opener would read it.
        chosen = subprocess.run(["gio", "mime", "x-scheme-handler/https"], capture_output=True, text=True,
                                timeout=60).stdout
        expect("test-browser.desktop" in chosen, f"the test's browser should be the default: {chosen!r}")

    def addresses(self):
        try:
            with open(self.log, encoding="utf-8") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []


# --- the save dialog -------------------------------------------------------------------------

def nodes_below(node):
    found, stack = [], [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        found.append(current)
        stack.extend(current[index] for index in range(current.childCount))
    return found


def save_dialogs(session):
    """The open file choosers of the shell, each as its AT-SPI node."""
    found = []
    for node in session.widgets("file chooser") + session.widgets("dialog"):
        if node.name == "Save" and node not in found:
            found.append(node)
    return found


def dialog_name_field(dialog):
    """The chooser's name field and the name it offers."""
    import pyatspi
    for node in nodes_below(dialog):
        if node.getRoleName() in ("text", "entry"):
            try:
                text = node.queryText()
            except NotImplementedError:
                continue
            if node.getState().contains(pyatspi.STATE_EDITABLE):
                return node, text.getText(0, -1)
    raise CaseFailure("the save dialog has no name field")


def x_windows(session, title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.shell.pid), "--name",
                            f"^{title}$"], capture_output=True, text=True, timeout=30).stdout.split()
    return [int(window) for window in found]


def wait_for_save_dialogs(session, count, timeout=90):
    """Waits until exactly `count` save dialogs are open; answers them with their offered names."""
    seen = []

    def shown():
        dialogs = save_dialogs(session)
        seen[:] = [dialog_name_field(dialog)[1] for dialog in dialogs]
        return [(dialog, name) for dialog, name in zip(dialogs, seen)] if len(dialogs) == count else None
    try:
        return wait_for(f"{count} save dialog(s)", shown, timeout, interval=0.5)
    except CaseFailure as failure:
        raise CaseFailure(f"{failure}; the open save dialogs offered {seen!r}") from None


def answer_save_dialog(session, dialog, path):
    """Types `path` into the dialog's name field, as a person would, and presses Save."""
    field, _ = dialog_name_field(dialog)
    field.queryComponent().grabFocus()
    window = wait_for("the save dialog's X window", lambda: x_windows(session, "Save"), 30)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window[0])], check=True, timeout=30)
    field.queryComponent().grabFocus()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True, timeout=30)
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "20", path], check=True, timeout=60)
    wait_for("the typed name in the save dialog", lambda: dialog_name_field(dialog)[1] == path, 30)
    session.press_button("Save", within=dialog)


def files_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def read_when_complete(path, expected_size=None):
    def complete():
        if not os.path.exists(path):
            return None
        with open(path, "rb") as file:
            data = file.read()
        if expected_size is not None and len(data) != expected_size:
            return None
        return data or None
    return wait_for(f"the file {path}", complete, 60)


# --- cases -----------------------------------------------------------------------------------

def start_dashboard(session, faults=None):
    session.launch(faults)
    session.wait_for_dashboard_page()
    page = web_page.Page(session)
    return page


def case_links_leave_only_for_the_browser(session):
    """Only a link click to an outside "https" address leaves the window, for the desktop's
    browser; an "http" address on the dashboard's host but another port, a script navigation
    and a form sent to an outside address (set free by the page's fault) go nowhere, and the
    window stays on the dashboard."""
    import pyatspi
    browser = RecordingBrowser(session)
    page = start_dashboard(session, {"PAGE_FORMS_ANYWHERE": "1"})
    try:
        loads = len(session.page_loads())
        for role, name in ((pyatspi.ROLE_LINK, "Same host, another port"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Go to example.com by script"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Send feedback to example.com"),
                           (pyatspi.ROLE_LINK, "Visit example.com (outside address)")):
            web_page.activate(page.control(role, name))
        # The link click comes last: once the browser has it, whatever came before was decided.
        wait_for("the desktop's browser to be given the outside link", browser.addresses, 60)
        expect(browser.addresses() == ["https://example.com/"],
               f"only the outside https link may reach the browser, it was given {browser.addresses()}")
        expect(len(session.page_loads()) == loads,
               f"the window should stay on its page, which saw {session.page_loads()[loads:]}")
        expect(not [button for button in session.widgets("push button") if button.name == "Retry"],
               "the window should still show the dashboard, not the recovery view")
        # The page is still there to be used.
        web_page.activate(page.control(pyatspi.ROLE_LINK, "Decoys"))
        session.wait_for_fragment("decoys", after=loads)
    finally:
        page.close()


def case_new_window_opens_here_once(session):
    """A window opened by script and a link to a new window, both for dashboard addresses, load
    in the dashboard window itself, each exactly once, and no second window appears."""
    import pyatspi
    page = start_dashboard(session)
    try:
        opener = page.control(pyatspi.ROLE_PUSH_BUTTON, "Open notifications in a new window")
        web_page.activate(opener)
        first = session.wait_for_fragment("notifications")
        # The next page visit is the fence: a second load of the first would have come before it.
        web_page.activate(page.control(pyatspi.ROLE_LINK, "Open decoys in a new window"))
        second = session.wait_for_fragment("decoys", after=first + 1)
        web_page.activate(page.control(pyatspi.ROLE_PUSH_BUTTON, "Open notifications in a new window"))
        session.wait_for_fragment("notifications", after=second + 1)
        fragments = [entry.get("fragment") for entry in session.page_loads()]
        expect(fragments.count("notifications") == 2 and fragments.count("decoys") == 1,
               f"each request should have loaded once in the window, the page saw {fragments}")
        expect(len(session.widgets("frame")) == 1, "the shell should still have exactly one window")
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.shell.pid)],
                               capture_output=True, text=True, timeout=30).stdout.split()
        expect(len(shown) == 1, f"no second window may appear, the shell shows the X windows {shown}")
    finally:
        page.close()


def case_downloads_reach_the_save_dialog(session):
    """The dashboard's files reach the save dialog named with the suggested name: the attachment
    export, the blob report (a link marked for download), the capture (a type the window cannot
    show) and the health answer (a link marked for download to a type it can show). Save writes
    the bytes; Cancel writes nothing; two at once get their own dialogs; a folder nobody may
    write into shows the failure with the system's description."""
    import pyatspi
    saved = os.path.join(session.root, "saved")
    os.makedirs(saved)
    downloads = os.path.join(session.home, "Downloads")
    page = start_dashboard(session)
    try:
        def start(role, name):
            web_page.activate(page.control(role, name))

        # Cancel: the dialog goes, and no file appears anywhere a download could have gone.
        start(pyatspi.ROLE_PUSH_BUTTON, "Download page report")
        [(dialog, offered)] = wait_for_save_dialogs(session, 1)
        expect(offered == "tallowmere-page-report.json", f"the blob report is offered as {offered!r}")
        home_before = files_in(session.home)
        session.screenshot("save-dialog")
        session.press_button("Cancel", within=dialog)
        wait_for_save_dialogs(session, 0)

        # Save, the same report again.
        start(pyatspi.ROLE_PUSH_BUTTON, "Download page report")
        [(dialog, offered)] = wait_for_save_dialogs(session, 1)
        target = os.path.join(saved, "report.json")
        answer_save_dialog(session, dialog, target)
        report = json.loads(read_when_complete(target))
        expect(report.get("app") == "Tallowmere", f"the saved report is {report}")
        expect(files_in(session.home) == home_before and not files_in(downloads),
               f"the cancelled download left {files_in(session.home)} in the home, {files_in(downloads)} in Downloads")
        expect(files_in(saved) == ["report.json"], f"the saved folder holds {files_in(saved)}")

        # Two in a row, each with a dialog of its own: the attachment and the type it cannot show.
        start(pyatspi.ROLE_LINK, "Export dashboard summary")
        wait_for_save_dialogs(session, 1)
        start(pyatspi.ROLE_LINK, "Download packet capture")
        dialogs = wait_for_save_dialogs(session, 2)
        names = {offered: dialog for dialog, offered in dialogs}
        expect(sorted(names) == ["capture.pcap", "tallowmere-export.json"],
               f"the two dialogs offer {sorted(names)}")
        answer_save_dialog(session, names["capture.pcap"], os.path.join(saved, "capture.pcap"))
        wait_for_save_dialogs(session, 1)
        answer_save_dialog(session, names["tallowmere-export.json"], os.path.join(saved, "summary.json"))
        capture = read_when_complete(os.path.join(saved, "capture.pcap"), len(EMPTY_CAPTURE))
        expect(capture == EMPTY_CAPTURE, f"the saved capture holds {capture!r}")
        summary = json.loads(read_when_complete(os.path.join(saved, "summary.json")))
        expect(summary.get("app") == "Tallowmere", f"the saved summary is {summary}")

        # A link marked for download whose type the window could show.
        start(pyatspi.ROLE_LINK, "Save health answer")
        [(dialog, offered)] = wait_for_save_dialogs(session, 1)
        expect(offered == "tallowmere-health.json", f"the health answer is offered as {offered!r}")
        answer_save_dialog(session, dialog, os.path.join(saved, "health.json"))
        with open(session.endpoint_file, encoding="utf-8") as file:
            url = json.load(file)["url"]
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(url + "api/health", timeout=30) as answer:
            served = answer.read()
        saved_health = read_when_complete(os.path.join(saved, "health.json"), len(served))
        expect(saved_health == served, f"the saved health answer is {saved_health!r}, the dashboard serves {served!r}")

        # A folder where nobody may make a file, not even the superuser: the failure is shown.
        start(pyatspi.ROLE_LINK, "Export dashboard summary")
        [(dialog, offered)] = wait_for_save_dialogs(session, 1)
        answer_save_dialog(session, dialog, "/proc/tallowmere-export.json")
        alert = wait_for("the download failure alert",
                         lambda: [node for node in session.widgets("alert") + session.widgets("dialog")
                                  if DOWNLOAD_FAILED in session.texts_in(node)], 90)[0]
        details = [text for text in session.texts_in(alert).split("\n") if text not in (DOWNLOAD_FAILED, "OK", "OK OK")]
        session.screenshot("download-failed")
        expect(any(text.strip() for text in details), f"the alert should describe the failure: {details}")
        session.press_button("OK", within=alert)
        expect(session.shell.poll() is None, "the window should keep running")
        print(f"download failure shown as: {details}")
    finally:
        page.close()


CASES = {
    "links_leave_only_for_the_browser": case_links_leave_only_for_the_browser,
    "new_window_opens_here_once": case_new_window_opens_here_once,
    "downloads_reach_the_save_dialog": case_downloads_reach_the_save_dialog,
}


def run_inside(options):
    root = tempfile.mkdtemp(prefix=f"tallowmere-web-e2e-{options.case}-")
    session = Session(root, options.bundle, options.artifacts, options.case)
    try:
        CASES[options.case](session)
        print(f"web_e2e {options.case}: passed")
        return 0
    except Exception:
        report_failure(session, options.case)
        return 1
    finally:
        session.close()
        if not options.keep:
            shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--keep", action="store_true", help="keep the case's temporary folder")
    options = parser.parse_args()
    options.bundle = os.path.abspath(options.bundle)
    options.artifacts = os.path.abspath(options.artifacts)
    if os.environ.get(INSIDE) != "1":
        return run_outside(sys.argv[1:], script=__file__, more_tools=("xdg-mime",))
    return run_inside(options)


if __name__ == "__main__":
    sys.exit(main())
