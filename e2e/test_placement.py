"""Placement start after start: the machine centred on the screen and the pay table beside it,
each where it belongs from the first moment the desktop shows it (watched every 20 ms) and never
moved after, at a scale of 1 and 2; and a desktop that lets map requests go by."""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

import valmoro_e2e as e2e

HERE = os.path.dirname(os.path.abspath(__file__))
# How long a window is watched, once the game has shown and drawn it, for a move.
WATCHED = 0.5


class FrameWatch:
    """frame_watch.py run beside a session, off the session's core, for the given titles."""

    def __init__(self, session, *titles):
        others = set(os.sched_getaffinity(0)) - {session.core}
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "frame_watch.py"), session.display, *titles],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            preexec_fn=(lambda: os.sched_setaffinity(0, others)) if others else None)
        self.proc.stdout.readline()  # ready
        self.samples = []
        self._arrived = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._arrived:
                self.samples.append(json.loads(line))
                self._arrived.notify_all()

    def wait_seen(self, title, timeout):
        """Waits until the watch has seen a window of this title viewable: a window manager
        lists a window as soon as it manages it, and on a slow desktop the watch may see it
        shown only some time later (mutter on Wayland shows an X window once it has drawn)."""
        with self._arrived:
            if not self._arrived.wait_for(
                    lambda: any(s["viewable"] for s in self.of(title)), timeout):
                raise AssertionError(f"the watch never saw {title!r} shown within {timeout} s: "
                                     f"{self.of(title)}")

    def stop(self):
        """Ends the watch; returns every sample, in order."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self._reader.join(10)
            self.proc.wait(10)
            self.proc.stdout.close()
        return self.samples

    def of(self, title):
        return [s for s in self.samples if s.get("title") == title]


def outer(sample):
    """The frame as the desktop draws it: left, top, width, height."""
    x, y, w, h = sample["client"]
    left, right, top, bottom = sample["extents"] or (0, 0, 0, 0)
    return x - left, y - top, w + left + right, h + top + bottom


def first_sight(samples, what, corner_first):
    """The samples of a window from the first moment it is viewable on; fails if never.  Where
    the window manager frames every new window at the screen's top-left corner first
    (corner_first), its moments there are left out."""
    shown = [s for s in samples if s["viewable"] and s["client"]]
    if corner_first:
        while shown and shown[0]["client"][:2] == [0, 0]:
            shown.pop(0)
    if not shown:
        raise AssertionError(f"{what} was never viewable: {samples}")
    return shown


def history(samples, count=8):
    """The first samples of a window as the watch saw them, corner moments included, for a
    failure's message: (milliseconds after the first, viewable, client, extents)."""
    if not samples:
        return []
    return [(round((s["t"] - samples[0]["t"]) * 1000), s["viewable"], s["client"], s["extents"])
            for s in samples[:count]]


def moves(shown):
    """Every change of the frame after the first sight: (milliseconds after it, new frame)."""
    first = shown[0]
    return [(round((s["t"] - first["t"]) * 1000), outer(s), s["extents"]) for s in shown[1:]
            if outer(s) != outer(first) or s["extents"] != first["extents"]]


class PlacementSession(e2e.Session):
    """Room for the machine centred and the pay table beside it at a scale of 2."""

    SIZE = (1600, 1200)


