"""How a case runs: an outer process that owns everything, an inner process that runs the case.

ctest starts a script with one case. That outer process makes the case's folder and home, starts
the display (Xvfb, or a headless weston for the Wayland leg) and a private session bus, and runs
the same script again inside them as the case's process, with `faulthandler` writing to the
case's folder. Whatever that process does, the outer one then

- says how it ended: passed, failed (the case's own report), or "case X: the test process died of
  SIGSEGV at FILE:LINE in FUNCTION" with the whole trace; a case over its time limit is stopped
  with SIGABRT, so its trace shows where it hung;
- stops, by process id, everything the case started: every process below it (it is their
  "subreaper", so the dashboard that runs in a session of its own stays below it when its parent
  ends) and every process that carries the case's mark in its environment;
- removes the case's folder (unless --keep).
"""

import argparse
import faulthandler
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import types
import uuid

from . import displays, gnome_shell, mounts, processes, vocabulary
from .session import make_home

INSIDE = "TALLOWMERE_E2E_INSIDE_SESSION"
ROOT = "TALLOWMERE_E2E_ROOT"
# The inner process's status when a case failed after the web engine's content process crashed
# on its own: the engine's fault, not the case's, so the whole case runs once more afresh.
ENGINE_CRASHED = 75
# What the shell writes to its log when that process ends unasked.
ENGINE_CRASH_LINES = ("the page's web content process ended: it crashed",
                      "the page's web content process ended: it exceeded its memory limit")
TOOLS = {
    "x11": ("Xvfb", "dbus-daemon", "gdbus", "gio", "import", "convert", "xwininfo", "xdotool", "xprop"),
    "wayland": ("weston", "weston-screenshooter", "dbus-daemon", "gdbus", "gio", "convert"),
    "gnome-shell": ("gnome-shell", "gjs", "dbus-daemon", "gdbus", "gio", "gsettings"),
}


def case_options(description, cases, required=(), arguments=None):
    """The command line every end-to-end script takes: the bundle, the artifacts folder, one case,
    the desktop, the time limit and --keep, plus any further required paths (made absolute)."""
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    for flag in required:
        parser.add_argument(flag, required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--case", required=True, type=lambda names: names.split(","),
                        help=f"one of {', '.join(sorted(cases))}, or several joined by commas: they run one "
                             "after the other on the same display and session bus")
    parser.add_argument("--desktop", choices=sorted(TOOLS), default="x11", help="the display the case runs on")
    parser.add_argument("--time-limit", type=float, default=280.0,
                        help="seconds before the runner stops the case (keep it below ctest's own time-out)")
    parser.add_argument("--keep", action="store_true", help="keep the case's temporary folder")
    options = parser.parse_args(arguments)
    unknown = [case for case in options.case if case not in cases]
    if unknown:
        parser.error(f"no case {', '.join(unknown)}; the cases are {', '.join(sorted(cases))}")
    options.cases, options.case = options.case, ",".join(options.case)
    for name in ("bundle", "artifacts") + tuple(flag[2:].replace("-", "_") for flag in required):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    return options


def main(script, description, cases, make_session, tools=(), required=(), private_mounts=()):
    """The whole of a script's main: `make_session(options, root)` makes its session. The cases
    named in `private_mounts` mount file systems: their process gets a mount namespace of its own."""
    options = case_options(description, cases, required)
    if os.environ.get(INSIDE) == "1":
        return run_inside(os.path.basename(script).removesuffix(".py"), cases, options, make_session)
    options.private_mounts = any(case in private_mounts for case in options.cases)
    return run_outside(script, options, tools)


# --- the outer process ------------------------------------------------------------------------------

class Stopped(Exception):
    """The runner itself was asked to stop (ctest interrupted)."""


def _stop_on_signal(number, _frame):
    raise Stopped(signal.Signals(number).name)


def where_it_died(faults, script=None):
    """"FILE:LINE in FUNCTION" of the innermost frame of the thread that faulted, and of the
    innermost frame in the case's script when that is another."""
    block = faults.split("Current thread", 1)
    frames = re.findall(r'File "([^"]+)", line (\d+) in (\S+)', block[1] if len(block) > 1 else faults)
    if not frames:
        return "an unknown place (faulthandler wrote nothing)"

    def place(frame):
        return f"{frame[0]}:{frame[1]} in {frame[2]}"
    where = place(frames[0])
    if script is not None and frames[0][0] != script:
        ours = [frame for frame in frames if frame[0] == script]
        if ours:
            where += f", called from {place(ours[0])}"
    return where


def describe_end(case, status, faults, limit, timed_out, script=None):
    if timed_out:
        return (f"case {case}: still running after {limit:.0f} s, so the runner stopped it; it was at "
                f"{where_it_died(faults, script)}")
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        return f"case {case}: the test process died of {name} at {where_it_died(faults, script)}"
    if status not in (0, 1, ENGINE_CRASHED):
        return f"case {case}: the test process ended with status {status}"
    return None


