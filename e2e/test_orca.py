"""The desktop game heard through Orca itself: the desktop's screen reader started headless in a
session of the run's own, its speech written down by a speech server of the tests' own
(orca/valmoro_speech.py, named in Orca's --user-prefs folder) and read back as text.

Orca runs once per user on the whole machine: a second one ends at once.  So a lock file held
for the whole class keeps these tests from running beside another run of them, from this
checkout or another (ctest's RESOURCE_LOCK does so within one run)."""

import fcntl
import json
import os
import shutil
import subprocess
import time

import valmoro_e2e as e2e
from words import AUTOPLAY_OFF, AUTOPLAY_ON, MACHINE, PAY_LINES, PAY_TABLE, report

HERE = os.path.dirname(os.path.abspath(__file__))
LOCK = "/tmp/valmoro-orca.lock"
# How long Orca may take to speak what it was told; it speaks within 50 ms.
SPEAKS = 5
NOTICE = "notification "

# Orca with our speech server, no braille and no sounds, its other settings its defaults.
SETTINGS = {
    "general": {"speechServerFactory": "valmoro_speech", "speechServerInfo": None,
                "enableSpeech": True, "enableBraille": False, "enableSound": False,
                "activeProfile": ["Default", "default"],
                "startingProfile": ["Default", "default"]},
    "profiles": {"default": {"profile": ["Default", "default"],
                             "speechServerFactory": "valmoro_speech", "enableSpeech": True,
                             "enableBraille": False}},
    "pronunciations": {}, "keybindings": {},
}


