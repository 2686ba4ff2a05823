#!/usr/bin/python3
"""End-to-end checks of the window's web traffic in the real engine: where the dashboard page may
take the window, and how its files reach the desktop's save dialog.

Each case runs as window_e2e.py's cases do (a fresh home with the bundle in "Applications", a
private X server and session bus, AT-SPI), clicks the real dashboard page's links and buttons
through the page's own accessibility tree (web_page.py), and drives the save dialog that GTK
shows without a portal (a GtkFileChooserDialog) through AT-SPI and the keyboard.

    web_e2e.py --bundle BUILD/Tallowmere.app --artifacts BUILD/artifacts --case NAME
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import web_page  # noqa: E402
from harness import CaseFailure, Session, expect, wait_for  # noqa: E402
from harness.vocabulary import ROLE_LINK  # noqa: E402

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

def shell_windows(shell):
    """The shell's windows and dialogs."""
    return [window for root in shell.roots() for window in root.children()]


def save_dialogs(shell):
    """The open file choosers of the shell."""
    return [window for window in shell_windows(shell) if window.name == "Save"]


def dialog_name_field(dialog):
    """The chooser's name field ("Name:", or "Name" under Wayland). (GTK 4.8 reports no text for
    it over AT-SPI, so what it offers is read from the file that Save writes.)"""
    import pyatspi
    for node in dialog.below():
        if (node.role == int(pyatspi.ROLE_TEXT) and node.name in ("Name:", "Name")
                and node.has_state(pyatspi.STATE_EDITABLE)):
            return node
    raise CaseFailure("the save dialog has no name field")


def dialog_button(dialog, name):
    import pyatspi
    buttons = [node for node in dialog.below() if node.role == int(pyatspi.ROLE_PUSH_BUTTON)]
    # GTK 4.8 names a dialog's buttons twice over ("OK OK", "_Save Save"): their label, with its
    # mnemonic mark, and their text.
    matching = [button for button in buttons if button.name.replace("_", "").split() in ([name], [name, name])]
    if not matching:
        raise CaseFailure(f"no {name!r} button among {[button.name for button in buttons]}")
    return matching[0]


def x_windows(session, title=None):
    """The shell's visible X windows, or those with this title. (xdotool's search mixes up its
    criteria when given both a process and a name, so the two are asked apart.)"""
    def search(*criteria):
        return {int(window) for window in subprocess.run(["xdotool", "search", "--onlyvisible", *criteria],
                                                         capture_output=True, text=True, timeout=30).stdout.split()}
    found = search("--pid", str(session.shell.pid))
    if title is not None:
        found &= search("--name", f"^{title}$")
    return sorted(found)


def wait_for_save_dialogs(shell, count, timeout=90):
    """Waits until exactly `count` save dialogs are open, each with its name field; answers them."""
    seen = []

    def shown():
        dialogs = save_dialogs(shell)
        seen[:] = [(window.role, window.name) for window in shell_windows(shell)]
        for dialog in dialogs:
            dialog_name_field(dialog)
            # Announced as a dialog by screen readers.
            expect(dialog.role_name == "dialog", f"the save dialog's role should be \"dialog\", is {dialog.role_name!r}")
        return dialogs if len(dialogs) == count else None
    try:
        return wait_for(f"{count} save dialog(s)", shown, timeout, interval=0.5) if count else \
            wait_for("the save dialogs to close", lambda: not save_dialogs(shell), timeout, interval=0.5)
    except CaseFailure as failure:
        raise CaseFailure(f"{failure}; the shell's windows were {seen!r}") from None


def answer_save_dialog(session, dialog, path=None):
    """Presses Save, after typing `path` into the dialog's name field as a person would (None
    keeps the name the dialog offers, in the folder it shows)."""
    if path is not None:
        import pyatspi
        field = dialog_name_field(dialog)
        [window] = wait_for("the save dialog's X window", lambda: x_windows(session, "Save"), 30)
        # A click into the field, as a person would give it the focus (GTK 4.8 cannot move the
        # focus over AT-SPI); its place comes relative to its window.
        x, y, width, height = field.extents(within_window=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=30)
        subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x + width // 2), str(y + height // 2),
                        "click", "1"], check=True, timeout=30)
        wait_for("the name field to have the focus", lambda: field.has_state(pyatspi.STATE_FOCUSED), 30)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "20", path], check=True, timeout=60)
    dialog_button(dialog, "Save").do_action("click")


