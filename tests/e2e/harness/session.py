"""One case's world: a home with the bundle in it, a data folder, the shell process, and the
parts a case reads it through (the accessibility reader, the desktop's tools).

The runner has already made the case's folder, its home and runtime folders, the display and the
private session bus (so that services the bus starts see the same home); the session sets the
rest of the case's environment, copies the bundle and launches the shell.
"""

import json
import os
import shutil
import signal
import subprocess
import time

from . import desktop as desktops
from . import mounts as file_systems
from .accessibility import AccessibilityReader
from .displays import stop_politely
from .processes import descendants, processes_running
from .waiting import CaseFailure, NotYet, expect, wait_for

FAULT = "TALLOWMERE_DASHBOARD_FAULT_"
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
INSTALL = os.path.join(SOURCE_ROOT, "scripts", "install")
APPLICATION_ID = "app.tallowmere.desktop"


def home_environment(root):
    """The case's home and XDG folders, as the runner sets them before any bus starts."""
    home = os.path.join(root, "home")
    return {
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
    }


def make_home(root):
    environment = home_environment(root)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        os.makedirs(environment[name], exist_ok=True)
    os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    os.chmod(environment["XDG_RUNTIME_DIR"], 0o700)
    return environment


class Session:
    """The case's home, bundle copy, data folder and shell process.

    `bundle_name` "Tallowmere" makes the copy a plain folder (no application bundle);
    `bundle_place` puts it elsewhere in the home than "Applications"."""

    def __init__(self, root, bundle, artifacts, case, bundle_name="Tallowmere.app", bundle_place="Applications"):
        self.root = root
        self.case = case
        self.artifacts = artifacts
        os.environ.update(make_home(root))
        os.environ.update({
            "NO_AT_BRIDGE": "0",
            "GTK_A11Y": "atspi",
            # The dashboard page's test-only controls (outside links, new windows, downloads, probes).
            "TALLOWMERE_DASHBOARD_TEST_CONTROLS": "1",
        })
        for name in list(os.environ):
            if name.startswith(FAULT) or name == "TALLOWMERE_APP_BUNDLE":
                del os.environ[name]
        self.home = os.environ["HOME"]
        # Cases that share a display and bus one after the other share the folder: each starts
        # from a fresh data folder and bundle copy.
        self.data = os.path.join(root, "data")
        shutil.rmtree(self.data, ignore_errors=True)
        os.makedirs(self.data)
        self.standard_data = os.path.join(os.environ["XDG_DATA_HOME"], "Tallowmere")
        self.source_bundle = self.build_bundle = bundle
        self.bundle = os.path.join(self.home, bundle_place, bundle_name)
        # The home has its Applications folder even when the bundle lies elsewhere.
        os.makedirs(os.path.join(self.home, "Applications"), exist_ok=True)
        os.makedirs(os.path.dirname(self.bundle), exist_ok=True)
        shutil.rmtree(self.bundle, ignore_errors=True)
        shutil.copytree(bundle, self.bundle, symlinks=True)
        self.shell = None
        self.ended_web_process = False
        self.shell_log = os.path.join(root, f"shell-{case}.log")
        self.log_handle = None
        self.helpers = []  # the case's own processes beside the shell (window manager, ...)
        self.mounts = []  # file systems the case mounted, unmounted at its end
        # A command that runs the shell as another user (for example setpriv's): empty, it runs as
        # the test does.
        self.run_as = []
        self.desktop = desktops.current()
        self.accessibility = AccessibilityReader(os.path.join(root, "harness", "accessibility-reader.log"))
        # Before anything of the case can start the shell (launch, a later launch, a desktop entry,
        # a notification's click): started by the shell's own registration on a loaded machine,
        # the bus and registry answered after GTK had given up, and the window was never listed.
        self.accessibility.wait_for_registry()

    @property
    def executable(self):
        return os.path.join(self.bundle, "Contents", "MacOS", "tallowmere")

    @property
    def dashboard_executable(self):
        return os.path.join(self.bundle, "Contents", "MacOS", "tallowmere-dashboard")

    @property
    def endpoint_file(self):
        return os.path.join(self.data, "dashboard-endpoint.json")

    # Starting and ending ----------------------------------------------------------------------

    def install(self):
        """Installs as a user would: scripts/install from the build, desktop entry included."""
        output = subprocess.run(["bash", INSTALL, os.path.dirname(self.build_bundle)], capture_output=True,
                                text=True, timeout=120)
        expect(output.returncode == 0, f"scripts/install failed: {output.stderr[-2000:]}")
        expect(output.stdout.strip() == self.bundle, f"scripts/install put the bundle at {output.stdout!r}")

    def use_standard_data(self):
        """The shell chooses its data folder itself: it is launched without "--data"."""
        self.data = self.standard_data

    def launch(self, faults=None, environment_extra=None, arguments=()):
        environment = dict(os.environ, **(environment_extra or {}))
        for name, value in (faults or {}).items():
            environment[FAULT + name] = value
        if self.log_handle is None:
            self.log_handle = open(self.shell_log, "ab")
        self.launched_at = time.monotonic()
        data = [] if self.data == self.standard_data else ["--data", self.data]
        self.shell = subprocess.Popen([*self.run_as, self.executable, *data, *arguments], env=environment,
                                      stdout=self.log_handle, stderr=subprocess.STDOUT, cwd=self.home)
        return self.shell

    def launch_again(self, *arguments):
        """A later launch, as a person or the desktop would start it: answers the finished process."""
        return subprocess.run([*self.run_as, self.executable, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=60, cwd=self.home)

    def close(self):
        """Stops what the case started, by process id; the runner then stops anything left."""
        if self.shell is not None and self.shell.poll() is None:
            self.shell.kill()
            self.shell.wait()
        for helper in self.helpers:
            stop_politely(helper)
        for pid in processes_running(self.dashboard_executable):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        for problem in self.unmount_all():
            print(f"{self.case}: {problem}", flush=True)
        self.accessibility.close()
        if self.log_handle is not None:
            self.log_handle.close()
            self.log_handle = None

    # File systems of the case's own -----------------------------------------------------------

    def mount_tmpfs(self, path, size, read_only=False):
        """A tmpfs of `size` bytes on `path`, for a case listed in its script's `private_mounts`."""
        file_systems.mount_tmpfs(path, size, read_only)
        self.mounts.append(path)

    def unmount_all(self):
        """Unmounts what the case mounted, last first; answers what could not be unmounted."""
        problems = []
        while self.mounts:
            problem = file_systems.unmount(self.mounts.pop())
            if problem:
                problems.append(problem)
        return problems

    def wait_for_exit(self, timeout):
        wait_for("the shell to end", lambda: self.shell.poll() is not None, timeout)
        return self.shell.returncode

    def quit_application(self):
        """What the desktop's Quit does: activates the application's "quit" action over D-Bus."""
        activate_action("quit")

    def web_processes(self):
        return [pid for pid, (_, name, _) in descendants(self.shell.pid) if name.startswith("WebKitWebProces")]

    def kill_web_processes(self):
        """Kills the page's web processes, as a crash would end them; answers their ids. The
        runner then knows that the crash the shell logs was the case's own doing."""
        self.ended_web_process = True
        killed = wait_for("the page's web process", self.web_processes, 30)
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        return killed

    # What the page saw ---------------------------------------------------------------------------

    def data_log(self, name):
        """What the dashboard stand-in recorded in the log `name` of its data folder, a JSON
        object a line; nothing while it has recorded nothing."""
        try:
            with open(os.path.join(self.data, name), encoding="utf-8") as log:
                return [json.loads(line) for line in log if line.strip()]
        except FileNotFoundError:
            return []

    def page_log(self):
        return self.data_log("page.log")

    def page_loads(self):
        """The page's loads and fragment changes, in order."""
        return [entry for entry in self.page_log() if entry.get("kind", "load") in ("load", "hashchange")]

    def page_zooms(self):
        """The zoom factor the page measured at its first load and at each change since."""
        return [entry["zoom"] for entry in self.page_log() if "zoom" in entry]

    def wait_for_zoom(self, expected, after, what):
        """The page reporting `expected` (within its measuring error: the layout width is whole
        pixels) among its zoom reports from index `after` on; answers the next index."""
        reported = wait_for(f"the page to report its zoom after {what}",
                            lambda: self.page_zooms()[after:] or None, 30)
        expect(abs(reported[0] - expected) < 0.004,
               f"after {what} the page should be at zoom {expected}, it reported {reported}")
        return after + 1

    def wait_for_fragment(self, fragment, after=0, timeout=60):
        """The page arriving at `fragment` (a load or an in-page change), among the page log's
        entries from index `after` on; answers the index of that entry."""
        def arrived():
            for index, entry in enumerate(self.page_loads()[after:], start=after):
                if entry.get("fragment") == fragment:
                    return index + 1
            return None
        return wait_for(f"the page at #{fragment}", arrived, timeout) - 1

    def wait_for_dashboard_page(self, count=1, timeout=90):
        def loaded():
            loads = [entry for entry in self.page_loads() if entry.get("kind", "load") == "load"]
            return loads if len(loads) >= count else None
        return wait_for(f"page load {count} of the dashboard", loaded, timeout)

    # What the window shows (through the accessibility reader) ----------------------------------

    def _running_shell(self):
        if self.shell is None:
            raise CaseFailure("the shell was not launched")
        if self.shell.poll() is not None:
            raise CaseFailure(f"the shell ended early, with status {self.shell.returncode}")
        return self.shell

    def application(self):
        """The shell's accessible application with its whole tree as it is now, or None while it
        has not registered on the accessibility bus."""
        roots = self.accessibility.roots([self._running_shell().pid])
        return roots[0] if roots else None

    def windows(self):
        """The shell's windows and dialogs, read now."""
        application = self.application()
        return application.children() if application is not None else []

    def widgets(self, role):
        """Every object of the shell with this role name ("push button", "label", ...), read now."""
        application = self.application()
        return application.find(role) if application is not None else []

    def status_texts(self):
        return [label.name for label in self.widgets("label") if label.name != "Retry"]

    def wait_for_status(self, text, timeout):
        seen = []

        def shown():
            texts = self.status_texts()
            seen[:] = texts
            return text in texts
        try:
            return wait_for(f"the status line {text!r}", shown, timeout)
        except CaseFailure as failure:
            raise CaseFailure(f"{failure}; the window's texts were {seen!r}") from None

    def texts_in(self, node):
        """Every name in the subtree: a dialog's title and message are labels inside it."""
        return "\n".join(node.texts()) if node is not None else ""

    def press_button(self, name, within=None):
        """Presses the button of that name (in `within`, read again now, or anywhere in the
        shell) through its accessible action."""
        scope = within.refreshed() if within is not None else self.application()
        buttons = scope.find("push button") if scope is not None else []
        # GTK 4.8 names a dialog's buttons twice over ("OK OK"): their label and their text.
        matching = [button for button in buttons
                    if button.name in (name, f"{name} {name}") or set(button.name.split()) == {name}]
        if not matching:
            raise CaseFailure(f"no {name!r} button to press among {[button.name for button in buttons]}")
        # A libadwaita alert keeps a second, unlaid set of its buttons for a narrow layout: press
        # the one on screen.
        if len(matching) > 1:
            matching.sort(key=lambda button: button.extents(within_window=True)[2] <= 0)
        actions = matching[0].actions()
        return matching[0].do_action("click" if "click" in actions else 0)

    # What the desktop shows ------------------------------------------------------------------------

    def screenshot(self, name):
        os.makedirs(self.artifacts, exist_ok=True)
        # Named after the case too: cases running at once may take pictures of the same name.
        return self.desktop.screenshot(os.path.join(self.artifacts, f"{self.case}-{name}.png"))

    def screenshot_when_drawn(self, name, timeout=30):
        """A screenshot once the window shows more than one flat colour (a page or a view that
        has been painted), so the picture shows what the case is about."""
        def drawn():
            return desktops.image_spread(self.screenshot(name), "1280x850+0+0") > 0.01
        wait_for(f"the window to be drawn for {name}.png", drawn, timeout, interval=0.5)

    def window_id(self):
        """The X window of the shell's main window, or None while it is not shown."""
        found = self.desktop.windows("^Tallowmere$", self._running_shell().pid)
        return found[0] if found else None

    def press_keys(self, *chords):
        """Keys as a person types them into the shell's main window."""
        window = wait_for("the shell's window", self.window_id, 60)
        self.desktop.press_keys(window, *chords)

    def close_window(self):
        """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
        self.desktop.close(wait_for("the shell's window", self.window_id, 60))


def activate_action(name, *arguments):
    """An action of the running application over D-Bus, as the desktop (or a menu item) does it."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", APPLICATION_ID, "--object-path",
                             "/app/tallowmere/desktop", "--method", "org.gtk.Actions.Activate", name,
                             "[" + ", ".join(arguments) + "]", "{}"], capture_output=True, text=True, timeout=30)
    expect(result.returncode == 0, f"the action {name!r} over D-Bus failed: {result.stderr!r}")


