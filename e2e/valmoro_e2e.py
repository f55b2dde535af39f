"""valmoro_e2e — the desktop end-to-end tests' entry: the game run under Xvfb and a window manager,
played and read off the screen; gathers the harness, the reading, the accounting and the X session."""

import argparse
import os
import sys
import unittest

from accounting import (PlayChecks, Roll, RollTracker, auto_holds, check_account, split_rolls,
                        watch_rolls)
from harness import (STARTING, Options, ProgramLog, install_signal_cleanup, make_temp_dir,
                     processes_with, read_line, remove_temp_dir, require_exe, spawn, stop_process,
                     wait_for, wait_steady)
from machine import (CHERRY, CLIENT_SIZE, COUNTER, DIGITS, HOLDS, JOKER, LINE_PAYS, REELS,
                     ROLL, SCOREBOARD_SIZE, STRIPS, SYMBOL_NAMES, THREE_OF_A_KIND, Machine,
                     MachineView, Pictures, centre, line_text, load_rgb, pay, save_png)
from xsession import (DEFAULT_WM, PLACEMENT_SLACK, WINDOW_MANAGERS, Game, Geometry, Screen,
                      Session, WindowManager, chosen_wm, find_ink, load_xlib, ocr)

__all__ = [
    "CHERRY", "CLIENT_SIZE", "COUNTER", "DEFAULT_WM", "DIGITS", "HOLDS", "JOKER", "LINE_PAYS",
    "PLACEMENT_SLACK", "REELS", "ROLL", "SCOREBOARD_SIZE", "STARTING", "STRIPS", "SYMBOL_NAMES",
    "THREE_OF_A_KIND", "WINDOW_MANAGERS", "Game", "GameTestCase", "Geometry", "Machine",
    "MachineView", "Options", "Pictures", "PlayChecks", "ProgramLog", "Roll", "RollTracker",
    "Screen", "Session", "WindowManager", "auto_holds", "centre", "check_account", "chosen_wm", "find_ink",
    "install_signal_cleanup", "line_text", "load_rgb", "load_xlib", "main", "make_temp_dir", "ocr",
    "pay", "processes_with", "read_line", "remove_temp_dir", "require_exe", "save_png",
    "spawn", "split_rolls", "stop_process", "wait_for", "wait_steady", "watch_rolls",
]


def main():
    """Entry of each test file: takes our options, hands the rest to unittest."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", help="the built valmoro executable")
    parser.add_argument("--resources", help="the source tree's resources folder")
    parser.add_argument("--shots", help="folder for the README screenshots")
    parser.add_argument("--wm", choices=sorted(WINDOW_MANAGERS),
                        help="the window manager to run the game under (default: openbox, or "
                             "$VALMORO_E2E_WM)")
    parser.add_argument("--slow", action="store_true",
                        help="run every X session on one core shared with a busy loop")
    parser.add_argument("--starts", type=int, default=1,
                        help="how often the placement tests start the game")
    known, rest = parser.parse_known_args()
    Options.wm = known.wm
    Options.slow = known.slow
    Options.starts = known.starts
    Options.exe = os.path.abspath(known.exe) if known.exe else None
    Options.resources = os.path.abspath(known.resources) if known.resources else None
    Options.shots = os.path.abspath(known.shots) if known.shots else None
    install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


class GameTestCase(unittest.TestCase):
    """One X server and window manager for the whole class, a freshly started game per test."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)

    def setUp(self):
        self.game = self.session.start(require_exe(self))
        self.addCleanup(self.game.stop)
        self.game.wait_ready()
        self.session.xdotool("mousemove", 0, 0)
