"""High-density screens: the machine at the scale the desktop publishes, each pixel a block."""

import ctypes
import os
import re
import subprocess
import time
import unittest

import numpy as np

import valmoro_e2e as e2e
from scaled_e2e import HiDpiSession, ScaledGame, blocks, scaled, without_reels


class _Selections:
    """Asks the X server who owns a selection (the XSETTINGS manager's, here)."""

    def __init__(self, display):
        self._x = e2e.load_xlib()
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XGetSelectionOwner.restype = ctypes.c_ulong
        self._x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._dpy = self._x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open X display {display}")

    def owner(self, name):
        return self._x.XGetSelectionOwner(self._dpy, self._x.XInternAtom(self._dpy, name.encode(),
                                                                         0))

    def close(self):
        self._x.XCloseDisplay(self._dpy)


class HighDensity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = HiDpiSession().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)
        cls.selections = _Selections(cls.session.display)
        cls.addClassCleanup(cls.selections.close)
        # The first frame at scale 1, on the same screen, without anything set.
        game = cls.start_game(cls.session, 1)
        try:
            game.wait_ready()
            cls.first_frame = game.steady_screen_pixels()
        finally:
            game.stop()

    @staticmethod
    def start_game(session, scale, env=None):
        if not e2e.Options.exe or not os.access(e2e.Options.exe, os.X_OK):
            raise RuntimeError(f"--exe must name the built valmoro executable "
                               f"(got {e2e.Options.exe!r})")
        return ScaledGame(session, e2e.Options.exe, scale, env)

    # Desktop settings -----------------------------------------------------------------------

    def xrdb(self, resources):
        """Sets the root window's resource database, as a KDE or plain X session does."""
        subprocess.run(["xrdb", "-nocpp", "-merge"], input=resources, text=True, check=True,
                       env=self.session.env, timeout=10)
        self.addCleanup(subprocess.run, ["xrdb", "-remove"], env=self.session.env, check=True,
                        timeout=10)

    def xsettings(self, settings):
        """Serves XSETTINGS with xsettingsd, as GNOME's or Xfce's settings daemon would."""
        conf = os.path.join(self.session.tmp, "xsettingsd.conf")
        with open(conf, "w") as f:
            f.write(settings)
        log = open(os.path.join(self.session.tmp, "xsettingsd.log"), "w")
        self.addCleanup(log.close)
        proc = e2e.spawn(["xsettingsd", "-c", conf], env=self.session.env, stdout=log,
                          stderr=subprocess.STDOUT)

        def stop():
            e2e.stop_process(proc)
            e2e.wait_for(lambda: self.selections.owner("_XSETTINGS_S0") == 0, 5,
                         "xsettingsd to give up its selection")

        self.addCleanup(stop)
        e2e.wait_for(lambda: self.selections.owner("_XSETTINGS_S0") != 0, 5,
                     "xsettingsd to own the XSETTINGS selection")

    # The checks -------------------------------------------------------------------------------

    def start(self, scale, env=None):
        game = self.start_game(self.session, scale, env)
        self.addCleanup(game.stop)
        first = game.wait_ready()
        return game, first

    def check_machine_at(self, s, env=None):
        game, first = self.start(s, env)
        g = self.session.geometry(game.window)
        self.assertEqual((g.width, g.height), scaled(e2e.CLIENT_SIZE, s), "client area")

        shown = game.steady_screen_pixels()
        enlarged = np.repeat(np.repeat(self.first_frame, s, axis=0), s, axis=1)
        wrong = np.argwhere((without_reels(shown, s) != without_reels(enlarged, s)).any(axis=2))
        self.assertEqual(len(wrong), 0, f"{len(wrong)} pixels differ from the first frame at "
                         f"scale 1 enlarged, first at (x, y) "
                         f"{tuple(wrong[0][::-1]) if len(wrong) else None}")
        self.assertTrue(first.settled, f"the reels show no known picture: {first}")
        self.check_icon(game, s)
        if s == 2 and e2e.Options.shots:
            e2e.save_png(self.session.screenshot(g.outer),
                         os.path.join(e2e.Options.shots, "screenshot-scale2.png"))

        self.check_hold_by_click(game, s)
        self.check_pay_table(game, s)

    def check_icon(self, game, s):
        """The window's icon is given at the window's scale, for the desktop to show crisp."""
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", self.session.xprop(game.window,
                                                                         "_NET_WM_ICON"))
        self.assertEqual([tuple(map(int, size)) for size in sizes], [(32 * s, 32 * s)])

    def check_hold_by_click(self, game, s):
        for _ in range(15):
            start = game.rest()
            rolls, final = e2e.watch_rolls(game, lambda: game.key("Return"), 1)
            e2e.check_account(self, start, rolls, final)
            if final.holds == ("ok",) * 3:
                break
        else:
            self.fail("no roll out of 15 left holds open")
        x, y, w, h = scaled(e2e.REELS[0], s)
        self.session.xdotool("mousemove", "--window", game.window, x + w // 2, y + h // 2,
                             "click", 1)
        e2e.wait_for(lambda: game.machine().holds == ("held", "ok", "ok"), 3,
                     "reel 1 held after a click in its middle", lambda: game.last)

    def check_pay_table(self, game, s):
        game.key("F1")
        board = e2e.wait_for(lambda: (ids := self.session.visible_windows(
            "Form_Scoreboard", pid=game.proc.pid)) and ids[0], 5, "the pay table after F1")
        seen = []

        def beside():
            main, sb = self.session.geometry(game.window), self.session.geometry(board)
            seen[:] = [main.outer, sb.outer]
            mx, my, mw, _ = main.outer
            return sb.viewable and sb.outer[:2] == (mx + mw, my) and sb

        sb = e2e.wait_for(beside, 5, "the pay table beside the machine",
                          lambda: f"machine (outer) {seen[0]}, pay table (outer) {seen[1]}")
        self.assertEqual((sb.width, sb.height), scaled(e2e.SCOREBOARD_SIZE, s), "pay table")
        x, y, w, h = sb.outer
        sw, sh = self.session.SIZE
        self.assertTrue(x >= 0 and y >= 0 and x + w <= sw and y + h <= sh,
                        f"the pay table at {sb.outer} runs off the {sw} × {sh} screen")
        if e2e.Options.resources:
            w, h = e2e.SCOREBOARD_SIZE
            last = [None]

            def steady():
                # Two equal grabs in a row, in blocks, and not a blank window that the window
                # manager shows for a moment before the game's repaint.
                now = self.session.screen.grab(board, 0, 0, w * s, h * s)
                before, last[0] = last[0], now
                if (now is None or before is None or not np.array_equal(now, before)
                        or (now == now[0, 0]).all() or blocks(now, s) is None):
                    time.sleep(0.05)
                    return None
                return (now,)

            shown = e2e.wait_for(steady, 5, "the pay table drawn, steady, in blocks")[0]
            reference = e2e.load_rgb(os.path.join(e2e.Options.resources, "scoreboard.png"))
            diff = np.abs(blocks(shown, s).astype(int) - reference.astype(int))
            # As at scale 1: within what the JPEG's compression changes.
            self.assertLess(diff.mean(), 6, "the pay table does not show its picture")
            self.assertLess(np.percentile(diff, 99), 60, "the pay table does not show its picture")

    # One test per way a desktop publishes its scale --------------------------------------------

    def test_xft_dpi_192_from_the_resource_database(self):
        self.xrdb("Xft.dpi:\t192\n")
        self.check_machine_at(2)

    def test_xsettings_window_scaling_factor_2(self):
        self.xsettings("Gdk/WindowScalingFactor 2\n")
        self.check_machine_at(2)

    def test_gdk_scale_3(self):
        self.check_machine_at(3, {"GDK_SCALE": "3"})

    def test_a_scale_the_screen_cannot_hold_comes_down_to_what_fits(self):
        # 1600 × 1200 holds the machine centred and the pay table beside it at 3, not at 4.
        self.check_machine_at(3, {"GDK_SCALE": "16"})

    def test_a_desktop_that_scales_x_clients_itself_is_not_followed_twice(self):
        # What a Wayland desktop tells XWayland clients that it enlarges itself: a factor of 1,
        # with Xft.dpi still at 192 for the size of text.
        self.xrdb("Xft.dpi:\t192\n")
        self.xsettings("Gdk/WindowScalingFactor 1\nXft/DPI 196608\n")
        game, _ = self.start(1)
        g = self.session.geometry(game.window)
        self.assertEqual((g.width, g.height), e2e.CLIENT_SIZE)
        self.check_icon(game, 1)

    def test_the_users_gdk_scale_stands_against_the_desktops_factor(self):
        self.xsettings("Gdk/WindowScalingFactor 2\n")
        game, _ = self.start(1, {"GDK_SCALE": "1"})
        g = self.session.geometry(game.window)
        self.assertEqual((g.width, g.height), e2e.CLIENT_SIZE)

    def test_nonsense_values_leave_the_machine_at_its_own_size(self):
        self.xrdb("Xft.dpi:\tlarge\n")
        game, _ = self.start(1, {"GDK_SCALE": "-2"})
        g = self.session.geometry(game.window)
        self.assertEqual((g.width, g.height), e2e.CLIENT_SIZE)


if __name__ == "__main__":
    e2e.main()
