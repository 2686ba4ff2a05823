#!/usr/bin/python3
"""The end-to-end runner with cases that misbehave on purpose (harness_check_e2e.py): a case that
dies of SIGSEGV or hangs is reported with where it was, and neither leaves a process or a folder
behind; a fault in a probe is raised at once; a dead or hung accessibility reader is replaced; a
case that failed after the web engine crashed on its own runs once more.

    harness_test.py BUILD/Tallowmere.app
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.artifacts = tempfile.mkdtemp(prefix="tallowmere-harness-test-")
        self.addCleanup(shutil.rmtree, self.artifacts, True)

    def run_case(self, case, time_limit=120):
        started = time.monotonic()
        done = subprocess.run([sys.executable, os.path.join(HERE, "harness_check_e2e.py"), "--bundle", BUNDLE,
                               "--artifacts", self.artifacts, "--case", case, "--time-limit", str(time_limit)],
                              capture_output=True, text=True, timeout=time_limit + 120)
        return done, time.monotonic() - started

    def assert_nothing_left(self, case):
        with open(os.path.join(self.artifacts, f"harness-check-{case}.json"), encoding="utf-8") as file:
            record = json.load(file)
        self.assertEqual([pid for pid in record["pids"] if alive(pid)], [], "processes of the case were left")
        self.assertFalse(os.path.exists(record["root"]), "the case's folder was left")

    def test_a_crash_is_reported_with_its_place_and_leaves_nothing(self):
        done, _ = self.run_case("crash")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"case crash: the test process died of SIGSEGV at \S+:\d+ in string_at, "
                                      r"called from \S*harness_check_e2e\.py:\d+ in case_crash")
        self.assert_nothing_left("crash")

    def test_a_hang_is_stopped_at_the_time_limit_with_its_place(self):
        done, took = self.run_case("hang", time_limit=10)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"case hang: still running after 10 s, so the runner stopped it; it was at "
                                      r"\S*harness_check_e2e\.py:\d+ in case_hang")
        self.assertLess(took, 60)
        self.assert_nothing_left("hang")

    def test_a_fault_in_a_probe_is_raised_at_once(self):
        done, _ = self.run_case("predicate_bug")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_dead_or_hung_reader_is_replaced(self):
        done, _ = self.run_case("reader_restarts")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("accessibility reader: while reading roots: the reader died of SIGSEGV", done.stderr)
        self.assertIn("the accessibility reader was replaced 2 time(s)", done.stderr)

    def test_reading_from_the_start_leaves_the_shell_quiet(self):
        done, _ = self.run_case("read_from_the_start")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_only_a_crash_of_the_engine_itself_runs_a_case_again(self):
        for case, status, runs in (("engine_crash", 0, 2), ("engine_ended_by_case", 1, 1)):
            with self.subTest(case=case):
                done, _ = self.run_case(case)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                with open(os.path.join(self.artifacts, f"harness-check-{case}-runs"), encoding="utf-8") as file:
                    self.assertEqual(len(file.readlines()), runs)
                again = f"case {case}: the web engine's content process crashed while the case ran"
                self.assertEqual(again in done.stderr, runs == 2, done.stderr)


# Run as the first process of a process-id namespace of its own, where the next id can be chosen:
# the adopted process ends and is reaped by its parent, and a newcomer takes its id.
REUSED_ID = """
import os, signal, subprocess, sys
sys.path.insert(0, sys.argv[1])
from harness.processes import AdoptedProcess
first = subprocess.Popen(["sleep", "600"])
adopted = AdoptedProcess(first.pid)
first.kill()
first.wait()
with open("/proc/sys/kernel/ns_last_pid", "w") as last:
    last.write(str(first.pid - 1))
newcomer = subprocess.Popen(["sleep", "600"])
try:
    assert newcomer.pid == first.pid, "the id was not taken again"
    ended = adopted.poll() is not None
    adopted.kill()
    try:
        newcomer.wait(2)
        survived = False
    except subprocess.TimeoutExpired:
        survived = True
    print(f"ended={ended} newcomer-survived={survived}")
finally:
    newcomer.kill()
    newcomer.wait()
"""


class AdoptedProcessTest(unittest.TestCase):
    def test_a_later_process_with_the_same_id_is_not_the_adopted_one(self):
        done = subprocess.run(["unshare", "--pid", "--fork", "--mount", "--mount-proc", sys.executable, "-c", REUSED_ID,
                               HERE], capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "ended=True newcomer-survived=True"), done.stderr)


if __name__ == "__main__":
    unittest.main()