class Placement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = PlacementSession().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)

    def start_watched(self, scale):
        """Starts the game at `scale`, shows the pay table with F1 and watches both windows."""
        session = self.session
        watch = FrameWatch(session, "Rullamo", "Form_Scoreboard")
        self.addCleanup(watch.stop)
        if scale != 1:
            session.env["GDK_SCALE"] = str(scale)
        try:
            game = session.start(e2e.require_exe(self))
        finally:
            session.env.pop("GDK_SCALE", None)
        self.addCleanup(game.stop)
        client = (e2e.CLIENT_SIZE[0] * scale, e2e.CLIENT_SIZE[1] * scale)
        game.window = game.find_window("Rullamo")
        # Drawn and at rest: the machine is read only at a scale of 1.
        if scale == 1:
            game.wait_ready()
        else:
            e2e.wait_for(lambda: session.active_window() == game.window, e2e.STARTING,
                         "the main window to become active")
        time.sleep(WATCHED)
        focus = session.keyboard_focus()
        game.key("F1")

        def told():
            # Whether F1 went to the machine, whether the game still runs, what it said and
            # what the desktop lists.
            listed = session.run("wmctrl", "-l", "-p", check=False)
            return (f"F1 typed with the keyboard focus in {focus} (the machine: {game.window}); "
                    f"the game {'runs' if game.alive() else 'ended'}, its output "
                    f"{game.log()!r}; the windows {listed!r}")

        e2e.wait_for(lambda: session.visible_windows("Form_Scoreboard", pid=game.proc.pid),
                     e2e.STARTING, "the pay table to show", told)
        watch.wait_seen("Form_Scoreboard", e2e.STARTING)
        time.sleep(WATCHED)
        watch.stop()
        game.stop()
        return watch, client

    def check_start(self, scale):
        watch, client = self.start_watched(scale)
        corner_first = self.session.cannot("show a window where it is placed at once") is not None
        slack = e2e.PLACEMENT_SLACK
        sw, sh = self.session.SIZE

        main = first_sight(watch.of("Rullamo"), "the machine", corner_first)
        x, y, w, h = outer(main[0])
        self.assertEqual(tuple(main[0]["client"][2:]), client, "the machine's size")
        off = ((2 * x + w - sw) / 2, (2 * y + h - sh) / 2)
        self.assertTrue(all(abs(d) <= slack for d in off),
                        f"the machine first showed with its frame at {outer(main[0])} (extents "
                        f"{main[0]['extents']}): off the centre of the {sw} × {sh} screen by "
                        f"{off[0]}, {off[1]} px; the watch saw {history(watch.of('Rullamo'))}")
        self.assertEqual(moves(main), [], f"the machine moved after it first showed at "
                                          f"{outer(main[0])} (ms after, frame, extents)")

        board = first_sight(watch.of("Form_Scoreboard"), "the pay table", corner_first)
        bx, by, _, _ = outer(board[0])
        self.assertTrue(abs(bx - (x + w)) <= slack and abs(by - y) <= slack,
                        f"the pay table first showed with its frame at {outer(board[0])}, not "
                        f"beside the machine's frame at {(x, y, w, h)}; the watch saw "
                        f"{history(watch.of('Form_Scoreboard'))}")
        self.assertEqual(moves(board), [], f"the pay table moved after it first showed at "
                                           f"{outer(board[0])} (ms after, frame, extents)")

    def test_machine_centred_and_pay_table_beside_it(self):
        # A table of cases: each scale, started as often as --starts says.
        for scale in (1, 2):
            for start in range(1, e2e.Options.starts + 1):
                with self.subTest(scale=scale, start=start):
                    self.check_start(scale)


def build_stubborn_wm(folder):
    exe = os.path.join(folder, "stubborn_wm")
    subprocess.run(["cc", "-O1", "-o", exe, os.path.join(HERE, "stubborn_wm.c"), "-lX11"],
                   check=True)
    return exe


class StubbornDesktop(unittest.TestCase):
    """Window managers of the tests' own that let a window's map requests go by."""

    @classmethod
    def setUpClass(cls):
        cls.folder = e2e.make_temp_dir("valmoro-stubborn-")
        cls.addClassCleanup(e2e.remove_temp_dir, cls.folder)
        cls.wm = build_stubborn_wm(cls.folder)

    def session(self, mode):
        spec = e2e.WindowManager(f"stubborn_wm {mode}", (self.wm, mode),
                                 maps_windows=mode != "--never")
        session = e2e.Session(spec).__enter__()
        self.addCleanup(session.__exit__, None, None, None)
        return session

    def test_a_desktop_that_maps_a_window_only_when_asked_again(self):
        # The first map request of every window goes by: the game asks again and shows its
        # machine, and its pay table on F1.
        session = self.session("--ignore-first")
        game = session.start(e2e.require_exe(self))
        self.addCleanup(game.stop)
        state = game.wait_ready()
        self.assertEqual(state.credits, 50)
        game.key("F1")
        e2e.wait_for(lambda: session.visible_windows("Form_Scoreboard", pid=game.proc.pid),
                     e2e.STARTING, "the pay table to show")
        game.assert_alive(self, "the pay table showed")

    def test_a_desktop_that_never_maps_a_window(self):
        # The game gives up on a desktop that never shows its window, saying why on its error
        # output (a message box would never show either), and ends with status 1.
        session = self.session("--never")
        game = session.start(e2e.require_exe(self))
        self.addCleanup(game.stop)
        status = game.wait_exit(60)
        self.assertEqual(status, 1, f"the game's output: {game.log()!r}")
        self.assertIn('showing the window "Rullamo" failed: the desktop did not show it',
                      game.log())


if __name__ == "__main__":
    e2e.main()