def expect_dashboard_shown(shell, after):
    """The window still shows the page, not the recovery view with its Retry button (which is in
    the window only while it is shown: GTK 4.8 does not report it as showing or not)."""
    import pyatspi
    # The window's content (page or recovery view) sits in the holder that keeps the waiting page
    # laid out while it loads.
    contents = [node.name for window in shell_windows(shell) if window.name == "Tallowmere"
                for child in window.children()
                for node in (child.children() if child.name == "TallowmereContentHolder" else [child])]
    retry = shell.find(pyatspi.ROLE_PUSH_BUTTON, "Retry")
    expect("Dashboard" in contents and not retry,
           f"after {after} the window should still show the dashboard, not the recovery view; it holds {contents}")


def files_in(folder):
    """The names a person sees in a folder (not the hidden ones, where settings and caches go)."""
    return sorted(name for name in os.listdir(folder) if not name.startswith(".")) if os.path.isdir(folder) else []


def files_below(folder):
    return [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names]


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
    browser; an "http" address on the dashboard's host but another port, a script navigation, a
    window opened by script and a form sent to an outside address (set free by the page's fault) go nowhere, and the
    window stays on the dashboard."""
    import pyatspi
    browser = RecordingBrowser(session)
    page = start_dashboard(session, {"PAGE_FORMS_ANYWHERE": "1"})
    try:
        loads = len(session.page_loads())
        for role, name in ((pyatspi.ROLE_LINK, "Same host, another port"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Go to example.com by script"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Open example.com in a new window"),
                           (pyatspi.ROLE_PUSH_BUTTON, "Send feedback to example.com"),
                           (pyatspi.ROLE_LINK, "Visit example.com (outside address)")):
            web_page.activate(page.control(role, name))
        # The link click comes last: once the browser has it, whatever came before was decided.
        wait_for("the desktop's browser to be given the outside link", browser.addresses, 60)
        # The page is still there to be used, and nothing came between.
        web_page.activate(page.control(pyatspi.ROLE_LINK, "Decoys"))
        at = session.wait_for_fragment("decoys", after=loads)
        expect(at == loads, f"the window should have stayed on its page, which saw {session.page_loads()[loads:]}")
        expect(browser.addresses() == ["https://example.com/"],
               f"only the outside https link may reach the browser, it was given {browser.addresses()}")
        expect(not [button for button in session.widgets("push button") if button.name == "Retry"],
               "the window should still show the dashboard, not the recovery view")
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
        shown = x_windows(session)
        expect(len(shown) == 1, f"no second window may appear, the shell shows the X windows {shown}")
    finally:
        page.close()


def case_downloads_reach_the_save_dialog(session):
    """The dashboard's files reach the save dialog, which offers the suggested name in the
    Downloads folder that user-dirs.dirs names (over an existing ~/Downloads): the blob report (a link marked for download), the attachment
    export, the capture (a type the window cannot show) and the health answer (a link marked for
    download to a type it can show). Save writes the bytes, where a typed name says or under the
    offered name; Cancel writes nothing; two at once get their own dialogs; a folder nobody may
    write into shows the failure with the system's description."""
    import pyatspi
    saved = os.path.join(session.root, "saved")
    os.makedirs(saved)
    # The desktop's Downloads folder, named as xdg-user-dirs writes it; ~/Downloads exists too and
    # must not win. The dialog starts there, not in the folder the window was started from.
    home = os.path.join(session.home, "Fetched")
    os.makedirs(home)
    os.makedirs(os.path.join(session.home, "Downloads"))
    os.makedirs(os.environ["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
    page = start_dashboard(session)
    shell = web_page.ShellTree(session)
    try:
        def start(role, name):
            web_page.activate(page.control(role, name))

        def in_home(name, size=None):
            return read_when_complete(os.path.join(home, name), size)

        home_before = files_in(home)
        # Cancel: the dialog goes, and no file appears where the download could have gone.
        start(pyatspi.ROLE_PUSH_BUTTON, "Download page report")
        [dialog] = wait_for_save_dialogs(shell, 1)
        session.screenshot("save-dialog")
        dialog_button(dialog, "Cancel").do_action("click")
        wait_for_save_dialogs(shell, 0)

        # The same report again, saved under a name the person types.
        start(pyatspi.ROLE_PUSH_BUTTON, "Download page report")
        [dialog] = wait_for_save_dialogs(shell, 1)
        answer_save_dialog(session, dialog, os.path.join(saved, "report.json"))
        report = json.loads(read_when_complete(os.path.join(saved, "report.json")))
        expect(report.get("app") == "Tallowmere", f"the saved report is {report}")
        expect(files_in(saved) == ["report.json"], f"the saved folder holds {files_in(saved)}")
        expect_dashboard_shown(shell, "the report was cancelled and then saved")
        alerts = [window.name for window in shell_windows(shell) if DOWNLOAD_FAILED in window.texts()]
        expect(not alerts, f"a cancelled download is no failure to report, but the window shows {alerts}")
        leftovers = [path for path in files_below(home)
                     if "page-report" in os.path.basename(path) or "download" in os.path.basename(path).lower()]
        expect(not leftovers and files_in(home) == home_before,
               f"the cancelled download left {leftovers} in the home, which holds {files_in(home)}")

        # Two in a row, each with a dialog of its own: the attachment and the type it cannot show,
        # each saved under the name its dialog offers.
        start(pyatspi.ROLE_LINK, "Export dashboard summary")
        wait_for_save_dialogs(shell, 1)
        start(pyatspi.ROLE_LINK, "Download packet capture")
        for dialog in wait_for_save_dialogs(shell, 2):
            answer_save_dialog(session, dialog)
        capture = in_home("capture.pcap", len(EMPTY_CAPTURE))
        expect(capture == EMPTY_CAPTURE, f"the saved capture holds {capture!r}")
        summary = json.loads(in_home("tallowmere-export.json"))
        expect(summary.get("app") == "Tallowmere", f"the saved summary is {summary}")
        expect_dashboard_shown(shell, "the attachment and the capture were saved")

        # A link marked for download whose type the window could show.
        start(pyatspi.ROLE_LINK, "Save health answer")
        [dialog] = wait_for_save_dialogs(shell, 1)
        answer_save_dialog(session, dialog)
        with open(session.endpoint_file, encoding="utf-8") as file:
            url = json.load(file)["url"]
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(url + "api/health", timeout=30) as answer:
            served = answer.read()
        saved_health = in_home("tallowmere-health.json", len(served))
        expect(saved_health == served, f"the saved health answer is {saved_health!r}, the dashboard serves {served!r}")
        expect_dashboard_shown(shell, "the health answer was saved")
        expect(sorted(set(files_in(home)) - set(home_before)) ==
               ["capture.pcap", "tallowmere-export.json", "tallowmere-health.json"],
               f"the home holds {files_in(home)}")

        # A folder where nobody may make a file, not even the superuser: the failure is shown.
        start(pyatspi.ROLE_LINK, "Export dashboard summary")
        [dialog] = wait_for_save_dialogs(shell, 1)
        answer_save_dialog(session, dialog, "/proc/tallowmere-export.json")
        alert = wait_for("the download failure alert",
                         lambda: [window for window in shell_windows(shell) if DOWNLOAD_FAILED in window.texts()],
                         90)[0]
        details = [text for text in alert.texts() if text not in (DOWNLOAD_FAILED, "OK", "OK OK")]
        session.screenshot("download-failed")
        # The system's own words for it, which name the file.
        expect(any("/proc/tallowmere-export.json" in text for text in details),
               f"the alert should describe the failure: {details}")
        dialog_button(alert, "OK").do_action("click")
        expect_dashboard_shown(shell, "a download failed")
        expect(session.shell.poll() is None, "the window should keep running")
        print(f"download failure shown as: {details}")
    finally:
        shell.close()
        page.close()


def case_save_dialog_offered_name(session):
    """The save dialog through the accessibility tree only (so on any display): Cancel writes
    nothing; Save writes the file under the name the dialog offers, in the home it shows."""
    page = start_dashboard(session)
    shell = web_page.ShellTree(session)
    home_before = files_in(session.home)
    web_page.activate(page.control(ROLE_LINK, "Export dashboard summary"))
    [dialog] = wait_for_save_dialogs(shell, 1)
    session.screenshot_when_drawn("save-dialog-any-display")
    dialog_button(dialog, "Cancel").do_action("click")
    wait_for_save_dialogs(shell, 0)
    expect(files_in(session.home) == home_before, f"Cancel should write nothing: the home holds {files_in(session.home)}")

    web_page.activate(page.control(ROLE_LINK, "Export dashboard summary"))
    [dialog] = wait_for_save_dialogs(shell, 1)
    answer_save_dialog(session, dialog)
    summary = json.loads(read_when_complete(os.path.join(session.home, "tallowmere-export.json")))
    expect(summary.get("app") == "Tallowmere", f"the saved summary is {summary}")
    wait_for_save_dialogs(shell, 0)
    expect_dashboard_shown(shell, "the summary was saved")


# --- addresses as pages write them ----------------------------------------------------------

# The page's probe addresses (dashboard/page/page.js), numbered from 0: the clean one, then each
# character in path, query and fragment, then all of them together.
LOOSE_CHARACTERS = ["[", "]", "|", "{", "}", "^", "%", "#"]


def probe_addresses():
    addresses = ["/probe/0/clean?q=1#top"]
    number = 1
    for character in LOOSE_CHARACTERS:
        second = "#b" if character == "#" else ""
        addresses += [f"/probe/{number}/a{character}b{second}", f"/probe/{number + 1}?q=a{character}b{second}",
                      f"/probe/{number + 2}#f{character}x"]
        number += 3
    addresses.append(f"/probe/{number}/ids[]?ids[]=1&family=A|B^{{x}}%#top#again%")
    return addresses


def request_part(address):
    """What of an address goes to the server: path and query, without the fragment."""
    return address.split("#", 1)[0]


def stray_percent(text):
    """A "%" not followed by two hexadecimal digits: the server's HTTP library refuses it."""
    return re.search(r"%(?![0-9A-Fa-f]{2})", text) is not None


def same_address(given, written):
    """The engine may percent-encode what a page wrote ("{" in a path as "%7B"): the two are the
    same address when they decode to the same text."""
    return urllib.parse.unquote(given) == urllib.parse.unquote(written)


def expect_each_given_once(session, loads, written, given, whom, after):
    """`whom` was given each address the page wrote once and nothing else, the window stayed on
    its page, and it still shows the dashboard after the clicks."""
    for address in written:
        expect(sum(1 for got in given if same_address(got, address)) == 1,
               f"{whom} should have been given {address!r} once; it got {given}")
    expect(len(given) == len(written), f"{whom} got {given}")
    expect(len(session.page_loads()) == loads, f"the window should have stayed on its page: {session.page_loads()}")
    expect_dashboard_shown(web_page.ShellTree(session), after)
    print(f"{whom} was given: {given}")


def probe_log(session):
    try:
        with open(os.path.join(session.data, "probe.log"), encoding="utf-8") as log:
            return [line.rstrip("\n") for line in log]
    except FileNotFoundError:
        return []


def case_loose_addresses_in_frames(session):
    """The page's own loads whose addresses hold characters the engine leaves unescaped ("[", "]",
    "|", "{", "}", "^", a stray "%", a second "#", in path, query or fragment) are the
    dashboard's: every probe frame loads, and the dashboard records each request it could read
    (its HTTP library itself refuses a stray "%" in path or query), exactly as the page wrote it."""
    import pyatspi
    page = start_dashboard(session)
    try:
        addresses = probe_addresses()
        loads = len(session.page_loads())
        web_page.activate(page.control(pyatspi.ROLE_PUSH_BUTTON, "Load address probes in frames"))
        field = page.control(pyatspi.ROLE_ENTRY, "Loaded probe frames")
        everything = " ".join(str(number) for number in range(len(addresses)))
        seen = []

        def all_loaded():
            seen[:] = [field.text()]
            return seen[0] == everything
        try:
            wait_for("every probe frame to load", all_loaded, 90, interval=0.5)
        except CaseFailure:
            raise CaseFailure(f"the page's frames that loaded are {seen!r}, all {len(addresses)} should have") from None
        readable = [address for address in addresses if not stray_percent(request_part(address))]
        expect(len(readable) == len(addresses) - 3, f"the table should leave out three addresses: {readable}")
        logged = wait_for("the dashboard to record the probes",
                          lambda: (lambda got: got if len(got) >= len(readable) else None)(probe_log(session)), 60)
        expect_each_given_once(session, loads, [request_part(address) for address in readable], logged, "the dashboard",
                               "the probe frames loaded")
    finally:
        page.close()


def case_loose_outside_links(session):
    """A person's click on an outside "https" link whose address holds those characters reaches
    the desktop's browser, as the page wrote it, and the window stays on the dashboard."""
    import pyatspi
    browser = RecordingBrowser(session)
    page = start_dashboard(session)
    try:
        written = ["https://example.com" + address for address in probe_addresses()]
        loads = len(session.page_loads())
        for address in written:
            web_page.activate(page.control(pyatspi.ROLE_LINK, address))
        given = []

        def all_given():
            given[:] = browser.addresses()
            return len(given) >= len(written)
        try:
            wait_for("the browser to be given every link", all_given, 90, interval=0.5)
        except CaseFailure:
            missing = [address for address in written if not any(same_address(got, address) for got in given)]
            raise CaseFailure(f"the browser was not given {missing}; it got {given}") from None
        expect_each_given_once(session, loads, written, given, "the browser", "the outside links were clicked")
    finally:
        page.close()


def web_view_place(session):
    """Where the web view lies in its window: the page reports its nodes' places within the view."""
    shell = web_page.ShellTree(session)
    try:
        for window in shell_windows(shell):
            if window.name != "Tallowmere":
                continue
            for node in window.below():
                if node.name == "Dashboard":
                    return node.extents(within_window=True)[:2]
    finally:
        shell.close()
    raise CaseFailure("the window holds no web view")


def click_with_pointer(session, node):
    """A person's click on a node of the page: the pointer moved there and its button pressed."""
    [window] = wait_for("the window's X window", lambda: x_windows(session, "Tallowmere"), 30)
    left, top = web_view_place(session)
    x, y, width, height = node.extents(within_window=True)
    print(f"clicking at the web view's ({left}, {top}) + ({x}, {y}, {width}, {height})")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=30)
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(left + x + width // 2),
                    str(top + y + height // 2), "click", "1"], check=True, timeout=30)


def case_script_clicks_open_nothing(session):
    """A timer of the page calling click() on an outside "https" link, six times, opens nothing;
    a person's click with the pointer on an outside link still reaches the browser."""
    import pyatspi
    browser = RecordingBrowser(session)
    page = start_dashboard(session)
    try:
        web_page.activate(page.control(pyatspi.ROLE_PUSH_BUTTON, "Click example.com by timer six times"))
        wait_for("the page's timer to have clicked", lambda: page.result_text() == "Clicked example.com by timer 6 times.",
                 60, interval=0.5)
        link = page.control(pyatspi.ROLE_LINK, "Visit example.com (outside address)")
        click_with_pointer(session, link)
        # The person's click comes last: once the browser has it, the timer's clicks were decided.
        wait_for("the desktop's browser to be given the clicked link",
                 lambda: "https://example.com/" in browser.addresses(), 60)
        expect(browser.addresses() == ["https://example.com/"],
               f"only the person's click may reach the browser, it was given {browser.addresses()}")
        expect_dashboard_shown(web_page.ShellTree(session), "the clicks")
    finally:
        page.close()


def case_dashboard_on_the_default_port(session):
    """A dashboard on port 80, whose addresses the engine writes without the port: the first load
    shows the page, its own links stay in the window, and its object URL still downloads."""
    import pyatspi
    page = start_dashboard(session, {"LISTEN_PORT": "80"})
    shell = web_page.ShellTree(session)
    try:
        with open(session.endpoint_file, encoding="utf-8") as file:
            url = json.load(file)["url"]
        expect(url == "http://127.0.0.1:80/", f"the dashboard should listen on port 80: {url}")
        loads = len(session.page_loads())
        web_page.activate(page.control(pyatspi.ROLE_LINK, "Decoys"))
        session.wait_for_fragment("decoys", after=loads)
        web_page.activate(page.control(pyatspi.ROLE_PUSH_BUTTON, "Download page report"))
        [dialog] = wait_for_save_dialogs(shell, 1)
        dialog_button(dialog, "Cancel").do_action("click")
        wait_for_save_dialogs(shell, 0)
        expect_dashboard_shown(shell, "a dashboard on port 80 was used")
    finally:
        shell.close()
        page.close()


CASES = {
    "links_leave_only_for_the_browser": case_links_leave_only_for_the_browser,
    "new_window_opens_here_once": case_new_window_opens_here_once,
    "downloads_reach_the_save_dialog": case_downloads_reach_the_save_dialog,
    "save_dialog_offered_name": case_save_dialog_offered_name,
    "loose_addresses_in_frames": case_loose_addresses_in_frames,
    "loose_outside_links": case_loose_outside_links,
    "script_clicks_open_nothing": case_script_clicks_open_nothing,
    "dashboard_on_the_default_port": case_dashboard_on_the_default_port,
}


def make_session(options, root):
    return Session(root, options.bundle, options.artifacts, options.case)


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__, CASES, make_session, tools=("xdg-mime",)))
