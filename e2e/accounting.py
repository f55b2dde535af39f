"""accounting — the rolls found in a run of readings of the machine, and the credit account
of each roll checked against the pay rules; shared by every back end."""

import dataclasses
import time

from machine import JOKER, LINE_PAYS, STRIPS, SYMBOL_NAMES, line_text, pay

# --- Following rolls --------------------------------------------------------------------------


@dataclasses.dataclass
class Roll:
    # The machine before the stake: the first reading with the roll button down, or, when the
    # 150 ms press went by between two readings, the last reading at rest before it; None when
    # the press and the end of the roll before it both went by unseen.
    before: object
    states: list  # every distinct reading after that, up to the next roll
    # The longest time between two readings while the roll was watched, in seconds: a roll seen
    # without a spin on a busy machine may just have gone by unwatched.
    unwatched: float = 0.0


class RollTracker:
    """Finds the rolls in a sequence of readings.  The press shows for only 150 ms, which a
    reader on a busy machine can miss; the stake cannot be missed: from the press until the win
    is added the credits show one less, and the reels spin for at least 390 ms of it.  So a roll
    starts at a press, or at a spin seen without a press since the last roll ended, or at a spin
    whose credits differ from the spin before it (a roll's credits stay put while it spins)."""

    def __init__(self):
        self.rolls = []
        self._previous = None
        self._spinning = False  # the current roll has been seen spinning and not yet stopped
        self._pressed = False  # a press was seen and its roll has not stopped yet
        self._spin_credits = None
        self._rests = []  # readings at rest since the last roll ended

    def feed(self, m):
        """Takes the next distinct reading; True if it starts a roll."""
        previous, self._previous = self._previous, m
        if m is None:
            if self.rolls:
                self.rolls[-1].states.append(m)
            return False
        if m.roll == "down" and (previous is None or previous.roll != "down"):
            self._start(m, [])
            self._pressed, self._spinning = True, False
            return True
        if m.spinning and m.credits is None:
            # The credits are being drawn: this reading tells nothing about a new stake.
            if self.rolls:
                self.rolls[-1].states.append(m)
            return False
        if m.spinning:
            started = False
            if not self._spinning and not self._pressed:
                stake = [r for r in self._rests if r.credits == m.credits + 1]
                self._start(stake[-1] if stake else None, [m])
                started = True
            elif self._spinning and m.credits != self._spin_credits:
                self._start(None, [m])
                started = True
            else:
                self.rolls[-1].states.append(m)
            self._spinning, self._spin_credits = True, m.credits
            return started
        if self._spinning:
            self._spinning = self._pressed = False
            self._rests = []
        if m.settled and not self._pressed:
            self._rests.append(m)
        if self.rolls:
            self.rolls[-1].states.append(m)
        return False

    def _start(self, before, states):
        self.rolls.append(Roll(before, states))
        self._rests = []


def watch_rolls(game, act, rolls, settle=0.3, on_start=None, timeout=None):
    """Runs act(), then records the machine until `rolls` rolls have started and it has rested
    for `settle` seconds. on_start(n) runs as soon as roll n is seen to start. Returns the rolls
    seen (possibly more than asked for) and the machine at rest."""
    tracker = RollTracker()
    last = None
    quiet_since = time.monotonic()
    deadline = time.monotonic() + (timeout if timeout is not None else 3.0 + 2.0 * rolls)
    act()
    read_at = time.monotonic()
    while True:
        m = game.machine()
        now = time.monotonic()
        for roll in tracker.rolls[-1:]:
            roll.unwatched = max(roll.unwatched, now - read_at)
        read_at = now
        if last is None or m != last[0]:
            if tracker.feed(m) and on_start:
                on_start(len(tracker.rolls))
            last = (m,)
            quiet_since = time.monotonic()
        started = len(tracker.rolls)
        if started >= rolls and m is not None and m.settled and now - quiet_since >= settle:
            break
        if now > deadline:
            raise AssertionError(f"saw {started} roll(s) start where {rolls} were expected, and "
                                 f"no {settle:.1f} s at rest in time; last seen: {m}")
        time.sleep(0.003)
    return tracker.rolls, m


def split_rolls(timeline):
    tracker = RollTracker()
    for m in timeline:
        tracker.feed(m)
    return tracker.rolls


