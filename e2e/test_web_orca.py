"""The web page heard through Orca reading Chromium, as a blind player plays it: Debian's chromium
shown in a session of the run's own with its accessibility on, on that session's AT-SPI bus,
Orca started there with the tests' own speech server (test_orca.py), and real keys typed on the
session's X server, so that Orca takes them first, as it takes a player's.  The page's machine
has the keyboard from the start, Orca passes every key of the game to it, and it says what
Orca says on the desktop."""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import unittest

import browser as web
from harness import (Options, ProgramLog, install_signal_cleanup, make_temp_dir, spawn,
                     stop_process, wait_for, wait_steady)
from machine import pay
from test_atspi import Client
from test_orca import SPEAKS, Orca
from words import AUTOPLAY_OFF, AUTOPLAY_ON, KEYS, MACHINE, PAY_TABLE_SAID, SYMBOLS
from xsession import Session


class Site:
    folder = None  # the built page (make web)


# What is said of a roll at rest: its three stops, its win and the credits after it.
REPORT = re.compile(r"^([^.,]+), ([^.,]+), ([^.,]+)\. (?:Ingen gevinst|Gevinst: (\d+) point)\. "
                    r"Kreditter: (\d+)\.( Du kan holde\.)?$")
# How soon the page stands there and Orca has come to it.
LOADS = 60
# How long Orca says nothing more once it has said what a key makes the game say.
QUIET = 0.4


def roll_said(test, text, credits_before):
    """The words of one roll, held against the machine's rules: its win is what its line pays,
    and the credits are those before, less the stake, with the win.  Returns (credits, holds
    open)."""
    m = REPORT.match(text)
    test.assertIsNotNone(m, f"not the words of a roll: {text!r}")
    names = [n.lower() for n in m.groups()[:3]]
    for name in names:
        test.assertIn(name, SYMBOLS, text)
    win = int(m.group(4) or 0)
    test.assertEqual(win, pay(*(SYMBOLS.index(n) for n in names)), text)
    credits = int(m.group(5))
    test.assertEqual(credits, credits_before - 1 + win, text)
    return credits, bool(m.group(6))


