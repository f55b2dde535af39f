"""Playing the machine by keyboard and mouse: rolls and their pay, queued input, holds."""


import valmoro_e2e as e2e


class Play(e2e.PlayChecks, e2e.GameTestCase):

    def enter(self):
        self.game.key("Return")

    def test_enter_rolls_and_pays_by_the_pay_table(self):
        for _ in range(6):
            self.rolls(self.enter, 1)

    def test_enter_during_a_roll_is_discarded(self):
        still_rolling = []

        def press_five_times(n):
            if n == 1:
                self.game.key("Return", "Return", "Return", "Return", "Return", delay=60)
                still_rolling.append(not self.game.machine().settled)

        self.rolls(self.enter, 1, settle=0.8, on_start=press_five_times)
        self.assertEqual(still_rolling, [True], "the five presses came too late to be queued")
        self.rolls(self.enter, 1)  # Enter after the reels have stopped rolls again

    def test_enter_held_down_rolls_again_and_again_without_backlog(self):
        # The key's auto-repeats start each next roll; the ones queued meanwhile are dropped,
        # so once it is let go during roll 3, roll 3 is the last.
        def let_go(n):
            if n == 3:
                self.session.xdotool("keyup", "Return")

        try:
            self.rolls(lambda: self.session.xdotool("keydown", "Return"), 3, settle=0.8,
                       on_start=let_go, timeout=10)
        finally:
            self.session.xdotool("keyup", "Return")

    def test_roll_button_presses_during_a_roll_are_further_rolls(self):
        starts = {
            "Enter": self.enter,
            "left click": lambda: self.game.click(e2e.ROLL),
        }
        for name, act in starts.items():
            with self.subTest(started_with=name):
                def press_three_times(n):
                    if n == 1:
                        self.game.click(e2e.ROLL, repeat=3, delay=120)

                self.rolls(act, 4, on_start=press_three_times)

    def test_any_mouse_button_on_the_roll_button_rolls(self):
        for button, name in ((3, "right"), (2, "middle"), (1, "left")):
            with self.subTest(button=name):
                self.rolls(lambda: self.game.click(e2e.ROLL, button=button), 1)

    def test_clicks_on_reels_and_hold_buttons(self):
        rest = self.open_holds()
        for name, rect in (("reel 1", e2e.REELS[0]), ("hold button 2", e2e.HOLDS[1]),
                           ("reel 3", e2e.REELS[2])):
            with self.subTest(right_click=name):
                self.game.click(rect, button=3)
                changed = self.game.unchanged_for(0.4, rest)
                self.assertIsNone(changed, f"a right click on {name} changed the machine")
        # A left click on a reel or on its hold button toggles that reel's hold.
        toggles = [(e2e.REELS[0], ("held", "ok", "ok")), (e2e.HOLDS[2], ("held", "ok", "held")),
                   (e2e.HOLDS[0], ("ok", "ok", "held")), (e2e.REELS[2], ("ok", "ok", "ok")),
                   (e2e.HOLDS[1], ("ok", "held", "ok"))]
        for rect, holds in toggles:
            with self.subTest(left_click=rect, expect=holds):
                self.game.click(rect)
                e2e.wait_for(lambda: self.game.machine().holds == holds, 2,
                             f"hold buttons {holds}", lambda: self.game.last)

    def test_keys_hold_at_most_two_reels_which_then_stay(self):
        rest = self.open_holds()
        for key, holds in (("1", ("held", "ok", "ok")), ("2", ("held", "held", "ok"))):
            self.game.key(key)
            e2e.wait_for(lambda: self.game.machine().holds == holds, 2, f"{holds} after {key}",
                         lambda: self.game.last)
        held = self.game.rest()
        self.assertEqual(held.reels, rest.reels)
        for keys in (["3"], ["0", "4", "9", "a"]):
            with self.subTest(keys=keys):
                self.game.key(*keys)
                self.assertIsNone(self.game.unchanged_for(0.4, held), f"{keys} changed the machine")
        start = self.game.rest()
        rolls, final = e2e.watch_rolls(self.game, self.enter, 1)
        self.assertEqual(len(rolls), 1)
        e2e.check_account(self, start, rolls, final)  # held reels unmoved, holds closed after
        self.assertEqual(final.reels[:2], rest.reels[:2])
        self.assertTrue(any(m.reels[2][1] for m in rolls[0].states), "reel 3 never spun")
        self.assertEqual(final.holds, ("none",) * 3)
        self.game.key("1")  # holds are closed after a roll with holds
        self.assertIsNone(self.game.unchanged_for(0.4, final), "a hold was set while closed")


if __name__ == "__main__":
    e2e.main()
