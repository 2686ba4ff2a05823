"""The window as assistive technology sees it, read by a reader process of its own.

The AT-SPI client library has crashed a case's process (SIGSEGV inside its cache while a dialog
came and went), so the case's process never loads it: `AccessibilityReader` keeps one reader
process (atspi_reader.py) running, asks it over a pipe, and gives each request a time limit. A
reader that dies or does not answer in time is stopped, recorded, and replaced by a new one at
the next request; the request that met it counts as "not yet" (`NotYet`), so a wait asks again.

`Node` is one object of a tree read at one moment: its role, name and children as they were then
(`refreshed()` reads it again), while its state, actions, place and text are asked afresh each
time. It answers both to the AT-SPI client's names (`getRoleName()`, `childCount`, `node[i]`,
`queryAction()`, `queryComponent()`, `getState().contains(...)`) and to shorter ones (`role`,
`children()`, `below()`, `texts()`, `do_action()`, `extents()`, `has_state()`, `text()`).
"""

import collections
import json
import os
import select
import signal
import subprocess
import sys
import time

from .vocabulary import DESKTOP_COORDS, WINDOW_COORDS, role_name, state_set
from .waiting import CaseFailure, NotYet, wait_for

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_reader.py")


class Unsupported(NotYet, NotImplementedError):
    """The object does not offer that interface (or is going away and no longer does)."""


class ReaderFault(RuntimeError):
    """The request was wrong, or the reader has a bug: reported at once, never waited out."""


def signal_name(status):
    try:
        return signal.Signals(-status).name
    except ValueError:
        return f"signal {-status}"