class Orca:
    """Orca started headless in `session`, with the speech server of the tests' own; stop()
    ends it.  It waits its turn while another run's Orca holds the lock."""

    def __init__(self, session):
        if not shutil.which("orca"):
            raise RuntimeError("orca is missing: run scripts/install-deps.sh check")
        self.lock = open(LOCK, "a")
        deadline = time.monotonic() + 600
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.lock.close()
                    raise RuntimeError(f"another run's Orca held {LOCK} for ten minutes")
                time.sleep(0.5)
        # The session keeps the desktops' own toolkits off the bus; the game is to be on it.
        session.env.pop("NO_AT_BRIDGE", None)
        prefs = os.path.join(session.tmp, "orca")
        os.makedirs(prefs)
        shutil.copy(os.path.join(HERE, "orca", "valmoro_speech.py"), prefs)
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            json.dump(SETTINGS, f)
        self.speech = os.path.join(session.tmp, "speech.log")
        open(self.speech, "w").close()
        self.log = e2e.ProgramLog(os.path.join(session.tmp, "orca.log"))
        self.proc = e2e.spawn(session.pinned(["orca", "--user-prefs", prefs]),
                              env=dict(session.env, VALMORO_SPEECH_LOG=self.speech),
                              stdout=self.log, stderr=subprocess.STDOUT)
        try:
            e2e.wait_for(lambda: self.proc.poll() is None and
                         "Screen reader on." in self.said_all(), 30, "Orca to start",
                         lambda: (self.proc.poll(), self.log.text()))
        except BaseException:
            self.stop()
            raise

    def spoken(self):
        with open(self.speech, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def said_all(self):
        """What Orca said of the game, without its echo of the keys typed."""
        return [u["text"] for u in self.spoken() if u["kind"] not in ("key", "character")]

    def stop(self):
        # An idle Orca may not heed SIGTERM: the harness's stop goes on to SIGKILL.
        e2e.stop_process(self.proc)
        self.log.close()
        self.lock.close()


class OrcaTestCase(e2e.PlayChecks, e2e.GameTestCase):
    """Orca in the class's session, started before each test's game."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.orca = Orca(cls.session)
        cls.addClassCleanup(cls.orca.stop)

    def spoken(self):
        return self.orca.spoken()

    def said_all(self):
        return self.orca.said_all()

    def setUp(self):
        self.mark = len(self.said_all())
        super().setUp()

    def enter(self):
        self.game.key("Return")

    def said(self):
        """What Orca said since the mark."""
        return self.said_all()[self.mark:]

    def hear(self, count, what):
        """Waits until Orca has said `count` things since the mark; returns them all."""
        return e2e.wait_for(lambda: len(s := self.said()) >= count and s, SPEAKS, what,
                            self.said)

    def quiet_then(self, seconds=0.4):
        """What Orca said since the mark, once it has said nothing more for a while."""
        return e2e.wait_steady(self.said, seconds, SPEAKS, "what Orca says")

    def remark(self):
        self.mark = len(self.said_all())


class Focus(OrcaTestCase):

    def test_the_machine_is_named_as_its_window_gets_the_focus(self):
        said = self.hear(2, "the window and its focus to be said")
        self.assertEqual(said[:2], [f"{MACHINE} frame.", "Spil push button."])


    def test_orcas_own_commands_reach_it_from_the_machine(self):
        # Orca hears the keys only through the program's bridge: Orca+T tells the time.  The
        # game itself takes neither Insert nor T for anything.
        self.hear(2, "the machine to be said")
        rest = self.game.rest()
        self.remark()
        self.game.key("Insert+t")
        said = self.hear(1, "Orca to tell the time")
        self.assertRegex(said[0], r"\d{1,2}[:.]\d{2}")
        # And it echoes the keys typed in the game, as it does in every program.
        self.remark()
        self.game.key("F1")
        e2e.wait_for(lambda: [u for u in self.spoken()[-5:] if u["kind"] == "key" and
                              u["text"] == "F1"], SPEAKS, "F1 echoed")
        self.assertIsNone(self.game.unchanged_for(0.3, rest), "the keys changed the machine")


class Rolls(OrcaTestCase):

    def test_a_roll_is_said_once_at_rest_and_nothing_during_its_spin(self):
        for n in range(3):
            with self.subTest(roll=n + 1):
                self.game.rest()
                self.remark()
                final = self.rolls(self.enter, 1)
                said = self.hear(1, "the roll to be said")
                self.assertEqual(self.quiet_then(), [NOTICE + report(final)])
                self.assertEqual(said[0], NOTICE + report(final))

    def test_holds_set_and_released_are_said_and_a_refused_one_is_not(self):
        self.open_holds()
        self.hear(1, "the roll that opened the holds to be said")
        for key, words in (("1", "Hjul 1 holdt."), ("3", "Hjul 3 holdt."), ("2", None),
                           ("1", "Hjul 1 ikke holdt.")):
            with self.subTest(key=key):
                self.remark()
                self.game.key(key)
                if words:
                    self.hear(1, f"{words!r} to be said")
                self.assertEqual(self.quiet_then(), [NOTICE + words] if words else [])

    def test_autoplay_is_said_as_it_starts_and_stops(self):
        self.remark()
        self.game.key("space")
        self.assertEqual(self.hear(1, "autoplay's start to be said"), [NOTICE + AUTOPLAY_ON])
        time.sleep(2)  # a roll or two, of which only wins are said
        self.game.key("space")
        def stopped():
            said = self.said()
            return any(s.startswith(NOTICE + AUTOPLAY_OFF) for s in said) and said

        said = e2e.wait_for(stopped, 10, "autoplay's stop to be said", self.said)
        self.assertTrue(said[-1].startswith(NOTICE + AUTOPLAY_OFF), said)
        for words in said[1:-1]:
            self.assertRegex(words, r"^notification Gevinst: \d+ point\. Kreditter: \d+\.$")
        final = self.game.rest()
        self.assertEqual(said[-1], NOTICE + AUTOPLAY_OFF + report(final))


class PayTable(OrcaTestCase):

    def test_f1_says_the_pay_table_as_it_shows_it(self):
        self.hear(2, "the machine to be said")
        self.remark()
        self.game.key("F1")
        rows = " ".join(line + "." for line in PAY_LINES)
        self.assertEqual(self.hear(1, "the pay table to be said"),
                         [f"{NOTICE}{PAY_TABLE}. {rows}"])
        self.remark()
        self.game.key("F1")
        self.assertEqual(self.quiet_then(), [], "the pay table's hiding was said")


if __name__ == "__main__":
    e2e.main()