def run_outside(script, options, tools=()):
    started = time.monotonic()
    status = run_outside_once(script, options, tools)
    # The second run has what is left of the time ctest gives the case.
    left = options.time_limit - (time.monotonic() - started)
    if status == ENGINE_CRASHED and left >= 60:
        print(f"case {options.case}: the web engine's content process crashed while the case ran (see the shell "
              "output above); running the case once more on a fresh display", file=sys.stderr, flush=True)
        options.time_limit = left
        status = run_outside_once(script, options, tools)
    return 1 if status == ENGINE_CRASHED else status


def run_outside_once(script, options, tools=()):
    missing = [tool for tool in TOOLS[options.desktop] + tuple(tools) if shutil.which(tool) is None]
    if missing:
        print(f"{os.path.basename(script)}: {', '.join(missing)} missing (see scripts/setup)", file=sys.stderr)
        return 1
    if getattr(options, "private_mounts", False) and os.geteuid() != 0:
        print(f"case {options.case}: mounts file systems of its own, in a mount namespace of its own, which "
              "needs root", file=sys.stderr)
        return 1
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, _stop_on_signal)
    processes.become_subreaper()
    mark = f"{os.getpid()}-{uuid.uuid4().hex[:12]}"
    # Short: the web view's sockets live under it, and socket paths are limited to 107 bytes.
    root = tempfile.mkdtemp(prefix="tm-e2e-")
    harness = os.path.join(root, "harness")
    os.makedirs(harness)
    environment = dict(os.environ, **make_home(root), **{processes.MARK: mark, INSIDE: "1", ROOT: root,
                                                          mounts.OUTER: mounts.namespace()})
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"):
        environment.pop(name, None)
    os.environ[processes.MARK] = mark  # the display and the bus carry it too
    status, display, display_name, bus, timed_out, message = 1, None, "", None, False, None
    try:
        if options.desktop == "gnome-shell":
            display, environment = gnome_shell.start(environment, os.path.join(harness, "gnome-shell.log"))
        elif options.desktop == "wayland":
            display, socket = displays.start_weston(environment["XDG_RUNTIME_DIR"], os.path.join(harness, "weston.log"),
                                                    environment=environment)
            environment.update(WAYLAND_DISPLAY=socket, GDK_BACKEND="wayland")
        else:
            display, display_name = displays.start_x(environment=environment,
                                                     log_path=os.path.join(harness, "xvfb.log"))
            environment.update(DISPLAY=display_name, GDK_BACKEND="x11")
        if options.desktop != "gnome-shell":
            bus, address = displays.start_session_bus(environment)
            environment["DBUS_SESSION_BUS_ADDRESS"] = address
        # unshare executes the case's process in place: it stays the runner's child.
        private = []
        if getattr(options, "private_mounts", False):
            private = ["unshare", "--mount", "--propagation", "private"]
        case = subprocess.Popen([*private, sys.executable, os.path.abspath(script), *sys.argv[1:]], env=environment)
        try:
            status = case.wait(options.time_limit)
        except subprocess.TimeoutExpired:
            timed_out = True
            case.send_signal(signal.SIGABRT)  # faulthandler writes where it was
            try:
                status = case.wait(15)
            except subprocess.TimeoutExpired:
                case.kill()
                status = case.wait()
        faults = _read(os.path.join(harness, "faults.log"))
        if options.desktop == "x11" and display.poll() is not None:
            # Everything the case showed went with it: say so, with the server's last words.
            print(f"case {options.case}: its X server {display_name} ended while the case ran, with status "
                  f"{display.returncode}; its last output:\n{_read(os.path.join(harness, 'xvfb.log'))[-2000:]}",
                  file=sys.stderr)
            if status in (0, ENGINE_CRASHED):
                status = 1
        message = describe_end(options.case, status, faults, options.time_limit, timed_out, os.path.abspath(script))
        if message:
            print(message, file=sys.stderr)
            if faults.strip():
                print(f"--- the test process's trace (faulthandler) ---\n{faults}", file=sys.stderr)
            status = 1
    except Stopped as why:
        print(f"case {options.case}: the runner was stopped by {why}; stopping the case", file=sys.stderr)
        status = 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        cleaned = cleanup(options, mark, root, display, display_name, bus, environment)
        # The cleanup's own trouble (a process that would not stop) fails the case outright.
        status = 1 if cleaned and status == ENGINE_CRASHED else max(status, cleaned)
    return status


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