class AccessibilityReader:
    """One case's reader process, started on first use and again after each death."""

    def __init__(self, log_path, environment=None, run_as=()):
        self.log_path = log_path
        self.environment = environment
        # A command that runs the reader as another user (see Session.run_as): a screen reader is
        # a program of the user whose desktop it reads, on that user's accessibility bus.
        self.run_as = list(run_as)
        self.process = None
        self.log = None
        self.buffer = b""
        self.counter = 0
        self.deaths = []  # one line for each reader that died or was stopped

    def _start(self):
        os.makedirs(os.path.dirname(self.log_path), exist_ok=True)
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen([*self.run_as, sys.executable, "-X", "faulthandler", READER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log, env=self.environment,
                                        close_fds=True)
        self.buffer = b""

    def _stop(self, why):
        process, self.process = self.process, None
        if process is None:
            return
        if process.poll() is None:
            process.kill()
        status = process.wait()
        for stream in (process.stdin, process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.log.close()
        ended = f"died of {signal_name(status)}" if status < 0 else f"ended with status {status}"
        self.deaths.append(f"{why}: the reader {ended} (pid {process.pid}; its output is in {self.log_path})")
        print(f"accessibility reader: {self.deaths[-1]}", file=sys.stderr, flush=True)
        # Its last words say why, where the log may be gone with the case's folder.
        try:
            with open(self.log_path, "rb") as log:
                log.seek(0, os.SEEK_END)
                log.seek(max(0, log.tell() - 1500))
                tail = log.read().decode("utf-8", "replace").strip()
        except OSError:
            tail = ""
        if tail:
            print(f"accessibility reader: its last output:\n{tail}", file=sys.stderr, flush=True)

    def request(self, operation, timeout=45.0, **fields):
        """Answers the reader's value; raises NotYet when it could not be read this time."""
        if self.process is None:
            self._start()
        self.counter += 1
        line = json.dumps({"id": self.counter, "op": operation, **fields}).encode() + b"\n"
        what = f"{operation} {fields.get('path', '')}".strip()
        try:
            self.process.stdin.write(line)
            self.process.stdin.flush()
        except OSError:
            self._stop(f"while asked for {what}")
            raise NotYet(f"the accessibility reader died before it was asked for {what}; a new one will answer")
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                self._stop(f"no answer to {what} within {timeout:.0f} s")
                raise NotYet(f"the accessibility reader did not answer {what} in time; a new one will answer")
            # poll, not select: a case may hold descriptors past select's 1024.
            watch = select.poll()
            watch.register(self.process.stdout, select.POLLIN | select.POLLHUP)
            if watch.poll(left * 1000):
                chunk = os.read(self.process.stdout.fileno(), 1 << 20)
                if not chunk:
                    self._stop(f"while reading {what}")
                    raise NotYet(f"the accessibility reader died while reading {what}; a new one will answer")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = json.loads(line)
        if answer.get("id") != self.counter:
            self._stop(f"an answer out of turn for {what}")
            raise NotYet("the accessibility reader answered out of turn; a new one will answer")
        if "value" in answer:
            return answer["value"]
        if "unsupported" in answer:
            raise Unsupported(f"{what}: {answer['unsupported']}")
        if "gone" in answer:
            raise NotYet(f"{what}: {answer['gone']}")
        raise ReaderFault(f"the accessibility reader could not do {what}:\n{answer.get('bug')}")

    def close(self):
        process, self.process = self.process, None
        if process is None:
            return
        try:
            process.stdin.close()
            process.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            process.kill()
            process.wait()
        process.stdout.close()
        self.log.close()

    # What cases ask --------------------------------------------------------------------------

    def roots(self, pids, kind="application"):
        """The trees of the applications ("application") or web documents ("web") that these
        processes registered on the accessibility bus, read now."""
        trees = []
        for record in self.request("roots", pids=sorted(pids), kind=kind):
            tree = self.tree(record["bus"], record["path"])
            tree.pid = record["pid"]
            trees.append(tree)
        return trees

    def wait_for_registry(self, timeout=120.0):
        """Returns once the accessibility bus and its registry answer, starting them if need be.
        GTK gives up on a process whose bus launcher or registry has not answered within its
        D-Bus time-out (25 s), and then never shows that process's windows on the bus; a desktop
        has both running before any application starts, and a test that shows a window to read
        it should have too."""
        try:
            wait_for("the accessibility registry to answer", lambda: self.request("registry") is not None, timeout)
        except CaseFailure as failure:
            raise CaseFailure(f"{failure}. Without it GTK lists an application on the accessibility bus with no "
                              f"windows, so nothing shown could be read; the reader's output is in "
                              f"{self.log_path} (kept with --keep)") from None

    def tree(self, bus, path, timeout=120.0):
        return Node(self, self.request("tree", timeout=timeout, bus=bus, path=path))


Extents = collections.namedtuple("Extents", "x y width height")


class StateSet:
    def __init__(self, states):
        self.states = states

    def contains(self, state):
        return int(state) in self.states

    def __contains__(self, state):
        return self.contains(state)

    def __repr__(self):
        return f"StateSet({sorted(self.states)})"


class Action:
    """The object's actions, as the AT-SPI client's Action interface offers them."""

    def __init__(self, node):
        self.node = node
        self.names = node.actions()

    @property
    def nActions(self):  # noqa: N802 (the AT-SPI client's name)
        return len(self.names)

    def getName(self, index):  # noqa: N802
        return self.names[index]

    def doAction(self, index):  # noqa: N802
        return self.node.do_action(index)


class Component:
    def __init__(self, node):
        self.node = node

    def getExtents(self, coords=DESKTOP_COORDS):  # noqa: N802
        return Extents(*self.node.reader.request("extents", bus=self.node.bus, path=self.node.path, coords=int(coords)))


class Text:
    def __init__(self, node):
        self.node = node

    def getText(self, start=0, end=-1):  # noqa: N802
        return self.node.reader.request("text", bus=self.node.bus, path=self.node.path, start=start, end=end)


class Node:
    def __init__(self, reader, record, parent=None):
        self.reader = reader
        self.bus = record["bus"]
        self.path = record["path"]
        self.pid = record.get("pid")
        self.role = record.get("role")
        self.name = record.get("name")
        self.parent = parent
        self._children = [Node(reader, child, self) for child in record.get("children", [])] \
            if "children" in record else None

    def __repr__(self):
        return f"<{self.role_name} {self.name!r} at {self.bus}{self.path}>"

    def __eq__(self, other):
        return isinstance(other, Node) and (self.bus, self.path) == (other.bus, other.path)

    def __hash__(self):
        return hash((self.bus, self.path))

    # The tree as it was read ------------------------------------------------------------------

    def refreshed(self):
        """This object and its subtree read again now."""
        return self.reader.tree(self.bus, self.path)

    def children(self):
        if self._children is None:
            fresh = self.refreshed()
            self._children, self.role, self.name = fresh._children, fresh.role, fresh.name
        return self._children

    @property
    def role_name(self):
        return role_name(self.role) if self.role is not None else "?"

    def getRoleName(self):  # noqa: N802
        return self.role_name

    @property
    def childCount(self):  # noqa: N802
        return len(self.children())

    def __len__(self):
        return len(self.children())

    def __getitem__(self, index):
        return self.children()[index]

    def __iter__(self):
        return iter(self.children())

    def below(self):
        """This node and every node under it, each before its children, children in order."""
        found, stack = [], [self]
        while stack:
            node = stack.pop()
            found.append(node)
            stack.extend(reversed(node.children()))
        return found

    def find(self, role=None, name=None):
        """The nodes of the subtree with this role (a number or a role name) and name."""
        return [node for node in self.below()
                if (role is None or node.role == role or node.role_name == role) and (name is None or node.name == name)]

    def texts(self):
        """Every name in the subtree: a dialog's title and message are labels inside it."""
        return [node.name for node in self.below() if node.name]

    def dump(self, depth=0):
        """The subtree as indented lines of role and name, for a failure's report."""
        lines = [f"{'  ' * depth}{self.role_name} {self.name!r}"]
        for child in self.children():
            lines += child.dump(depth + 1)
        return lines

    def clear_cache(self):
        """Kept for cases written for the AT-SPI client: reads here are always fresh."""

    # Asked afresh ---------------------------------------------------------------------------------

    def states(self):
        return state_set(self.reader.request("state", bus=self.bus, path=self.path))

    def getState(self):  # noqa: N802
        return StateSet(self.states())

    def has_state(self, state):
        return int(state) in self.states()

    def current_name(self):
        return self.reader.request("name", bus=self.bus, path=self.path)

    def actions(self):
        return self.reader.request("actions", bus=self.bus, path=self.path)

    def do_action(self, action):
        """Does the action named (or numbered); answers the application's answer, or "sent"."""
        return self.reader.request("do_action", bus=self.bus, path=self.path, action=action)

    def queryAction(self):  # noqa: N802
        return Action(self)

    def queryComponent(self):  # noqa: N802
        return Component(self)

    def queryText(self):  # noqa: N802
        return Text(self)

    def extents(self, within_window=False):
        """(x, y, width, height) on the screen, or within its window."""
        return tuple(Component(self).getExtents(WINDOW_COORDS if within_window else DESKTOP_COORDS))

    def text(self):
        return Text(self).getText(0, -1)