class PageUnderOrca(unittest.TestCase):
    """Orca in the class's session; a fresh Chromium on the page for each test."""

    @classmethod
    def setUpClass(cls):
        if not Site.folder or not os.path.isfile(os.path.join(Site.folder, "index.html")):
            raise AssertionError(f"--site must name the built page (make web), got {Site.folder!r}")
        cls.session = Session().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)
        cls.orca = Orca(cls.session)
        cls.addClassCleanup(cls.orca.stop)
        cls.site = web.Site(Site.folder)
        cls.addClassCleanup(cls.site.close)
        # What Orca reads the page from, read by a client of the tests' own.
        cls.client = Client(cls.session)
        cls.addClassCleanup(cls.client.stop)

    def setUp(self):
        self.mark = len(self.orca.said_all())
        profile = make_temp_dir("valmoro-chromium-")
        # A first run of its own, without the offer to translate the Danish page (a dialog of
        # its own, which Orca would read instead).
        os.makedirs(os.path.join(profile, "Default"))
        with open(os.path.join(profile, "Default", "Preferences"), "w") as f:
            json.dump({"translate": {"enabled": False}}, f)
        log = ProgramLog(os.path.join(self.session.tmp, f"chromium-{self._testMethodName}.log"))
        self.addCleanup(log.close)
        # Shown on the session's screen, its accessibility on from the start, on the session's
        # bus; no first-run questions.
        self.chromium = spawn(self.session.pinned([
            os.environ.get("VALMORO_CHROMIUM", "/usr/bin/chromium"), "--no-sandbox",
            "--disable-gpu", "--disable-dev-shm-usage", "--force-renderer-accessibility",
            "--no-first-run", "--no-default-browser-check", "--password-store=basic",
            f"--user-data-dir={profile}",
            "--window-size=900,700", self.site.url]),
            env=self.session.env, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(stop_process, self.chromium)
        # The machine has the keyboard as the page is read, and Orca is in its focus mode there.
        self.hear_one("Focus mode", LOADS, "Orca to come to the machine in its focus mode")
        # Once the game has started, the application on the bus is the machine, named and
        # described by its keys, as Orca reads it.
        machine = [{"name": MACHINE, "description": KEYS}]
        wait_for(lambda: self.client.ask(cmd="find", app="Chromium", role="embedded") == machine,
                 LOADS, "the machine's application on the bus",
                 lambda: self.client.ask(cmd="find", app="Chromium", role="embedded"))
        wait_for(lambda: self.client.ask(cmd="find", app="Chromium", role="push button",
                                         ) and {"name": "Spil", "description": ""} in
                 self.client.ask(cmd="find", app="Chromium", role="push button"), LOADS,
                 "the machine's roll button on the bus")
        self.assertNotIn("Browse mode", self.said())
        wait_steady(self.said, QUIET, LOADS, "what Orca says of the page")
        self.remark()

    def said(self):
        return self.orca.said_all()[self.mark:]

    def remark(self):
        self.mark = len(self.orca.said_all())

    def hear_one(self, words, timeout, what):
        """Waits until Orca has said `words` since the mark."""
        return wait_for(lambda: words in self.said(), timeout, what, self.said)

    def key(self, name):
        """A key typed on the session's keyboard, where Orca hears it before the page."""
        self.session.xdotool("key", name)

    def stroke(self, name):
        """What Orca said for one key, once it has said nothing more for a while: each key's
        words come within milliseconds."""
        self.remark()
        self.key(name)
        return wait_steady(self.said, QUIET, SPEAKS, f"what Orca says for {name}")

    def roll(self, credits):
        """One roll with Enter: its words, once, at rest, held against the rules."""
        self.remark()
        self.key("Return")
        wait_for(self.said, SPEAKS, "the roll to be said", self.said)
        said = wait_steady(self.said, QUIET, SPEAKS, "what Orca says of the roll")
        self.assertEqual(len(said), 1, f"more than the roll's words: {said}")
        return roll_said(self, said[0], credits)

    def test_every_key_of_the_game_reaches_it_and_orca_says_what_it_says_on_the_desktop(self):
        credits, holds = self.roll(50)
        for _ in range(40):
            if holds:
                break
            credits, holds = self.roll(credits)
        self.assertTrue(holds, "holds never opened in 40 rolls")
        # 1 to 3 hold, never jump to the page's heading; a third hold is refused and unsaid.
        for key, words in (("1", "Hjul 1 holdt."), ("3", "Hjul 3 holdt."), ("2", None),
                           ("1", "Hjul 1 ikke holdt.")):
            with self.subTest(key=key):
                self.assertEqual(self.stroke(key), [words] if words else [])
        # F1 shows the pay table and says its rows; the second hides it, unsaid.
        self.assertEqual(self.stroke("F1"), [PAY_TABLE_SAID])
        self.assertEqual(self.stroke("F1"), [])
        # Space starts autoplay and stops it: said as it starts, then its wins, then as it stops
        # with the last roll's words.
        self.remark()
        self.key("space")
        wait_for(lambda: AUTOPLAY_ON in self.said(), SPEAKS, "autoplay's start to be said",
                 self.said)
        self.key("space")
        said = wait_for(lambda: (s := self.said()) and s[-1].startswith(AUTOPLAY_OFF) and s, 10,
                        "autoplay's stop to be said", self.said)
        self.assertEqual(said[0], AUTOPLAY_ON)
        for words in said[1:-1]:
            self.assertRegex(words, r"^Gevinst: \d+ point\. Kreditter: \d+\.$")
        self.assertRegex(said[-1][len(AUTOPLAY_OFF):], REPORT)

    def test_tab_leads_out_to_the_page_and_back_to_the_machine(self):
        credits, _ = self.roll(50)
        # Out to the page's first button, autoplay's, where Space is the button's: it is told
        # pressed, and autoplay runs until it is pressed again.
        self.remark()
        self.key("Tab")
        self.key("space")
        wait_for(lambda: {"pressed", AUTOPLAY_ON} <= set(self.said()), SPEAKS,
                 "the button told pressed and autoplay's start", self.said)
        self.remark()
        self.key("space")

        def stopped():
            s = self.said()
            off = [w for w in s if w.startswith(AUTOPLAY_OFF)]
            return "not pressed" in s and off and off[0]

        last = wait_for(stopped, 10, "the button told not pressed and autoplay's stop", self.said)
        credits = int(REPORT.match(last[len(AUTOPLAY_OFF):]).group(5))
        # Back on the machine, Enter is the game's again: a roll, not the button's press.
        self.key("shift+Tab")
        wait_steady(self.said, QUIET, SPEAKS, "what Orca says of the machine")
        self.roll(credits)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--site", help="the built page's folder (make web)")
    known, rest = parser.parse_known_args()
    Site.folder = os.path.abspath(known.site) if known.site else None
    Options.exe = None
    install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
