"""The display servers and the session bus a case runs on, started by the runner.

X: `Xvfb -displayfd` picks its display by lock files in /tmp, which processes in other mount
namespaces on the same machine do not see, while X clients connect to the abstract socket
"@/tmp/.X11-unix/X<n>", which every process on the machine shares. So a display is chosen here
among numbers that no abstract X socket uses, and the server counts as started only once that
socket exists and belongs to it. It runs with "-noreset": by default an X server resets each time
its last client disconnects, and a client that connects during the reset is refused.

Wayland: a headless weston with the software renderer, its socket in the case's runtime folder.
"""

import os
import random
import subprocess
import time


def _abstract_sockets():
    """Abstract socket name -> inodes listening on it."""
    found = {}
    with open("/proc/net/unix", encoding="ascii", errors="replace") as table:
        next(table)
        for line in table:
            fields = line.split()
            if len(fields) >= 8 and fields[7].startswith("@"):
                found.setdefault(fields[7], set()).add(fields[6])
    return found


def _socket_inodes(pid):
    inodes = set()
    try:
        for entry in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{entry}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
    except OSError:
        pass
    return inodes


def start_x(width=1400, height=1000, attempts=10, timeout=15.0, environment=None, log_path=None):
    """Starts Xvfb; answers (process, ":n"). Its output goes to `log_path`, when given: a server
    that ends under a case says why there."""
    for _ in range(attempts):
        in_use = _abstract_sockets()
        number = random.randrange(100, 30000)
        name = f"@/tmp/.X11-unix/X{number}"
        if name in in_use or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        with open(log_path or os.devnull, "ab") as log:
            server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten",
                                       "tcp", "-noreset"], stdout=log, stderr=subprocess.STDOUT, env=environment)
        deadline = time.monotonic() + timeout
        while server.poll() is None and time.monotonic() < deadline:
            listening = _abstract_sockets().get(name, set())
            if listening:
                if listening & _socket_inodes(server.pid):
                    return server, f":{number}"
                break  # someone else took the name in the meantime
            time.sleep(0.05)
        stop_x(server, f":{number}")
    raise RuntimeError("no X server could be started")


def stop_x(server, display):
    """Ends the server so that it removes its lock file and socket; kills it if it will not."""
    stop_politely(server)
    number = display.lstrip(":")
    # A killed server leaves these; nobody else can own them while its number was ours.
    for leftover in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"):
        try:
            if os.path.exists(leftover) and not _owned_by_live_x(number):
                os.remove(leftover)
        except OSError:
            pass


def _owned_by_live_x(number):
    try:
        with open(f"/tmp/.X{number}-lock", encoding="ascii") as lock:
            pid = int(lock.read().strip())
        os.kill(pid, 0)
        return True
    except (OSError, ValueError):
        return False


def start_weston(runtime, log_path, width=1440, height=900, timeout=30.0, environment=None, scale=1,
                 socket="wayland-e2e"):
    """Starts a headless weston whose socket is `runtime`/`socket`; answers (process, socket
    name). `runtime` is the XDG_RUNTIME_DIR that its clients use too. The size is in logical pixels:
    at `scale` 2 the output has twice as many device pixels each way."""
    environment = dict(environment or os.environ, XDG_RUNTIME_DIR=runtime)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    with open(log_path, "ab") as log:
        # --debug lets weston-screenshooter take the screenshots; --no-config keeps the home's
        # weston.ini out of it.
        server = subprocess.Popen(["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}",
                                   f"--width={width}", f"--height={height}", f"--scale={scale}", "--idle-time=0",
                                   "--no-config", "--debug"],
                                  stdout=log, stderr=subprocess.STDOUT, env=environment, cwd=runtime)
    _wait_for_weston(server, os.path.join(runtime, socket), log_path, timeout)
    return server, socket


WESTON_ON_X_CONFIG = """[core]
backend=x11-backend.so
idle-time=0

[shell]
panel-position=none
background-color=0xff204060
"""


def start_weston_on_x(runtime, log_path, display, outputs, socket="wayland-outputs", timeout=30.0, environment=None):
    """Starts weston nested on the X server `display`, one output per (width, height) in
    `outputs`, laid out left to right in that order as its clients see them; each output is an X
    window named "Weston Compositor - screenN". Unlike the headless backend it has an input seat,
    whose pointer follows the X pointer over those windows. Answers (process, socket name)."""
    environment = dict(environment or os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY=display)
    environment.pop("WAYLAND_DISPLAY", None)
    config = os.path.join(runtime, f"{socket}.ini")
    with open(config, "w", encoding="utf-8") as file:
        file.write(WESTON_ON_X_CONFIG)
        for index, (width, height) in enumerate(outputs):
            file.write(f"\n[output]\nname=screen{index}\nmode={width}x{height}\n")
    with open(log_path, "ab") as log:
        server = subprocess.Popen(["weston", f"--config={config}", "--use-pixman", f"--output-count={len(outputs)}",
                                   f"--socket={socket}"], stdout=log, stderr=subprocess.STDOUT, env=environment,
                                  cwd=runtime)
    _wait_for_weston(server, os.path.join(runtime, socket), log_path, timeout)
    return server, socket


def _wait_for_weston(server, path, log_path, timeout):
    """Waits until the weston `server` listens on its socket `path`; one that ends first or
    takes longer than `timeout` is an error (and is stopped)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise RuntimeError(f"weston ended with status {server.returncode} at start (see {log_path})")
        if os.path.exists(path) and _listening_on(path, server.pid):
            return
        time.sleep(0.05)
    stop_politely(server)
    raise RuntimeError(f"weston did not open {path} within {timeout:.0f} s (see {log_path})")


def _listening_on(path, pid):
    with open("/proc/net/unix", encoding="utf-8", errors="replace") as table:
        inodes = {line.split()[6] for line in list(table)[1:] if line.rstrip().endswith(" " + path)}
    return bool(inodes & _socket_inodes(pid))


def stop_politely(process, timeout=10.0):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_session_bus(environment, config=None, run_as=()):
    """A private D-Bus bus (the session's, or a stand-in system bus with `config`), its own
    process; answers (process, address). Services it starts inherit `environment`; `run_as` is a
    command that runs the bus (and so what it starts) as another user."""
    read_end, write_end = os.pipe()
    command = [*run_as, "dbus-daemon", "--nofork", "--nopidfile", f"--print-address={write_end}"]
    command.append(f"--config-file={config}" if config else "--session")
    bus = subprocess.Popen(command, pass_fds=(write_end,), env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        address = reader.readline().strip()
    if not address:
        bus.wait()
        raise RuntimeError(f"dbus-daemon ended with status {bus.returncode} before giving its address")
    return bus, address