def application_call(method, *arguments):
    """A call on the application's org.freedesktop.Application interface, as the desktop makes."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", APPLICATION_ID, "--object-path",
                             "/app/tallowmere/desktop", "--method", f"org.freedesktop.Application.{method}",
                             *arguments], capture_output=True, text=True, timeout=60)
    expect(result.returncode == 0, f"{method} over D-Bus failed: {result.stderr!r}")


def install_desktop_entry(session):
    """The bundle and desktop entry as scripts/install puts them, in the case's own home."""
    result = subprocess.run(["bash", INSTALL, os.path.dirname(session.source_bundle)], capture_output=True,
                            text=True, timeout=120)
    expect(result.returncode == 0, f"scripts/install failed: {result.stderr[-2000:]!r}")
    entry = os.path.join(os.environ["XDG_DATA_HOME"], "applications", f"{APPLICATION_ID}.desktop")
    expect(os.path.exists(entry), f"scripts/install should write {entry}")
    return entry


def gio_open(address):
    result = subprocess.run(["gio", "open", address], capture_output=True, text=True, timeout=60)
    expect(result.returncode == 0, f"gio open {address} failed: {result.stderr!r}")


__all__ = ["Session", "activate_action", "application_call", "install_desktop_entry", "gio_open", "NotYet"]