def cleanup(options, mark, root, display, display_name, bus, environment):
    """Stops everything of the case and removes its folder; answers 1 when something stayed."""
    servers = display if isinstance(display, list) else [display]
    servers = [server for server in servers + [bus] if server is not None]
    # First what the case left running; the display, the buses and what they started (the
    # accessibility bus, dconf, the shell's helpers) end with them below.
    keep = {server.pid for server in servers}
    keep |= {pid for server in servers for pid, _ in processes.descendants(server.pid)}
    stopped, _ = processes.stop_all(mark, keep=keep)
    if stopped:
        names = ", ".join(f"{name} ({pid})" for pid, name in sorted(stopped.items()))
        print(f"case {options.case}: stopped what it left running: {names}", file=sys.stderr)
    if bus is not None:
        displays.stop_politely(bus)
    if display is not None:
        if options.desktop == "gnome-shell":
            gnome_shell.stop(display, environment)
        elif options.desktop == "x11":
            displays.stop_x(display, display_name)
        else:
            displays.stop_politely(display)
    _, left = processes.stop_all(mark)
    processes.reap()
    status = 0
    if left:
        print(f"case {options.case}: could not stop {left}", file=sys.stderr)
        status = 1
    if options.keep:
        print(f"case {options.case}: its folder is kept at {root}", file=sys.stderr)
    else:
        shutil.rmtree(root, ignore_errors=True)
        if os.path.exists(root):
            print(f"case {options.case}: its folder {root} could not be removed", file=sys.stderr)
            status = 1
    return status


# --- the inner process ------------------------------------------------------------------------------

def keep_accessibility_client_out():
    """A case imports `pyatspi` for its names only: here it is the vocabulary, never the client
    library (which has crashed the case's process); reads go through the accessibility reader."""
    shim = types.ModuleType("pyatspi", "AT-SPI names only; the case's accessibility reads go through "
                                       "session.accessibility (a reader process of its own).")
    for name in dir(vocabulary):
        if name.isupper():
            setattr(shim, name, getattr(vocabulary, name))

    def __getattr__(name):
        raise AttributeError(f"pyatspi.{name}: the accessibility client is not loaded in a case's process; "
                             "read the window through session.widgets(), session.application() or Page")
    shim.__getattr__ = __getattr__
    sys.modules["pyatspi"] = shim


def report_failure(session, case):
    """What a failed case leaves for whoever reads the log: the trace, a screenshot, and the
    last words of the shell, of the dashboard and of the case's other programs."""
    traceback.print_exc()
    if session is None:
        return
    try:
        session.screenshot(f"failed-{case}")
    except Exception as error:  # the picture is a help, not the failure
        print(f"(no screenshot: {error})", file=sys.stderr)
    logs = [("shell output", session.shell_log, 4000), ("dashboard.log", os.path.join(session.data, "dashboard.log"), 3000)]
    logs += [(os.path.basename(path), path, 2000) for path in getattr(session, "failure_logs", [])]
    for title, path, size in logs:
        try:
            with open(path, "rb") as log:
                log.seek(0, os.SEEK_END)
                log.seek(max(0, log.tell() - size))
                print(f"--- {title} (last lines) ---\n{log.read().decode('utf-8', 'replace')}", file=sys.stderr)
        except OSError:
            pass
    try:
        shell = session.shell
        if shell is not None and shell.poll() is None:
            for root in session.accessibility.roots([shell.pid]):
                print("--- the shell's accessibility tree ---\n" + "\n".join(root.dump()[:400]), file=sys.stderr)
    except Exception as error:  # a help for the reader of the log, not the failure
        print(f"(no accessibility tree: {error})", file=sys.stderr)
    if session.accessibility.deaths:
        print("--- accessibility reader ---\n" + "\n".join(session.accessibility.deaths), file=sys.stderr)


def run_case(script_name, case, function, options, root, make_session):
    session = None
    started = time.monotonic()
    try:
        session = make_session(options, root)
        function(session)
        print(f"{script_name} {case}: passed in {time.monotonic() - started:.0f} s", flush=True)
        return 0
    except Exception:
        report_failure(session, case)
        print(f"{script_name} {case}: FAILED after {time.monotonic() - started:.0f} s", flush=True)
        crashed = session is not None and not session.ended_web_process and engine_crashed(session.shell_log)
        return ENGINE_CRASHED if crashed else 1
    finally:
        if session is not None:
            deaths = len(session.accessibility.deaths)
            if deaths:
                print(f"{script_name} {case}: the accessibility reader was replaced {deaths} time(s)",
                      file=sys.stderr)
            session.close()


def run_inside(script_name, cases, options, make_session):
    root = os.environ[ROOT]
    faults = open(os.path.join(root, "harness", "faults.log"), "w")
    faulthandler.enable(file=faults, all_threads=True)
    keep_accessibility_client_out()
    ends = []
    for case in options.cases:
        options.case = case
        ends.append(run_case(script_name, case, cases[case], options, root, make_session))
    failed = [end for end in ends if end != 0]
    if not failed:
        return 0
    return ENGINE_CRASHED if all(end == ENGINE_CRASHED for end in failed) else 1


def engine_crashed(shell_log):
    """Whether the shell logged that the web engine's content process ended unasked."""
    text = _read(shell_log)
    return any(line in text for line in ENGINE_CRASH_LINES)
