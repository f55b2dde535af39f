"""machine — what the game is, and the machine read off a picture of its window against the
shipped bitmaps; the same reading for every back end (an X session, a browser page)."""

import dataclasses
import os
import time

import numpy as np
from PIL import Image

from harness import wait_for

# --- What the game is -------------------------------------------------------------------------

CHERRY, JOKER = 0, 7
SYMBOL_NAMES = ("cherry", "orange", "plum", "melon", "grapes", "bell", "bar", "joker")
THREE_OF_A_KIND = (10, 20, 30, 50, 100, 150, 500, 0)
LINE_PAYS = frozenset(THREE_OF_A_KIND + (0, 2, 6))

# The reel strips, stop 1 first.
STRIPS = (
    (3, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 1, 2),
    (0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 1, 7),
    (0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 6, 2),
)

# How many rolls a test waits for a line that pays before it calls the machine one that never
# pays.  A plain roll pays 1547 times in 9261, so that 40 rolls went without a win once in
# some 1500 runs of a machine that pays as it should; 100 rolls do once in 87 million.
ROLLS_FOR_A_WIN = 100


def pay(s1, s2, s3):
    """Points that the pay line s1 s2 s3 is worth."""
    if (s1 == s2 == s3) or (s1 == s3 and s2 == JOKER):
        return THREE_OF_A_KIND[s1]
    if s1 == s2 or s2 == JOKER:
        return 6 if s1 == CHERRY else 0
    return 2 if s1 == CHERRY else 0


def line_text(symbols):
    return " ".join(SYMBOL_NAMES[s] for s in symbols)


# Where the controls lie in the main window's client area: (left, top, width, height).
CLIENT_SIZE = (190, 180)
REELS = [(16, 41, 50, 70), (71, 41, 50, 70), (126, 41, 50, 70)]
HOLDS = [(16, 114, 50, 21), (71, 114, 50, 21), (126, 114, 50, 21)]
ROLL = (16, 140, 160, 25)
# Credit digit cells, the ones digit first.
DIGITS = [(163, 15, 12, 19), (151, 15, 12, 19), (139, 15, 12, 19), (127, 15, 12, 19),
          (115, 15, 12, 19)]
# The whole counter, its five cells side by side: where the credits' words speak for.
COUNTER = (DIGITS[-1][0], DIGITS[0][1], DIGITS[0][0] + DIGITS[0][2] - DIGITS[-1][0], DIGITS[0][3])
SCOREBOARD_SIZE = (159, 250)


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


# --- Pictures -----------------------------------------------------------------------------------


def load_rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


def save_png(pixels, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.fromarray(pixels).save(path)


# --- The machine as it shows on screen ----------------------------------------------------------


class Pictures:
    """The game's bitmaps, keyed by their exact pixels, as shipped beside the executable."""

    def __init__(self, data_dir):
        def key(path):
            return load_rgb(os.path.join(data_dir, path)).tobytes()

        self.reels = {}
        for code in range(8):
            self.reels[key(f"WheelPicture_{code + 1}.bmp")] = (code, False)
            self.reels[key(f"WheelPicture_blur_{code + 1}.bmp")] = (code, True)
        self.holds = {key("Button_Hold_HoldOK.bmp"): "ok", key("Button_Hold_Holding.bmp"): "held",
                      key("Button_Hold_NoHold.bmp"): "none"}
        self.roll = {key("Button_Roll_Up.bmp"): "up", key("Button_Roll_Down.bmp"): "down"}
        self.digits = {key(os.path.join("nye_tal", f"numbers_{d}.bmp")): d for d in range(10)}
        if len(self.reels) != 16 or len(self.holds) != 3 or len(self.roll) != 2 or len(
                self.digits) != 10:
            raise RuntimeError(f"the bitmaps in {data_dir} are not all different")


def _region(pixels, rect):
    x, y, w, h = rect
    return pixels[y:y + h, x:x + w].tobytes()


@dataclasses.dataclass(frozen=True)
class Machine:
    """One reading of the main window. Parts that show no known picture are None."""

    reels: tuple  # per reel: (symbol code, blurred) or None
    holds: tuple  # per hold button: "ok", "held", "none" or None
    credits: object  # the five cells as a number, or None
    roll: object  # "up", "down" or None

    @staticmethod
    def read(pixels, pictures):
        if pixels is None:
            return None
        reels = tuple(pictures.reels.get(_region(pixels, r)) for r in REELS)
        holds = tuple(pictures.holds.get(_region(pixels, r)) for r in HOLDS)
        cells = [pictures.digits.get(_region(pixels, r)) for r in DIGITS]
        credits = None if None in cells else sum(d * 10**i for i, d in enumerate(cells))
        return Machine(reels, holds, credits, pictures.roll.get(_region(pixels, ROLL)))

    @property
    def symbols(self):
        """The pay line when all three reels show sharp pictures, else None."""
        if any(r is None or r[1] for r in self.reels):
            return None
        return tuple(r[0] for r in self.reels)

    @property
    def spinning(self):
        return any(r is not None and r[1] for r in self.reels)

    @property
    def settled(self):
        """A machine at rest: every part known, reels sharp, roll button up."""
        return (self.symbols is not None and None not in self.holds and self.credits is not None
                and self.roll == "up")

    def __str__(self):
        def reel(r):
            return "?" if r is None else SYMBOL_NAMES[r[0]] + ("~" if r[1] else "")

        holds = "/".join(str(h) for h in self.holds)
        return (f"[{' '.join(reel(r) for r in self.reels)}] holds {holds} credits {self.credits}"
                f" roll {self.roll}")


class MachineView:
    """Reading a running game's machine again and again; a back end gives pixels() (the main
    window's client area, h × w × 3 RGB, or None) and sets `pictures`."""

    last = None

    def machine(self):
        self.last = Machine.read(self.pixels(), self.pictures)
        return self.last

    def rest(self, quiet=0.15, timeout=10):
        """Waits until the machine is settled and unchanged for quiet seconds; returns it."""
        since, seen = None, None

        def quiet_now():
            nonlocal since, seen
            m = self.machine()
            if m is None or not m.settled or m != seen:
                since, seen = time.monotonic(), m
                return None
            return m if time.monotonic() - since >= quiet else None

        return wait_for(quiet_now, timeout, "the machine to come to rest", lambda: self.last)

    def wait_roll(self, timeout=5):
        """Waits for a roll to start, spin and come to rest (the moment its last reel stops);
        returns the first reading at rest."""
        wait_for(lambda: (m := self.machine()) is not None and m.roll == "down", timeout,
                 "a roll to start", lambda: self.last)
        wait_for(lambda: (m := self.machine()) is not None and m.spinning, timeout,
                 "the reels to spin", lambda: self.last)
        return wait_for(lambda: (m := self.machine()) is not None and m.settled and m, timeout,
                        "the reels to stop", lambda: self.last)

    def unchanged_for(self, seconds, reference):
        """Watches the machine for a while; returns the first reading that differs, or None.
        A moment the window cannot be read is no reading: the watch goes on through it (it
        would otherwise end the watch early, as if nothing had changed)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            m = self.machine()
            if m is not None and m != reference:
                return m
            time.sleep(0.005)
        return None
