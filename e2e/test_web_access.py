"""The web page as a screen reader gets it: Chromium's accessibility tree read through the DevTools
protocol against what the canvas shows, the live region's words after each roll, and rolls, holds
and autoplay worked through the tree's buttons as assistive technology activates them."""

import argparse
import os
import sys
import unittest

import browser as web
import test_web
from accounting import check_account, watch_rolls
from harness import Options, install_signal_cleanup, wait_for, wait_steady
from words import (AUTOPLAY_OFF, AUTOPLAY_ON, HOLD_STATES, KEYS, MACHINE, PAY_LINES, PAY_TABLE,
                   PAY_TABLE_SAID, SYMBOLS, report)

# Every announcement the live region makes, in order, from the moment it is installed.
RECORD_LIVE = """(() => {
    const live = document.querySelector('[role=status][aria-live=polite]');
    window.said = [];
    new MutationObserver(records => {
        for (const r of records) for (const n of r.addedNodes) window.said.push(n.textContent);
    }).observe(live, {childList: true, subtree: true});
    return true;
})()"""


class Tree:
    """One reading of the accessibility tree."""

    def __init__(self, nodes):
        self.nodes = {n["id"]: n for n in nodes}

    def kids(self, node):
        return [self.nodes[c] for c in node["children"] if c in self.nodes]

    def text(self, node):
        """What a node says: its name, else the words of what it holds."""
        if node["name"] or node["role"] == "StaticText":
            return node["name"]
        return "".join(self.text(k) for k in self.kids(node) if k["role"] != "InlineTextBox")

    def all(self, role, name=None):
        return [n for n in self.nodes.values()
                if n["role"] == role and (name is None or n["name"] == name)]

    def landmarks(self):
        """The page's parts a screen reader jumps between: (role, name)."""
        return [(n["role"], n["name"]) for n in self.nodes.values()
                if n["role"] in ("main", "region")]

    def region(self, name):
        found = self.all("main", name) + self.all("region", name)
        return found[0] if len(found) == 1 else None

    def words(self, region):
        """A region's parts in reading order: (role, words), a list as its items' words, an
        application as (role, name, description) followed by its own parts."""
        out = []
        for k in self.kids(region):
            if k["role"] == "list":
                out.append(("list", [self.text(i) for i in self.kids(k)]))
            elif k["role"] == "application":
                out.append(("application", k["name"], k["description"]))
                out += self.words(k)
            else:
                out.append((k["role"], self.text(k)))
        return out

    def below(self, node):
        """Every node under node."""
        out = []
        for k in self.kids(node):
            out += [k] + self.below(k)
        return out

    def button(self, name_starts):
        found = [n for n in self.all("button") if n["name"].startswith(name_starts)]
        return found[0] if len(found) == 1 else None

    def live(self):
        found = [n for n in self.all("status")]
        return self.text(found[0]) if len(found) == 1 else None


def expected_words(m):
    """What the machine's region must say of the machine m at rest."""
    return ([("heading", MACHINE), ("application", MACHINE, KEYS),
             ("image", f"Kreditter: {m.credits}")] +
            [("image", f"Hjul {r + 1}: {SYMBOLS[s]}") for r, s in enumerate(m.symbols)] +
            [("button", f"Hold hjul {r + 1}, {HOLD_STATES[h]}") for r, h in enumerate(m.holds)] +
            [("button", "Spil"), ("paragraph", KEYS)])


