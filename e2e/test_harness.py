"""Checks of the end-to-end harness itself: pay oracle, screen reader, roll account."""

import dataclasses
import os
import subprocess
import sys
import time
import unittest

import numpy as np

import valmoro_e2e as e2e
from valmoro_e2e import Machine, Roll

CH, OR, PL, ME, GR, BE, BA, JO = range(8)


class PayOracle(unittest.TestCase):
    def test_pay_lines(self):
        table = [
            ((BA, BA, BA), 500), ((BA, JO, BA), 500), ((GR, GR, GR), 100), ((BE, BE, BE), 150),
            ((CH, CH, CH), 10), ((CH, JO, CH), 10), ((CH, CH, ME), 6), ((CH, JO, PL), 6),
            ((CH, PL, CH), 2), ((CH, PL, ME), 2), ((PL, CH, CH), 0), ((ME, ME, PL), 0),
            ((ME, JO, PL), 0), ((OR, JO, OR), 20), ((PL, PL, PL), 30), ((ME, ME, ME), 50),
            ((OR, OR, OR), 20), ((JO, JO, JO), 0),
        ]
        for line, points in table:
            with self.subTest(line=e2e.line_text(line)):
                self.assertEqual(e2e.pay(*line), points)

    def test_all_stop_combinations(self):
        counts = {}
        for a in e2e.STRIPS[0]:
            for b in e2e.STRIPS[1]:
                for c in e2e.STRIPS[2]:
                    points = e2e.pay(a, b, c)
                    counts[points] = counts.get(points, 0) + 1
        cherry_lines = 21 * 21 * e2e.STRIPS[0].count(CH)
        self.assertEqual({k: counts[k] for k in (500, 150, 100, 50, 30, 20, 10, 6)},
                         {500: 4, 150: 12, 100: 36, 50: 48, 30: 64, 20: 60, 10: 60, 6: 255})
        self.assertEqual(counts[2], cherry_lines - 60 - 255)
        self.assertEqual(sum(counts.values()), 21**3)

    def test_strips(self):
        per_reel = [(3, 4, 4, 4, 3, 2, 1, 0), (4, 4, 3, 3, 3, 2, 1, 1), (4, 3, 4, 3, 3, 2, 2, 0)]
        for reel, expected in enumerate(per_reel):
            with self.subTest(reel=reel + 1):
                self.assertEqual(len(e2e.STRIPS[reel]), 21)
                self.assertEqual(tuple(e2e.STRIPS[reel].count(s) for s in range(8)), expected)
        self.assertEqual((e2e.STRIPS[1][20], e2e.STRIPS[0][0], e2e.STRIPS[2][19]), (JO, ME, BA))


class AutoHoldChoice(unittest.TestCase):
    def test_choices(self):
        table = [
            ((ME, ME, PL), ("held", "held", "ok")), ((OR, PL, PL), ("ok", "held", "held")),
            ((GR, BE, GR), ("held", "ok", "held")), ((BE, JO, ME), ("ok", "held", "ok")),
            ((OR, PL, ME), ("ok", "ok", "ok")), ((PL, PL, PL), ("held", "held", "ok")),
        ]
        for line, holds in table:
            with self.subTest(line=e2e.line_text(line)):
                self.assertEqual(e2e.auto_holds(line), holds)


def data_dir():
    exe = e2e.Options.exe
    return os.path.join(os.path.dirname(exe), "Datamappe") if exe else None


