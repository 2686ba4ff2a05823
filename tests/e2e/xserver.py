"""A private X server for window tests and benchmarks.

`Xvfb -displayfd` picks its display by lock files in /tmp, which processes in other mount
namespaces on the same machine do not see, while X clients connect to the abstract socket
"@/tmp/.X11-unix/X<n>", which every process on the machine shares. So a display is chosen
here among numbers that no abstract X socket uses, and the server counts as started only
once that socket exists and belongs to it.

The server runs with "-noreset": by default an X server resets each time its last client
disconnects, and a client that connects during the reset is refused.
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


def start(width=1400, height=1000, attempts=10, timeout=15.0):
    """Starts Xvfb; answers (process, ":n")."""
    for _ in range(attempts):
        in_use = _abstract_sockets()
        number = random.randrange(100, 30000)
        name = f"@/tmp/.X11-unix/X{number}"
        if name in in_use or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
                                   # Without it the server resets whenever its last client leaves,
                                   # and a client connecting at that moment is refused.
                                   "-noreset"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while server.poll() is None and time.monotonic() < deadline:
            listening = _abstract_sockets().get(name, set())
            if listening:
                if listening & _socket_inodes(server.pid):
                    return server, f":{number}"
                break  # someone else took the name in the meantime
            time.sleep(0.05)
        server.kill()
        server.wait()
    raise RuntimeError("no X server could be started")
