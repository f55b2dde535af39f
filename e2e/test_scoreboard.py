"""The pay-table window: F1 shows and hides it beside the main window, on top, focus kept."""

import os
import re

import numpy as np

import valmoro_e2e as e2e

SCOREBOARD = "Form_Scoreboard"


class Scoreboard(e2e.GameTestCase):

    def setUp(self):
        super().setUp()
        # A compositing desktop draws a shadow around the pay table, and beside the machine that
        # shadow falls over the machine's right edge: here the machine is read from its window.
        self.game.read_screen = False

    def shown(self):
        ids = self.session.visible_windows(SCOREBOARD, pid=self.game.proc.pid)
        return ids[0] if ids else None

    def f1_shows(self):
        self.game.key("F1")
        return e2e.wait_for(self.shown, 5, "the scoreboard to show after F1")

    def wait_hidden(self, why):
        e2e.wait_for(lambda: self.shown() is None, 5, f"the scoreboard to hide after {why}")

    def wait_beside(self, board):
        """Waits until the scoreboard's outer left edge meets the main window's outer right edge,
        outer tops level; returns both geometries."""
        seen = []

        def beside():
            main, sb = self.session.geometry(self.game.window), self.session.geometry(board)
            seen[:] = [main.outer, sb.outer]
            mx, my, mw, _ = main.outer
            sx, sy, _, _ = sb.outer
            slack = e2e.PLACEMENT_SLACK
            return (sb.viewable and abs(sx - (mx + mw)) <= slack and abs(sy - my) <= slack
                    and (main, sb))

        return e2e.wait_for(beside, 5, "the scoreboard beside the main window",
                            lambda: f"main window (outer) {seen[0]}, scoreboard (outer) {seen[1]}")

    def wait_above(self, board):
        """The pay table on top: the game asks for it afresh at each showing, which the window
        manager takes in in its own time, after it has placed the window."""
        e2e.wait_for(lambda: "_NET_WM_STATE_ABOVE" in self.session.net_wm_state(board), 5,
                     "the pay table to stay on top", lambda: self.session.net_wm_state(board))

    def focus_as_a_click_would(self, window):
        """Where the desktop gives no focus on the tests' clicks, asks it for the focus as a
        click would have given it (EWMH's activation)."""
        if self.session.cannot("focus a window on a click of the tests'"):
            self.session.xdotool("windowactivate", window)

    def rolls_at_once(self):
        """Enter rolls without a click: the focus is on the main window."""
        start = self.game.rest()
        rolls, final = e2e.watch_rolls(self.game, lambda: self.game.key("Return"), 1, timeout=3)
        self.assertEqual(len(rolls), 1)
        e2e.check_account(self, start, rolls, final)

    def test_f1_shows_the_pay_table_beside_the_main_window_and_hides_it(self):
        before = self.game.rest()
        board = self.f1_shows()
        main, sb = self.wait_beside(board)
        self.assertEqual((sb.width, sb.height), e2e.SCOREBOARD_SIZE, "scoreboard client area")
        self.wait_above(board)
        e2e.wait_for(lambda: self.session.active_window() == self.game.window, 3,
                     "the focus back on the main window")
        self.assertEqual(self.game.rest(), before, "showing the scoreboard changed the machine")
        self.check_picture(board)
        if e2e.Options.shots:
            left = min(main.outer[0], sb.outer[0])
            top = min(main.outer[1], sb.outer[1])
            right = max(main.outer[0] + main.outer[2], sb.outer[0] + sb.outer[2])
            bottom = max(main.outer[1] + main.outer[3], sb.outer[1] + sb.outer[3])
            shot = self.session.screenshot((left, top, right - left, bottom - top))
            # The bare desktop around the two windows is left transparent.
            alpha = np.zeros(shot.shape[:2], np.uint8)
            for x, y, w, h in (main.outer, sb.outer):
                alpha[y - top:y - top + h, x - left:x - left + w] = 255
            e2e.save_png(np.dstack([shot, alpha]),
                         os.path.join(e2e.Options.shots, "screenshot-scoreboard.png"))
        self.rolls_at_once()
        for n in range(2):
            with self.subTest(toggle=n + 1):
                self.game.key("F1")
                self.wait_hidden("the next F1")
                self.game.assert_alive(self, "F1 hid the scoreboard")
                board = self.f1_shows()
                self.wait_beside(board)

    def check_picture(self, board):
        """The pay table as stored, within what JPEG compression changes."""
        if not e2e.Options.resources:
            self.skipTest("--resources not given")
        reference = e2e.load_rgb(os.path.join(e2e.Options.resources, "scoreboard.png")).astype(int)
        w, h = e2e.SCOREBOARD_SIZE
        # The stored JPEG differs from its source by about 3 on average and 26 at the 99th
        # percentile; a picture one pixel off its place already differs by 17 and 199.  A
        # desktop may fade a window in as it shows it, so the picture is given a moment.
        seen = []

        def shows_pay_table():
            shown = self.session.shown(board, w, h)
            if shown is None:
                return False
            diff = np.abs(shown.astype(int) - reference)
            seen[:] = [diff.mean(), np.percentile(diff, 99)]
            return seen[0] < 6 and seen[1] < 60

        e2e.wait_for(shows_pay_table, 3, "the scoreboard to show the pay table",
                     lambda: f"differences: mean {seen[0]:.1f}, 99th percentile {seen[1]:.0f}"
                     if seen else "unreadable")

    def on_screen(self, window):
        """Whether the desktop shows the window: mapped, and not minimised (a compositing desktop
        keeps a minimised window mapped and says so in its state)."""
        geometry = self.session.geometry(window)
        return (geometry is not None and geometry.viewable
                and "_NET_WM_STATE_HIDDEN" not in self.session.net_wm_state(window))

    def minimise(self, window, what):
        """The desktop's own minimise, as its minimise box does it (ICCCM's iconic state);
        skipped where the desktop lets no program or player minimise the window."""
        allowed = self.session.xprop(window, "_NET_WM_ALLOWED_ACTIONS")
        if "_NET_WM_ACTION_MINIMIZE" not in re.findall(r"_NET_WM_ACTION_\w+", allowed):
            self.skipTest(f"this desktop lets nobody minimise the {what}")
        self.session.xdotool("windowminimize", window)
        e2e.wait_for(lambda: not self.on_screen(window), 5, f"the {what} to be minimised")

    def test_a_pay_table_the_desktop_minimised_comes_back_with_one_f1(self):
        board = self.f1_shows()
        self.wait_beside(board)
        e2e.wait_for(lambda: self.session.active_window() == self.game.window, 3,
                     "the focus back on the main window")
        self.minimise(board, "pay table")
        self.game.assert_alive(self, "the pay table minimised")
        # The game counts it as hidden, so the next F1 shows it: beside, on top, focus back.
        self.focus_as_a_click_would(self.game.window)
        e2e.wait_for(lambda: self.session.active_window() == self.game.window, 3,
                     "the focus on the main window")
        before = self.game.rest()
        self.game.key("F1")
        e2e.wait_for(lambda: self.on_screen(board), 5, "one F1 to show the minimised pay table")
        self.wait_beside(board)
        self.wait_above(board)
        e2e.wait_for(lambda: self.session.active_window() == self.game.window, 3,
                     "the focus back on the main window")
        self.check_picture(board)
        self.assertEqual(self.game.rest(), before, "showing the pay table changed the machine")
        self.rolls_at_once()
        # And the next F1 hides it again.
        self.game.key("F1")
        self.wait_hidden("the next F1")

    def test_the_machine_minimised_and_shown_again_by_the_desktop_plays_on(self):
        before = self.game.rest()
        self.minimise(self.game.window, "machine")
        self.game.assert_alive(self, "the machine minimised")
        # Brought back as the task bar does it: EWMH's activation, from a pager.
        self.session.xdotool("windowactivate", self.game.window)
        e2e.wait_for(lambda: self.on_screen(self.game.window), 5, "the machine shown again")
        e2e.wait_for(lambda: self.session.active_window() == self.game.window, 3,
                     "the focus on the machine")
        self.assertEqual(self.game.rest(), before, "minimising changed the machine")
        self.rolls_at_once()
        board = self.f1_shows()
        self.wait_beside(board)

    def test_close_box_hides_it_and_f1_shows_it_again(self):
        board = self.f1_shows()
        self.wait_beside(board)
        self.session.close_window(board)
        self.wait_hidden("its close box")
        self.game.assert_alive(self, "closing the scoreboard")
        self.assertEqual(self.session.visible_windows("Rullamo", pid=self.game.proc.pid),
                         [self.game.window])
        board = self.f1_shows()
        self.wait_beside(board)
        self.rolls_at_once()

    def test_a_click_into_it_brings_it_back_beside_the_main_window(self):
        board = self.f1_shows()
        self.wait_beside(board)
        main = self.session.geometry(self.game.window).outer
        beside = (main[0] + main[2], main[1])
        self.session.xdotool("windowmove", board, 40, 60)
        e2e.wait_for(lambda: self.session.geometry(board).outer[:2] != beside, 5,
                     "the scoreboard to move away")
        self.game.click((80, 125, 1, 1), window=board)
        self.focus_as_a_click_would(board)
        e2e.wait_for(lambda: self.session.active_window() == board, 3,
                     "the scoreboard to be active")
        self.wait_beside(board)
        # While it is the active window, keys do nothing: no roll, and F1 does not hide it.
        rest = self.game.rest()
        self.game.key("Return", "F1")
        self.assertIsNone(self.game.unchanged_for(0.6, rest), "a key reached the game")
        self.assertEqual(self.shown(), board, "F1 in the scoreboard hid it")
        # A click on the main window's frame makes it active again, and Enter rolls.
        self.game.click((4, 4, 1, 1))
        self.focus_as_a_click_would(self.game.window)
        e2e.wait_for(lambda: self.session.active_window() == self.game.window, 3,
                     "the main window to be active")
        self.rolls_at_once()

    def test_a_click_on_the_roll_button_of_the_inactive_main_window_rolls(self):
        # The click that makes the main window active again is a press of its roll button as
        # well: it rolls once, as a click on any window's button does.
        board = self.f1_shows()
        self.wait_beside(board)
        self.game.click((80, 125, 1, 1), window=board)
        self.focus_as_a_click_would(board)
        e2e.wait_for(lambda: self.session.active_window() == board, 3,
                     "the scoreboard to be active")
        start = self.game.rest()
        rolls, final = e2e.watch_rolls(self.game, lambda: self.game.click(e2e.ROLL), 1,
                                       settle=0.6, timeout=6)
        self.assertEqual(len(rolls), 1, f"rolls seen: {[str(r.before) for r in rolls]}")
        e2e.check_account(self, start, rolls, final)


if __name__ == "__main__":
    e2e.main()