class ScreenReader(unittest.TestCase):
    """A client area put together from the shipped bitmaps must read back as what was put in."""

    def setUp(self):
        e2e.require_exe(self)
        self.dir = data_dir()
        self.pictures = e2e.Pictures(self.dir)

    def paint(self, reels, holds, credits, roll):
        pixels = np.full((180, 190, 3), 7, np.uint8)

        def put(rect, name):
            x, y, w, h = rect
            pixels[y:y + h, x:x + w] = e2e.load_rgb(os.path.join(self.dir, name))

        for rect, (code, blurred) in zip(e2e.REELS, reels):
            put(rect, f"WheelPicture_{'blur_' if blurred else ''}{code + 1}.bmp")
        names = {"ok": "Button_Hold_HoldOK.bmp", "held": "Button_Hold_Holding.bmp",
                 "none": "Button_Hold_NoHold.bmp"}
        for rect, hold in zip(e2e.HOLDS, holds):
            put(rect, names[hold])
        for i, rect in enumerate(e2e.DIGITS):
            put(rect, os.path.join("nye_tal", f"numbers_{credits // 10**i % 10}.bmp"))
        put(e2e.ROLL, "Button_Roll_Up.bmp" if roll == "up" else "Button_Roll_Down.bmp")
        return pixels

    def test_reads_what_was_painted(self):
        cases = [
            (((CH, False), (JO, False), (BA, False)), ("none", "none", "none"), 50, "up"),
            (((GR, True), (BE, True), (PL, False)), ("ok", "held", "ok"), 473, "down"),
            (((ME, False), (OR, True), (JO, True)), ("held", "held", "ok"), 99999, "up"),
            (((BA, True), (CH, True), (CH, True)), ("none", "ok", "none"), 0, "down"),
        ]
        for reels, holds, credits, roll in cases:
            with self.subTest(reels=reels, credits=credits):
                m = Machine.read(self.paint(reels, holds, credits, roll), self.pictures)
                self.assertEqual(m, Machine(reels, holds, credits, roll))
                self.assertEqual(m.settled, roll == "up" and not any(b for _, b in reels))

    def test_a_change_after_a_moment_the_window_cannot_be_read_is_seen(self):
        # The window unreadable for a moment (None), then a hold set: the watch goes on
        # through the moment and reports the change, as it does without one.
        before = self.paint(((CH, False), (OR, False), (PL, False)), ("ok",) * 3, 50, "up")
        after = self.paint(((CH, False), (OR, False), (PL, False)), ("held", "ok", "ok"), 50, "up")
        for shown in ([before, after], [before, None, after], [None, None, after]):
            with self.subTest(shown=["unreadable" if p is None else "picture" for p in shown]):
                view = e2e.MachineView()
                view.pictures = self.pictures
                frames = iter(shown)
                view.pixels = lambda: next(frames, after)
                reference = Machine.read(before, self.pictures)
                self.assertEqual(view.unchanged_for(5, reference),
                                 Machine.read(after, self.pictures))

    def test_a_changed_pixel_is_not_recognised(self):
        pixels = self.paint(((CH, False), (OR, False), (PL, False)), ("ok",) * 3, 50, "up")
        for rect in (e2e.REELS[1], e2e.HOLDS[2], e2e.DIGITS[4], e2e.ROLL):
            with self.subTest(rect=rect):
                spoilt = pixels.copy()
                x, y, w, h = rect
                spoilt[y + h - 1, x + w - 1] ^= 1
                m = Machine.read(spoilt, self.pictures)
                self.assertFalse(m.settled)
                self.assertNotEqual(m, Machine.read(pixels, self.pictures))


def machine(reels, credits, holds=("none",) * 3, roll="up", blur=()):
    return Machine(tuple((s, i in blur) for i, s in enumerate(reels)), tuple(holds), credits, roll)


class RollAccount(unittest.TestCase):
    """The account must pass a correct timeline and point at each kind of wrong one."""

    def timeline(self, credits_after=47 + 2, spin_credits=48, held_moves=False):
        start = machine((ME, OR, PL), 50)
        first = [machine((ME, OR, PL), 50, roll="down"),
                 machine((BE, OR, PL), 49, holds=("none",) * 3, blur=(0, 1, 2)),
                 machine((ME, OR, PL), 49, holds=("ok",) * 3)]
        second = [machine((ME, OR, PL), 49, holds=("held", "ok", "ok"), roll="down"),
                  machine((OR if held_moves else ME, CH, PL), spin_credits,
                          holds=("held", "ok", "ok"), blur=(1, 2)),
                  machine((ME, CH, CH), 48 if held_moves else 48, holds=("held", "ok", "ok")),
                  machine((ME, PL, CH), 48, holds=("none",) * 3)]
        third = [machine((ME, PL, CH), 48, roll="down"),
                 machine((GR, GR, OR), 47, blur=(0, 1, 2)),
                 machine((CH, ME, OR), credits_after)]
        rolls = e2e.split_rolls(first + second + third)
        return start, rolls, rolls[-1].states[-1]

    def test_correct_timeline(self):
        start, rolls, final = self.timeline()
        self.assertEqual(len(rolls), 3)
        self.assertEqual(e2e.check_account(self, start, rolls, final), [0, 0, 2])

    def test_faults_are_found(self):
        cases = {
            "wrong win": dict(credits_after=47),
            "stake not shown during the spin": dict(spin_credits=49),
            "held reel moved": dict(held_moves=True),
        }
        for name, faults in cases.items():
            with self.subTest(name):
                start, rolls, final = self.timeline(**faults)
                with self.assertRaises(AssertionError):
                    e2e.check_account(self, start, rolls, final)

    def test_rolls_whose_press_went_unseen(self):
        # A reader on a busy machine may miss the 150 ms press, and with it the moment between
        # two rolls; the stake and the spin still show every roll, and no more.
        full = self.timeline()
        start, readings = full[0], [m for r in full[1] for m in [r.before] + r.states]
        presses = [i for i, m in enumerate(readings) if m.roll == "down"]
        # A missed press leaves the reader the machine's look just before it: at rest, with its
        # holds set; the end of a roll may go by unseen as well.
        cases = {
            "first press": ([presses[0]], []),
            "every press": (presses, []),
            "end of the roll before a press": ([], [presses[2] - 2, presses[2] - 1]),
            "press and the end of the roll before": ([], [presses[2] - 2, presses[2] - 1,
                                                          presses[2]]),
        }
        for name, (missed, gone) in cases.items():
            with self.subTest(unseen=name):
                seen = [dataclasses.replace(m, roll="up") if i in missed else m
                        for i, m in enumerate(readings) if i not in gone]
                rolls = e2e.split_rolls(seen)
                self.assertEqual(len(rolls), 3)
                self.assertEqual(e2e.check_account(self, start, rolls, seen[-1]), [0, 0, 2])
        # Between the press and the first step of the reels the stake already shows.
        stake = machine((ME, OR, PL), 49)
        rolls = e2e.split_rolls([start, stake] + readings[1:3])
        self.assertEqual([r.before for r in rolls], [start])
        self.assertEqual(e2e.check_account(self, start, rolls, readings[2]), [0])
        # A spin that goes on without a new stake is the same roll.
        self.assertEqual(len(e2e.split_rolls([start] + readings[1:2] * 2 + readings[2:3])), 1)

    def test_holds_after_a_win(self):
        start = machine((ME, OR, PL), 50)
        rolls = [Roll(machine((ME, OR, PL), 50, roll="down"),
                      [machine((CH, CH, ME), 49, blur=(0, 1, 2))])]
        self.assertEqual(e2e.check_account(self, start, rolls, machine((CH, CH, ME), 55)), [6])
        with self.assertRaises(AssertionError):
            e2e.check_account(self, start, rolls, machine((CH, CH, ME), 55, holds=("ok",) * 3))


