"""A private X server for window tests and benchmarks (see harness/displays.py for why it is
chosen this way): start() answers (process, ":n"); stop(process, ":n") ends it and what it left."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.displays import start_x as start, stop_x as stop  # noqa: E402,F401
