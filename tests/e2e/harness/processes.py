"""The processes of a case: finding them, and stopping every one of them at the end.

The runner makes itself the "subreaper" of what it starts, so a process whose parent ended (the
dashboard, which runs in a session of its own, or anything that detaches) stays below the runner
instead of going to PID 1; and every process of a case carries the case's mark in its environment.
At the end the runner stops, by process id, everything below it and everything with its mark.
"""

import ctypes
import os
import select
import signal
import time

from .waiting import wait_for

MARK = "TALLOWMERE_E2E_RUN"
PR_SET_CHILD_SUBREAPER = 36


def all_processes():
    """pid -> (parent pid, command name, executable path or None), zombies left out."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/stat", "rb") as stat:
                raw = stat.read().decode("utf-8", "replace")
            name = raw[raw.index("(") + 1:raw.rindex(")")]
            fields = raw[raw.rindex(")") + 2:].split()
            if fields[0] == "Z":
                continue
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                exe = None
            table[pid] = (int(fields[1]), name, exe)
        except (OSError, ValueError, IndexError):
            continue
    return table


def descendants(root, table=None):
    """[(pid, (parent, name, exe))] of every process below `root`."""
    table = all_processes() if table is None else table
    children = {}
    for pid, (parent, _, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return [(pid, table[pid]) for pid in found if pid in table]


def processes_running(executable):
    """The running processes of that executable (also once it was deleted or replaced)."""
    real = os.path.realpath(executable)
    return sorted(pid for pid, (_, _, exe) in all_processes().items()
                  if exe is not None and os.path.realpath(exe.removesuffix(" (deleted)")) == real)


def process_environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as file:
        return dict(entry.decode("utf-8", "replace").split("=", 1) for entry in file.read().split(b"\0") if b"=" in entry)


def marked(mark, table=None):
    """The processes whose environment carries this case's mark."""
    wanted = f"{MARK}={mark}".encode()
    found = []
    for pid in (all_processes() if table is None else table):
        try:
            with open(f"/proc/{pid}/environ", "rb") as file:
                if wanted in file.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            continue
    return found


class AdoptedProcess:
    """A process of the application that the test did not start (the update helper did),
    watched as Session watches its own child. It is held by a process file descriptor taken
    when it is adopted: once it has ended and its parent has reaped it, its id is free for any
    process on the machine (another case's X server, say), and neither a check nor a kill by
    that id may reach the newcomer."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None
        try:
            self._handle = os.pidfd_open(pid)
        except ProcessLookupError:
            self._handle = None
            self.returncode = -1

    def poll(self):
        if self.returncode is None:
            watch = select.poll()
            watch.register(self._handle, select.POLLIN)
            if watch.poll(0):  # readable once it has ended, zombie or reaped
                # Not ours to reap: its status is unknown here.
                self.returncode = -1
                os.close(self._handle)
                self._handle = None
        return self.returncode

    def kill(self):
        if self.poll() is None:
            try:
                signal.pidfd_send_signal(self._handle, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def wait(self, timeout=30):
        wait_for(f"process {self.pid} to end", lambda: self.poll() is not None, timeout)
        return self.returncode

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            os.close(self._handle)


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap():
    """Collects the ends of this process's children (orphans come to a subreaper)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def case_processes(mark, keep=()):
    """pid -> name of every process of the case: below this process or carrying its mark."""
    table = all_processes()
    found = {pid: info[1] for pid, info in descendants(os.getpid(), table)}
    for pid in marked(mark, table):
        if pid != os.getpid():
            found[pid] = table[pid][1]
    for pid in keep:
        found.pop(pid, None)
    return found


def stop_all(mark, keep=(), timeout=10.0):
    """Kills every process of the case (but `keep`) by its id until none is left; answers
    pid -> name of what was stopped, and of what would not go (under "left")."""
    stopped = {}
    deadline = time.monotonic() + timeout
    while True:
        found = case_processes(mark, keep)
        if not found:
            return stopped, {}
        if time.monotonic() > deadline:
            return stopped, found
        for pid, name in found.items():
            stopped[pid] = name
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
        reap()