class Waiting(unittest.TestCase):
    """A figure that settles in its own time is read once it holds still, not half-way."""

    def test_a_figure_that_changes_once_is_read_after_the_change(self):
        # "before" for a tenth of a second, then "after" for good: "before" never holds still
        # for the whole quiet time, however slow the readings come.
        changes = time.monotonic() + 0.1

        def read():
            return "before" if time.monotonic() < changes else "after"

        self.assertEqual(e2e.wait_steady(read, 0.3, 10, "the figure"), "after")

    def test_a_figure_that_never_holds_still_fails_naming_the_last_reading(self):
        readings = iter(range(10**9))
        with self.assertRaises(AssertionError) as caught:
            e2e.wait_steady(lambda: next(readings), 0.2, 0.5, "the counter")
        self.assertIn("the counter to hold still", str(caught.exception))
        self.assertRegex(str(caught.exception), r"last seen: \d+$")


class SessionStart(unittest.TestCase):
    def test_a_window_mapped_as_soon_as_the_session_is_ready_is_managed(self):
        # The game's message boxes come up within a moment of its start.
        with e2e.Session() as session:
            screen = e2e.Screen(session.display)
            try:
                window = screen.map_window()
                e2e.wait_for(lambda: screen.managed(window), 10,
                             f"{session.window_manager} to manage a window mapped at once")
            finally:
                screen.close()


class ProgramLogs(unittest.TestCase):
    def test_reading_a_log_while_its_program_writes_loses_no_line(self):
        # The harness reads a window manager's log from the start again and again while the
        # window manager writes it, waiting for one line; a read must not move where it writes.
        lines = 3000
        folder = e2e.make_temp_dir()
        self.addCleanup(e2e.remove_temp_dir, folder)
        log = e2e.ProgramLog(os.path.join(folder, "writer.log"))
        self.addCleanup(log.close)
        writer = subprocess.Popen(
            [sys.executable, "-u", "-c",
             f"for i in range({lines}): print(f'line {{i:05}} of the writer')"],
            stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(writer.wait)
        while writer.poll() is None:
            log.text()
        self.assertEqual(writer.returncode, 0)
        self.assertEqual(log.text().splitlines(),
                         [f"line {i:05} of the writer" for i in range(lines)])


class SessionCleanUp(unittest.TestCase):
    """A session, its window manager and bus included, leaves no process behind."""

    def test_nothing_is_left_behind(self):
        exe = e2e.require_exe(self)
        with e2e.Session() as session:
            game = session.start(exe)
            game.wait_ready()
            with open(f"/proc/{game.proc.pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            bus = session.env["DBUS_SESSION_BUS_ADDRESS"]
            self.assertIn(f"DBUS_SESSION_BUS_ADDRESS={bus}".encode(), environment,
                          "the game does not use the session's own bus")
            self.assertIn(session.tmp, bus, "the bus is not the session's own")
            marker = "HOME=" + session.home
            self.assertIn(game.proc.pid, e2e.processes_with(marker))
        left = e2e.processes_with(marker)
        self.assertEqual(left, [], f"still running after the session under "
                         f"{session.window_manager}: {[_command(p) for p in left]}")


def _command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return str(pid)


if __name__ == "__main__":
    e2e.main()
