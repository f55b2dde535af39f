"""The page on phones and in windows of every shape: the scale and the places of the machine, the
pay table and the command buttons for a table of windows, and every control worked by touch alone,
hit at its edges, and by keyboard through the command buttons."""

import unittest

import browser as web
import test_web
from accounting import check_account, watch_rolls
from harness import wait_for
from machine import CLIENT_SIZE, HOLDS, REELS, ROLL, SCOREBOARD_SIZE

# The command buttons, in the order the machine declares them.
AUTOPLAY, PAYTABLE, SOUND = 0, 1, 2


def commands(page):
    """The command buttons: label, CSS rectangle, pressed state, whether its label fits it and
    whether it has the focus and shows it."""
    return page.evaluate("""[...document.querySelectorAll('button.valmoro-command')].map(b => {
        const r = b.getBoundingClientRect();
        return {label: b.textContent, left: r.left, top: r.top, width: r.width,
                height: r.height, pressed: b.getAttribute('aria-pressed'),
                focused: document.activeElement === b,
                fits: b.scrollWidth <= b.clientWidth && b.scrollHeight <= b.clientHeight,
                ring: b.matches(':focus-visible') && getComputedStyle(b).outlineStyle !== 'none'};
    })""")


def rect_of(page, form_rect, form=web.MAIN):
    """A rectangle of a form (its own pixels) in CSS pixels: left, top, width, height."""
    f = page.form(form)
    per = f["scale"] / f["dpr"]
    x, y, w, h = form_rect
    return f["left"] + x * per, f["top"] + y * per, w * per, h * per


def overlaps(a, b):
    return (a[0] < b[0] + b[2] - 0.01 and b[0] < a[0] + a[2] - 0.01 and
            a[1] < b[1] + b[3] - 0.01 and b[1] < a[1] + a[3] - 0.01)


