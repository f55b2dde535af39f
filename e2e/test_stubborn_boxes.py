"""The two messages of a missing data file under window managers that let map requests go by:
each box shows when asked again, and one that never shows leaves its message on the error
output and ends the game after a bound, never a hang."""

import os
import signal
import time
import unittest

import robustness_common as rc
import valmoro_e2e as e2e
from test_placement import build_stubborn_wm

# How long the game asks a desktop to show a window before it counts as refusing it.
SHOW_LIMIT = 20
MISSING = "WheelPicture_blur_3.bmp"
FIRST = ("Der opstod en fejl", "Det er måske noget galt med filen:")
SECOND = "der opstod en fejl"


class StubbornBoxes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = e2e.make_temp_dir("valmoro-stubborn-boxes-")
        cls.addClassCleanup(e2e.remove_temp_dir, cls.folder)
        cls.wm = build_stubborn_wm(cls.folder)

    def start(self, mode):
        """A session under the stubborn window manager in `mode`, and the game in it with one
        picture of its data folder missing; returns the session, the game and the missing path."""
        spec = e2e.WindowManager(f"stubborn_wm {mode}", (self.wm, mode),
                                 maps_windows=mode != "--never")
        session = e2e.Session(spec).__enter__()
        self.addCleanup(session.__exit__, None, None, None)
        exe, data = rc.scratch_copy(e2e.require_exe(self))
        self.addCleanup(e2e.remove_temp_dir, os.path.dirname(os.path.dirname(exe)))
        missing = os.path.join(data, MISSING)
        os.remove(missing)
        game = session.start(exe, os.path.join(os.path.dirname(e2e.require_exe(self)),
                                               "Datamappe"))
        self.addCleanup(game.stop)
        return session, game, missing

    def check_text(self, session, shot, lines):
        """The box shows each line, in the X server's font as it draws it, one below the other
        in one column."""
        where = [e2e.find_ink(session.screen.text_ink(line), shot) for line in lines]
        self.assertTrue(all(where), f"the lines {lines} found at {where}")
        self.assertEqual(len({x for x, _ in where}), 1, f"the lines start in one column: {where}")
        self.assertEqual([y for _, y in where], sorted(y for _, y in where), "line order")

    def check_refused(self, game, started, messages):
        """The game ended with status 1 after one wait for the desktop, its messages and then
        the refused machine on its error output, in that order."""
        status = game.wait_exit(3 * SHOW_LIMIT)
        took = time.monotonic() - started
        log = game.log()
        self.assertEqual(status, 1, f"the game should end with 1; its output: {log!r}")
        # One wait for the desktop, not one for every window: the first box it never showed
        # tells the game that the desktop refuses its windows.
        self.assertLess(took, 2 * SHOW_LIMIT, f"the game took {took:.1f} s to give up: {log!r}")
        expected = [f"Valmoro: {m}" for m in messages] + [
            'showing the window "Rullamo" failed: the desktop did not show it']
        at = [log.find(text) for text in expected]
        self.assertTrue(all(i >= 0 for i in at), f"{expected} in the game's output {log!r}")
        self.assertEqual(at, sorted(at), f"the order of {expected} in {log!r}")

    def test_both_boxes_show_when_asked_again(self):
        session, game, missing = self.start("--ignore-first")
        _, first = rc.dismiss_message_box(self, session, 1)
        self.check_text(session, first, (FIRST[0], FIRST[1] + missing))
        _, second = rc.dismiss_message_box(self, session, 2)
        self.check_text(session, second, (SECOND,))
        game.window = game.find_window("Rullamo", e2e.STARTING)
        game.assert_alive(self, "both boxes were closed")
        game.close()
        self.assertEqual(game.wait_exit(10), 0, f"exit status; output: {game.log()!r}")

    def test_the_first_box_never_shown(self):
        session, game, missing = self.start("--never")
        started = time.monotonic()
        self.check_refused(game, started, ("\n".join(FIRST) + missing, SECOND))

    def test_the_second_box_never_shown(self):
        # The first box shows when asked again; then the desktop shows nothing more.
        session, game, missing = self.start("--ignore-first")
        box = e2e.wait_for(lambda: session.visible_windows("Valmoro"), e2e.STARTING,
                           "message box 1 captioned 'Valmoro'")[0]
        session.wm.send_signal(signal.SIGUSR1)
        session.focus(box)
        started = time.monotonic()
        session.xdotool("key", "Return")
        self.check_refused(game, started, (SECOND,))
        self.assertNotIn(FIRST[1], game.log(), "the first message, shown, went to the screen only")


if __name__ == "__main__":
    e2e.main()