def check_account(testcase, start, rolls, final):
    """Checks every roll against the pay rules: stake shown during the spin, credits after it,
    held reels unmoved, and whether holds open for the next roll. Returns the wins."""
    wins = []
    credits = start.credits
    for i, roll in enumerate(rolls):
        tag = f"roll {i + 1} of {len(rolls)}"
        before = roll.before
        after = rolls[i + 1].before if i + 1 < len(rolls) else final
        if before is None:
            # Its press and the end of the roll before went by unseen: what the reels held is
            # read off the spin, whose held reels show their hold buttons down.
            before = roll.states[0]
        else:
            testcase.assertIsNotNone(before.symbols,
                                     f"{tag}: reels not sharp at the press: {before}")
            testcase.assertEqual(before.credits, credits, f"{tag}: credits at the press: {before}")
        held = [r for r in range(3) if before.holds[r] == "held"]
        testcase.assertLessEqual(len(held), 2, f"{tag}: three reels held: {before}")
        for m in roll.states:
            testcase.assertIsNotNone(m, f"{tag}: the main window could not be read")
            for r in range(3):
                testcase.assertIsNotNone(m.reels[r],
                                         f"{tag}: reel {r + 1} shows no known picture: {m}")
            if m.spinning:
                testcase.assertEqual(m.credits, credits - 1,
                                     f"{tag}: credits shown while the reels spin: {m}")
            for r in held:
                testcase.assertEqual(m.reels[r], before.reels[r],
                                     f"{tag}: held reel {r + 1} moved: {m}")
                if m.spinning:
                    testcase.assertEqual(m.holds[r], "held",
                                         f"{tag}: held reel {r + 1}'s button during the spin: {m}")
        testcase.assertTrue(any(m.spinning for m in roll.states),
                            f"{tag}: no reel was seen spinning (at most {roll.unwatched:.2f} s "
                            f"between two readings)")
        if after is None:
            # The next roll's spin is the first sight after this one: its stake shows what this
            # one paid, which must be a line's pay.
            spin = rolls[i + 1].states[0]
            win = spin.credits + 1 - (credits - 1)
            testcase.assertIn(win, LINE_PAYS, f"{tag}: from {credits - 1} credits during the spin "
                              f"to {spin.credits} during the next one's")
            credits = spin.credits + 1
            wins.append(win)
            continue
        symbols = after.symbols
        testcase.assertIsNotNone(symbols, f"{tag}: reels not sharp after the roll: {after}")
        for r, s in enumerate(symbols):
            testcase.assertIn(s, STRIPS[r],
                              f"{tag}: reel {r + 1} shows {SYMBOL_NAMES[s]}, not on its strip")
        win = pay(*symbols)
        testcase.assertEqual(after.credits, credits - 1 + win,
                             f"{tag}: {credits} credits, then {line_text(symbols)} pays {win}: "
                             f"{after}")
        opens = not held and win == 0
        # Between two rolls the player (or autoplay) may already have set holds; not at the end.
        shown = ("ok", "held") if opens and after is not final else ("ok",) if opens else ("none",)
        testcase.assertTrue(all(h in shown for h in after.holds),
                            f"{tag}: holds should be {'open' if opens else 'closed'} after "
                            f"{line_text(symbols)}{' with holds' if held else ''}: {after}")
        credits = after.credits
        wins.append(win)
    return wins



def auto_holds(symbols):
    """The reels that autoplay holds, while holds are open, after the pay line `symbols`."""
    held = set()

    def toggle(r):
        if r in held:
            held.discard(r)
        elif len(held) < 2:
            held.add(r)

    s1, s2, s3 = symbols
    pair = (0, 1) if s1 == s2 else (1, 2) if s2 == s3 else (0, 2) if s1 == s3 else ()
    for r in pair:
        toggle(r)
    if s2 == JOKER:
        toggle(1)
    return tuple("held" if r in held else "ok" for r in range(3))


class PlayChecks:
    """For a test case that plays `self.game` (any back end's MachineView with key()) and rolls
    with `self.enter()`: rolls checked against the pay rules."""

    def rolls(self, act, count, **kwargs):
        """Runs act, expects `count` rolls from it, checks their pay; returns the rested machine."""
        start = self.game.rest()
        rolls, final = watch_rolls(self.game, act, count, **kwargs)
        self.assertEqual(len(rolls), count, f"rolls seen: {[str(r.before) for r in rolls]}")
        check_account(self, start, rolls, final)
        return final

    def open_holds(self, tries=15):
        """Rolls with Enter until a roll leaves holds open (one that paid nothing)."""
        for _ in range(tries):
            final = self.rolls(self.enter, 1)
            if final.holds == ("ok",) * 3:
                return final
        self.fail(f"no roll out of {tries} left holds open")