class Layout(test_web.PageTestCase):
    """For each window: the scale, where the pay table stands, the group centred, nothing over
    anything, the machine the same size with the table shown, and the fingers' targets."""

    # CSS width, height, density; the scale and the pay table's place it must give.  The group
    # is 349 × 250 of the forms' pixels with the table beside, 190 × 456 with it below.
    WINDOWS = [
        (1024, 768, 1, 2, "right"),    # a laptop at 100 %
        (800, 600, 1, 2, "right"),
        (1920, 1080, 1, 4, "right"),
        (1280, 720, 1.5, 4, "right"),  # 1920 × 1080 device pixels
        (390, 844, 3, 5, "below"),     # a phone upright
        (844, 390, 3, 4, "right"),     # the same phone lying
        (360, 800, 3, 5, "below"),
        (412, 915, 2.625, 5, "below"),  # a density that is no whole number
        (300, 400, 3, 2, "right"),     # a tie at 2 keeps the table beside
        (150, 150, 1, 1, "right"),     # too small for anything: never below 1
    ]
    PHONES = {(390, 844), (844, 390), (360, 800), (412, 915)}

    def check_layout(self, page, width, height, dpr, scale, side):
        main = page.form(web.MAIN)
        self.assertEqual(main["scale"], scale)
        self.assertEqual(page.evaluate("document.documentElement.dataset.side"), side)
        per = scale / dpr
        self.assertAlmostEqual(main["width"], CLIENT_SIZE[0] * per, delta=0.01)
        # The group, from the machine's corner, and centred in the page to a device pixel.
        bw, bh = SCOREBOARD_SIZE
        cw, ch = CLIENT_SIZE
        group = (cw + bw, max(bh, ch + 4 + 22)) if side == "right" else (cw, ch + bh + 4 + 22)
        if scale > 1:
            self.assertAlmostEqual(main["left"], (width * dpr - group[0] * scale) // 2 / dpr,
                                   delta=1 / dpr)
            self.assertAlmostEqual(main["top"], (height * dpr - group[1] * scale) // 2 / dpr,
                                   delta=1 / dpr)
        buttons = commands(page)
        self.assertEqual([b["label"] for b in buttons],
                         ["Autospil (Mellemrum)", "Gevinsttabel (F1)", "Lyd (L)"])
        for b in buttons:
            self.assertTrue(b["fits"], f"{b['label']} does not fit its button")
        machine = (main["left"], main["top"], main["width"], main["height"])
        page.key("F1")
        wait_for(lambda: not page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        board = page.form(web.SCOREBOARD)
        table = (board["left"], board["top"], board["width"], board["height"])
        self.assertAlmostEqual(board["width"], bw * per, delta=0.01)
        if side == "right":
            self.assertAlmostEqual(board["left"], main["left"] + main["width"], delta=0.01)
            self.assertAlmostEqual(board["top"], main["top"], delta=0.01)
        else:
            self.assertAlmostEqual(board["top"], main["top"] + main["height"], delta=0.01)
            self.assertAlmostEqual(board["left"], main["left"] + (cw - bw) // 2 * per, delta=0.01)
        again = page.form(web.MAIN)
        self.assertEqual((again["left"], again["top"], again["width"], again["height"]), machine,
                         "the machine moved or changed size when the pay table showed")
        for b in buttons:
            r = (b["left"], b["top"], b["width"], b["height"])
            self.assertFalse(overlaps(r, machine), f"{b['label']} over the machine")
            self.assertFalse(overlaps(r, table), f"{b['label']} over the pay table")
            if scale > 1:
                self.assertLessEqual(r[0] + r[2], width + 0.01)
                self.assertLessEqual(r[1] + r[3], height + 0.01)
        if (width, height) in self.PHONES:
            targets = [("roll", rect_of(page, ROLL))]
            targets += [(f"reel {i + 1}", rect_of(page, r)) for i, r in enumerate(REELS)]
            targets += [(f"hold {i + 1}", rect_of(page, r)) for i, r in enumerate(HOLDS)]
            targets += [(b["label"], (0, 0, b["width"], b["height"])) for b in buttons]
            for name, r in targets:
                self.assertGreaterEqual(min(r[2], r[3]), 24, f"{name}: {r[2]:.1f} × {r[3]:.1f}")
        page.key("F1")
        wait_for(lambda: page.form(web.SCOREBOARD)["hidden"], 3, "the pay table to hide")

    def test_a_table_of_windows(self):
        for width, height, dpr, scale, side in self.WINDOWS:
            with self.subTest(window=f"{width} x {height} @ {dpr}"):
                phone = (width, height) in self.PHONES
                page = self.open(scale=dpr, width=width, height=height, touch=phone, mobile=phone)
                page.wait_ready()
                self.check_layout(page, width, height, dpr, scale, side)
                if (width, height) == (390, 844):
                    main = page.form(web.MAIN)
                    self.assertGreaterEqual(main["width"] / width, 0.8)
                self.assert_quiet_console(page)

    def test_a_turn_a_resize_and_a_zoom_lay_the_page_out_again_and_keep_the_game(self):
        page = self.open(scale=3, width=390, height=844, touch=True, mobile=True)
        start = page.wait_ready()
        rolls, played = watch_rolls(page, lambda: page.tap(ROLL), 1)
        check_account(self, start, rolls, played)
        steps = [
            # The phone turned: lying, the table beside at 4.
            ("turn", lambda: page.browser("viewport", width=844, height=390), 844, 390, 3, 4,
             "right"),
            ("turn back", lambda: page.browser("viewport", width=390, height=844), 390, 844, 3, 5,
             "below"),
        ]
        for name, act, width, height, dpr, scale, side in steps:
            with self.subTest(step=name):
                act()
                wait_for(lambda: page.form(web.MAIN)["scale"] == scale, 3, f"the scale after {name}")
                self.check_layout(page, width, height, dpr, scale, side)
                self.assertEqual(page.rest(), played, "the game changed")
        # A desktop window made larger, then zoomed: 200 % halves its CSS pixels and doubles the
        # density, so the device pixels and the scale stay, laid out anew.
        page = self.open(scale=1, width=1024, height=768)
        start = page.wait_ready()
        rolls, played = watch_rolls(page, lambda: page.key("Enter"), 1)
        steps = [
            ("resize", {"width": 1400, "height": 900, "deviceScaleFactor": 1}, 3, "right"),
            ("zoom 200 %", {"width": 700, "height": 450, "deviceScaleFactor": 2}, 3, "right"),
        ]
        for name, metrics, scale, side in steps:
            with self.subTest(step=name):
                page.browser("cdp", method="Emulation.setDeviceMetricsOverride",
                             params=dict(metrics, mobile=False))
                dpr = metrics["deviceScaleFactor"]
                # Laid out again for the new density: the browser reports the density before the
                # page has had its resize, and the scale stays.
                wait_for(lambda: (f := page.form(web.MAIN))["scale"] == scale and
                         f["dpr"] == dpr and f["laidOutFor"] == dpr, 3,
                         f"the page laid out after {name}")
                self.check_layout(page, metrics["width"], metrics["height"], dpr, scale, side)
                self.assertEqual(page.rest(), played, "the game changed")
        self.assert_quiet_console(page)


class Touch(test_web.PageTestCase):
    """A phone held upright, played by touch alone, every control hit at its edges."""

    scale = 3
    viewport = (390, 844)

    def setUp(self):
        self.page = self.open(touch=True, mobile=True)
        self.start = self.page.wait_ready()

    def tearDown(self):
        self.assert_quiet_console(self.page)

    def tap_css(self, x, y):
        self.page.browser("tap", x=x, y=y)

    def edges(self, rect):
        """Points just inside a form rectangle's top-left and bottom-right device pixels, and
        just outside its left and right edges (CSS)."""
        page = self.page
        s = page.form(web.MAIN)["scale"]
        x, y, w, h = rect
        inside = [page.at(x + 0.5 / s, y + 0.5 / s), page.at(x + w - 0.5 / s, y + h - 0.5 / s)]
        outside = [page.at(x - 0.5 / s, y + h / 2), page.at(x + w + 0.5 / s, y + h / 2)]
        return inside, outside

    def button_edges(self, which):
        b = commands(self.page)[which]
        return [(b["left"] + 0.5, b["top"] + 0.5),
                (b["left"] + b["width"] - 0.5, b["top"] + b["height"] - 0.5)]

    def pressed(self):
        return commands(self.page)[AUTOPLAY]["pressed"]

    def tap_rolls(self, point):
        start = self.page.rest()
        rolls, final = watch_rolls(self.page, lambda: self.tap_css(*point), 1)
        self.assertEqual(len(rolls), 1)
        check_account(self, start, rolls, final)
        return final

    def open_holds(self):
        inside, _ = self.edges(ROLL)
        for _ in range(15):
            if self.tap_rolls(inside[0]).holds == ("ok",) * 3:
                return
        self.fail("no roll out of 15 left holds open")

    def test_the_roll_button_at_its_edges_and_nothing_beside_it(self):
        inside, outside = self.edges(ROLL)
        for point in inside:
            self.tap_rolls(point)
        for point in outside:
            at_rest = self.page.rest()
            self.tap_css(*point)
            self.assertIsNone(self.page.unchanged_for(0.5, at_rest), f"a tap at {point}")

    def test_holds_at_their_edges_and_at_most_two(self):
        self.open_holds()
        page = self.page
        hold1, _ = self.edges(HOLDS[0])
        reel2, _ = self.edges(REELS[1])
        hold3, beside3 = self.edges(HOLDS[2])
        self.tap_css(*hold1[0])
        wait_for(lambda: page.machine().holds == ("held", "ok", "ok"), 3, "hold 1 by its corner")
        self.tap_css(*reel2[1])
        two = wait_for(lambda: (m := page.machine()) and m.holds == ("held", "held", "ok") and m,
                       3, "reel 2 by its corner")
        # A third hold is refused, and a tap beside hold 3 is no tap on it: watched, not read
        # once after a pause.
        self.tap_css(*hold3[1])
        self.tap_css(*beside3[1])
        self.assertIsNone(page.unchanged_for(0.3, two), "a third hold")
        self.tap_css(*hold1[1])
        wait_for(lambda: page.machine().holds == ("ok", "held", "ok"), 3, "hold 1 let go")
        self.tap_css(*hold3[0])
        wait_for(lambda: page.machine().holds == ("ok", "held", "held"), 3, "hold 3 by its corner")

    def test_autoplay_started_and_stopped_by_its_button(self):
        first, last = self.button_edges(AUTOPLAY)
        self.assertEqual(self.pressed(), "false")

        shown = []

        def stop(n):
            if n == 1:
                shown.append(self.pressed())
            if n == 2:
                self.tap_css(*last)

        start = self.page.rest()
        rolls, final = watch_rolls(self.page, lambda: self.tap_css(*first), 2, settle=1.0,
                                   on_start=stop, timeout=20)
        self.assertEqual(len(rolls), 2, "autoplay went on after its button stopped it")
        check_account(self, start, rolls, final)
        self.assertEqual(shown, ["true"], "the button showed autoplay off while it ran")
        self.assertEqual(self.pressed(), "false")

    def test_the_pay_table_shown_and_hidden_by_its_button(self):
        first, last = self.button_edges(PAYTABLE)
        self.tap_css(*first)
        wait_for(lambda: not self.page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        # The machine still answers taps with the table shown.
        inside, _ = self.edges(ROLL)
        self.tap_rolls(inside[0])
        self.tap_css(*last)
        wait_for(lambda: self.page.form(web.SCOREBOARD)["hidden"], 3, "the pay table to hide")

    def test_a_tap_on_autoplay_during_an_enter_roll_goes_as_its_key_would(self):
        autoplay = self.button_edges(AUTOPLAY)[0]
        queued = []

        def tap_during(n):
            if n == 1:
                self.tap_css(*autoplay)
                queued.append(self.page.machine().spinning or self.page.machine().roll == "down")

        start = self.page.rest()
        rolls, final = watch_rolls(self.page, lambda: self.page.key("Enter"), 1, settle=1.0,
                                   on_start=tap_during)
        self.assertEqual(queued, [True], "the tap came too late to be queued")
        self.assertEqual(len(rolls), 1, "the tap queued during an Enter roll started autoplay")
        check_account(self, start, rolls, final)
        self.assertEqual(self.pressed(), "false")
        # After a roll by touch nothing is flushed: the same tap starts autoplay after it.
        roll = self.edges(ROLL)[0][0]

        def stop(n):
            if n in (1, 3):
                self.tap_css(*autoplay)

        rolls, final = watch_rolls(self.page, lambda: self.tap_css(*roll), 3, settle=1.0,
                                   on_start=stop, timeout=20)
        self.assertEqual(len(rolls), 3, "the tap roll, then two of autoplay")
        self.assertEqual(self.pressed(), "false")


class Keyboard(test_web.PageTestCase):
    """The command buttons from the keyboard: Tab to them, Enter or Space, a focus ring that
    shows; a mouse click on them leaves the keys to the machine."""

    def setUp(self):
        self.page = self.open()
        self.start = self.page.wait_ready()

    def tearDown(self):
        self.assert_quiet_console(self.page)

    def test_tab_then_enter_or_space_works_the_buttons(self):
        page = self.page
        page.key("Tab")
        wait_for(lambda: commands(page)[AUTOPLAY]["focused"], 3, "Tab to the autoplay button")
        self.assertTrue(commands(page)[AUTOPLAY]["ring"], "no visible focus")

        def stop(n):
            if n == 2:
                page.key(" ")  # on the focused button: its click, the same Space

        rolls, _ = watch_rolls(page, lambda: page.key("Enter"), 2, settle=1.0, on_start=stop,
                               timeout=20)
        self.assertEqual(len(rolls), 2, "Enter and Space on the button: autoplay on, then off")
        self.assertEqual(commands(page)[AUTOPLAY]["pressed"], "false")
        page.key("Tab")
        wait_for(lambda: commands(page)[PAYTABLE]["focused"], 3, "Tab to the pay table button")
        self.assertTrue(commands(page)[PAYTABLE]["ring"], "no visible focus")
        page.key("Enter")
        wait_for(lambda: not page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        page.key(" ")
        wait_for(lambda: page.form(web.SCOREBOARD)["hidden"], 3, "the pay table to hide")
        page.key("Tab")
        wait_for(lambda: commands(page)[SOUND]["focused"], 3, "Tab to the sound button")
        self.assertTrue(commands(page)[SOUND]["ring"], "no visible focus")
        self.assertEqual(commands(page)[SOUND]["pressed"], "true")
        page.key("Enter")
        wait_for(lambda: commands(page)[SOUND]["pressed"] == "false", 3, "sound off")
        page.key(" ")
        wait_for(lambda: commands(page)[SOUND]["pressed"] == "true", 3, "sound on again")
        # A press into the machine takes the keyboard back: Enter rolls again.
        page.click(ROLL, button="right")
        page.wait_roll()
        self.assertFalse(any(b["focused"] for b in commands(page)))
        rolls, _ = watch_rolls(page, lambda: page.key("Enter"), 1)
        self.assertEqual(len(rolls), 1)

    def test_a_click_on_a_button_leaves_enter_and_space_to_the_machine(self):
        page = self.page
        b = commands(page)[PAYTABLE]
        page.click_at(b["left"] + b["width"] / 2, b["top"] + b["height"] / 2)
        wait_for(lambda: not page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        self.assertFalse(commands(page)[PAYTABLE]["focused"], "the click took the focus")
        rolls, _ = watch_rolls(page, lambda: page.key("Enter"), 1)
        self.assertEqual(len(rolls), 1, "Enter after the click")
        self.assertFalse(page.form(web.SCOREBOARD)["hidden"], "Enter toggled the pay table")


if __name__ == "__main__":
    test_web.main()
