"""Autoplay started and stopped with Space; closing the main window, also in the middle of it."""

import time

import valmoro_e2e as e2e


class Autoplay(e2e.GameTestCase):

    def check_auto_holds(self, start, rolls):
        """Before each autoplay roll the holds are autoplay's choice from the previous pay line."""
        opens = start.holds == ("ok",) * 3
        for i, roll in enumerate(rolls):
            line = roll.before.symbols
            if i > 0:
                opens = "held" not in rolls[i - 1].before.holds and e2e.pay(*line) == 0
            expected = e2e.auto_holds(line) if opens else ("none",) * 3
            self.assertEqual(roll.before.holds, expected,
                             f"roll {i + 1}: holds chosen after {e2e.line_text(line)}")

    def test_space_starts_autoplay_and_the_next_space_stops_it(self):
        # Space pressed during roll n is handled in the pause after it: autoplay makes n rolls.
        for stop_in in (3, 1):
            with self.subTest(space_again_during_roll=stop_in):
                start = self.game.rest()
                pressed = []

                def stop(n):
                    if n == stop_in:
                        self.game.key("space")
                        pressed.append(n)

                # Autoplay rests 300 ms between rolls, so a second at rest means it has stopped.
                rolls, final = e2e.watch_rolls(self.game, lambda: self.game.key("space"), stop_in,
                                               settle=1.0, on_start=stop, timeout=20)
                self.assertEqual(pressed, [stop_in])
                self.assertEqual(len(rolls), stop_in, "autoplay went on after the second Space")
                e2e.check_account(self, start, rolls, final)
                self.check_auto_holds(start, rolls)
                # Autoplay has really ended: Enter makes exactly one roll.
                rolls, after = e2e.watch_rolls(self.game, lambda: self.game.key("Return"), 1,
                                               settle=0.6)
                self.assertEqual(len(rolls), 1)
                e2e.check_account(self, final, rolls, after)

    def test_closing_the_window_ends_the_program(self):
        def idle():
            return 1.0, False

        def in_autoplay_pause():
            # A roll has just come to rest: the loop is in its pause before the next pass.  The
            # pause lasts 300 ms, so the close goes straight to the window: through a tool and
            # a busy window manager it has been seen to arrive after the pause.
            self.game.key("space")
            self.game.wait_roll()
            return 1.0, True

        def in_autoplay_roll():
            # The close waits in the queue until the roll and its pause are over.
            self.game.key("space")
            e2e.wait_for(lambda: (m := self.game.machine()) and m.spinning, 5,
                         "autoplay's first roll", lambda: self.game.last)
            return 1.0 + 1.5, False

        cases = (("idle", idle), ("in autoplay's pause", in_autoplay_pause),
                 ("during an autoplay roll", in_autoplay_roll))
        for name, prepare in cases:
            with self.subTest(name):
                if not self.game.alive():
                    self.game = self.session.start(e2e.require_exe(self))
                    self.addCleanup(self.game.stop)
                    self.game.wait_ready()
                within, at_once = prepare()
                self.game.close(at_once)
                closed = time.monotonic()
                presses = 0
                previous = None
                while self.game.alive() and time.monotonic() - closed < within + 2:
                    m = self.game.machine()
                    if m is not None and m.roll == "down" and (previous is None
                                                               or previous.roll != "down"):
                        presses += 1
                    previous = m or previous
                    time.sleep(0.005)
                took = time.monotonic() - closed
                status = self.game.wait_exit(0.1)
                self.assertEqual(presses, 0, "a roll started after the close")
                self.assertIsNotNone(status, f"the program still runs {took:.1f} s after the close")
                self.assertLessEqual(took, within, "the program took too long to end")
                self.assertEqual(status, 0, f"exit status; output: {self.game.log()}")


if __name__ == "__main__":
    e2e.main()