class Access(test_web.PageTestCase):

    def setUp(self):
        self.page = self.open()
        self.start = self.page.wait_ready()
        self.assertTrue(self.page.evaluate(RECORD_LIVE))

    def tearDown(self):
        self.assert_quiet_console(self.page)

    def tree(self):
        return Tree(self.page.ax_tree())

    def said(self):
        return self.page.evaluate("window.said")

    def assert_tree_shows(self, m):
        """The machine's region says what the canvas shows at rest, m."""
        got = wait_for(lambda: (t := self.tree()).region(MACHINE) and
                       t.words(t.region(MACHINE)) == expected_words(m) and t, 3,
                       f"the tree to say {expected_words(m)}",
                       lambda: (t := self.tree()).region(MACHINE) and t.words(t.region(MACHINE)))
        return got

    def activate(self, name_starts):
        node = self.tree().button(name_starts)
        self.assertIsNotNone(node, f"no one button {name_starts!r} in the tree")
        self.page.ax_click(node)

    def roll_watching_the_live_region(self, act):
        """One roll from act(): nothing said while it spins, once at rest its report."""
        before = len(self.said())
        act()
        wait_for(lambda: (m := self.page.machine()) is not None and
                 (m.roll == "down" or m.spinning), 5, "the roll to start", lambda: self.page.last)
        while True:
            # Read what was said before the canvas: a canvas still not at rest afterwards means
            # those words were said during the spin.
            n = len(self.said())
            m = self.page.machine()
            if m is not None and m.settled:
                break
            self.assertEqual(n, before, f"said during the spin: {self.said()[before:]}")
        final = self.page.rest()
        wait_for(lambda: len(self.said()) > before, 2, "the roll to be announced")
        # Read once nothing more has been said for a while: a second announcement would follow
        # the first within moments.
        said = wait_steady(lambda: self.said()[before:], 0.3, 3, "what the live region says")
        self.assertEqual(said, [report(final)])
        return final

    def test_the_tree_names_the_machine_and_says_what_it_shows(self):
        tree = self.assert_tree_shows(self.start)
        self.assertEqual(tree.landmarks(), [("main", MACHINE)],
                         "the machine is the page's main part, the pay table not read while hidden")
        self.assertEqual(tree.all("Canvas"), [], "a canvas of its own in the tree")
        self.assertEqual(tree.live(), "", "the live region speaks before a roll")
        # After rolls, with holds open and held.
        final = self.roll_watching_the_live_region(lambda: self.page.key("Enter"))
        self.assert_tree_shows(final)
        for _ in range(15):
            if final.holds == ("ok",) * 3:
                break
            final = self.roll_watching_the_live_region(lambda: self.page.key("Enter"))
        self.assertEqual(final.holds, ("ok",) * 3, "holds never opened")
        self.page.key("1")
        self.page.key("3")
        held = wait_for(lambda: (m := self.page.machine()).holds == ("held", "ok", "held") and m, 3,
                        "reels 1 and 3 to be held", lambda: self.page.last)
        self.assert_tree_shows(held)
        self.assertEqual(self.said()[-3:], [report(final), "Hjul 1 holdt.", "Hjul 3 holdt."])
        self.assertEqual(self.tree().live(), "Hjul 3 holdt.", "the live region after the holds")

    def test_the_machine_has_the_keyboard_from_the_start_and_tab_leads_out_and_back(self):
        focused = "(e => e && [e.getAttribute('role') || e.tagName, e.textContent])" \
                  "(document.activeElement)"
        self.assertEqual(self.page.evaluate(focused)[0], "application")
        # Out to the page's buttons, in their order, and back; the keys go to the game again.
        for key, where in (("Tab", "Autospil (Mellemrum)"), ("Tab", "Gevinsttabel (F1)"),
                           ("Shift+Tab", "Autospil (Mellemrum)")):
            with self.subTest(key=key, to=where):
                self.page.key(key)
                self.assertEqual(self.page.evaluate(focused), ["BUTTON", where])
        self.page.key("Shift+Tab")
        self.assertEqual(self.page.evaluate(focused)[0], "application")
        start = self.page.rest()
        rolls, final = watch_rolls(self.page, lambda: self.page.key("Enter"), 1)
        check_account(self, start, rolls, final)

    def test_the_pay_table_is_read_line_by_line_while_shown(self):
        self.page.key("F1")
        wait_for(lambda: not self.page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        tree = wait_for(lambda: (t := self.tree()).region(PAY_TABLE) and t, 3,
                        "the pay table in the tree")
        self.assertEqual(tree.landmarks(), [("main", MACHINE), ("region", PAY_TABLE)])
        self.assertEqual(tree.words(tree.region(PAY_TABLE)),
                         [("heading", PAY_TABLE), ("list", PAY_LINES)])
        # Its rows said as it shows, as on the desktop: the machine keeps the keyboard.
        wait_for(lambda: self.said()[-1:] == [PAY_TABLE_SAID], 3, "the pay table to be said",
                 self.said)
        self.assertEqual(self.said(), [PAY_TABLE_SAID])
        self.assertEqual(self.page.evaluate("document.activeElement.getAttribute('role')"),
                         "application", "the pay table took the keyboard")
        self.assert_tree_shows(self.start)
        self.page.key("F1")
        wait_for(lambda: self.tree().region(PAY_TABLE) is None, 3,
                 "the pay table to leave the tree")

    def test_roll_and_holds_worked_through_the_trees_buttons(self):
        start = self.page.rest()
        rolls, final = watch_rolls(self.page, lambda: self.activate("Spil"), 1)
        self.assertEqual(len(rolls), 1)
        check_account(self, start, rolls, final)
        for _ in range(15):
            if final.holds == ("ok",) * 3:
                break
            final = self.roll_watching_the_live_region(lambda: self.activate("Spil"))
        self.assertEqual(final.holds, ("ok",) * 3, "holds never opened")
        self.activate("Hold hjul 2")
        wait_for(lambda: self.page.machine().holds == ("ok", "held", "ok"), 3, "hold 2")
        # Each activation is one press, never the second of a double click: three at once
        # leave the reel held.
        for _ in range(3):
            self.activate("Hold hjul 1")
        held = wait_for(lambda: (m := self.page.machine()).holds == ("held", "held", "ok") and m,
                        3, "hold 1 toggled three times", lambda: self.page.last)
        self.activate("Hold hjul 3")  # a third hold is refused, and not said
        self.assertIsNone(self.page.unchanged_for(0.4, held), "a third hold")
        self.assertEqual(self.said()[-4:], ["Hjul 2 holdt.", "Hjul 1 holdt.", "Hjul 1 ikke holdt.",
                                            "Hjul 1 holdt."])
        self.assert_tree_shows(held)
        start = self.page.rest()
        rolls, final = watch_rolls(self.page, lambda: self.activate("Spil"), 1)
        check_account(self, start, rolls, final)
        self.assert_tree_shows(final)

    def check_autoplay_words(self, start, rolls, final):
        """Said when autoplay starts, then only each win, then all when it stops."""
        wins = check_account(self, start, rolls, final)
        expected, credits = [AUTOPLAY_ON], start.credits
        for win in wins:
            credits += win - 1
            if win:
                expected.append(f"Gevinst: {win} point. Kreditter: {credits}.")
        expected.append(AUTOPLAY_OFF + report(final))
        wait_for(lambda: len(self.said()) >= len(expected), 3, "autoplay to be announced",
                 self.said)
        self.assertEqual(self.said(), expected)
        self.assertEqual(self.tree().live(), expected[-1])

    def test_the_sound_toggle_worked_through_the_tree_tells_its_state(self):
        control = self.tree().button("Lyd")
        self.assertIsNotNone(control, "the page's sound button in the tree")
        self.assertEqual(control["pressed"], "true", "sound is on at a first visit")
        for pressed in ("false", "true"):
            self.page.ax_click(control)
            wait_for(lambda p=pressed: self.tree().button("Lyd")["pressed"] == p, 3,
                     f"the sound button to be told pressed {pressed}",
                     lambda: self.tree().button("Lyd"))
            self.assertEqual(self.tree().button("Lyd")["name"], "Lyd (L)")

    def test_autoplay_by_its_key_is_told_without_drowning_the_run(self):
        start = self.page.rest()

        def stop(n):
            if n == 4:
                self.page.key(" ")

        rolls, final = watch_rolls(self.page, lambda: self.page.key(" "), 4, settle=1.0,
                                   on_start=stop, timeout=25)
        self.assertEqual(len(rolls), 4, "autoplay went on after the second Space")
        self.check_autoplay_words(start, rolls, final)
        self.assert_tree_shows(final)

    def test_autoplay_worked_through_the_page_control_in_the_tree(self):
        tree = self.tree()
        control = tree.button("Autospil")
        self.assertIsNotNone(control, "the page's autoplay button in the tree")
        # The page's three controls are buttons with words, beside the machine's four; the
        # autoplay and sound buttons are toggles, the pay table's a plain button.
        machine = {id(n) for n in tree.below(tree.region(MACHINE))}
        others = {n["name"]: n["pressed"] for n in tree.all("button") if id(n) not in machine}
        self.assertEqual(others, {"Autospil (Mellemrum)": "false", "Gevinsttabel (F1)": None,
                                  "Lyd (L)": "true"})
        start = self.page.rest()

        def stop(n):
            if n == 2:
                self.page.ax_click(control)  # the same button, whatever it says now

        rolls, final = watch_rolls(self.page, lambda: self.page.ax_click(control), 2, settle=1.0,
                                   on_start=stop, timeout=20)
        self.assertEqual(len(rolls), 2, "autoplay went on after its control was worked again")
        self.check_autoplay_words(start, rolls, final)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--site", help="the built page's folder (make web)")
    parser.add_argument("--node-modules", help="where npm ci installed playwright-core")
    known, rest = parser.parse_known_args()
    test_web.Web.site = os.path.abspath(known.site) if known.site else None
    test_web.Web.node_modules = os.path.abspath(known.node_modules) if known.node_modules else None
    Options.exe = None
    install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
