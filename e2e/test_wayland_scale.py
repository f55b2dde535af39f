"""GNOME on Wayland with its monitor at scale 2: the game on Xwayland is enlarged once, by the
compositor where it enlarges X programs itself, or by the game where they are left small."""

import dataclasses
import re
import subprocess
import unittest

import valmoro_e2e as e2e
from scaled_e2e import ScaledGame, scaled

# mutter's headless monitor, 2560 × 1600 pixels: at scale 2 that is 1280 × 800, the smallest
# logical size mutter offers a scale of 2 for.
MONITOR = (2560, 1600)
DISPLAY_CONFIG = ("--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                  "--object-path", "/org/gnome/Mutter/DisplayConfig")


def mutter_with(features):
    """GNOME on Wayland with these of mutter's experimental features, read from the session's own
    settings (GLib's key-file back end) rather than from a settings service."""
    spec = e2e.WINDOW_MANAGERS["mutter-wayland"]
    keyfile = "[org/gnome/mutter]\nexperimental-features=[%s]\n" % ", ".join(
        f"'{f}'" for f in features)
    return dataclasses.replace(
        spec, name=f"{spec.name} ({', '.join(features) or 'no experimental features'})",
        env=spec.env + (("GSETTINGS_BACKEND", "keyfile"),),
        files=spec.files + ((".config/glib-2.0/settings/keyfile", keyfile),))


class MonitorSession(e2e.Session):
    SIZE = MONITOR

    def display_config(self, method, *args):
        return self.run("gdbus", "call", *DISPLAY_CONFIG, "--method",
                        f"org.gnome.Mutter.DisplayConfig.{method}", *args)

    def set_monitor_scale(self, scale):
        """Sets the one monitor to `scale` as GNOME's display settings do; returns what mutter
        then tells X programs through gnome-settings-daemon: its legacy UI scaling factor."""
        state = self.display_config("GetCurrentState")
        serial = re.match(r"\(uint32 (\d+),", state).group(1)
        connector = re.search(r"\(\('([^']+)', '[^']*', '[^']*', '[^']*'\), \[\('([^']+)'",
                              state)
        self.display_config(
            "ApplyMonitorsConfig", serial, "1",  # 1: for now, not stored
            f"[(0, 0, {scale:.1f}, 0, true, [('{connector.group(1)}', '{connector.group(2)}', "
            "@a{sv} {})])]", "@a{sv} {}")
        state = self.display_config("GetCurrentState")
        shown = re.search(r"\], \[\(0, 0, ([\d.]+),", state)
        if not shown or float(shown.group(1)) != scale:
            raise AssertionError(f"mutter did not take the scale {scale}: {state}")
        return int(re.search(r"'legacy-ui-scaling-factor': <(\d+)>", state).group(1))

    def x_screen(self):
        m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", self.run("xdpyinfo"))
        return int(m.group(1)), int(m.group(2))


class MonitorAtScale2(unittest.TestCase):
    def session(self, features):
        session = MonitorSession(mutter_with(features)).__enter__()
        self.addCleanup(session.__exit__, None, None, None)
        return session

    def publish(self, session, factor):
        """XSETTINGS as gnome-settings-daemon serves them from mutter's factor."""
        conf = f"{session.tmp}/xsettingsd.conf"
        with open(conf, "w") as f:
            f.write(f"Gdk/WindowScalingFactor {factor}\nXft/DPI {96 * 1024 * factor}\n")
        log = open(f"{session.tmp}/xsettingsd.log", "w")
        self.addCleanup(log.close)
        proc = e2e.spawn(["xsettingsd", "-c", conf], env=session.env, stdout=log,
                         stderr=subprocess.STDOUT)
        self.addCleanup(e2e.stop_process, proc)
        e2e.wait_for(lambda: session.screen.selection_owner("_XSETTINGS_S0"), 5,
                     "xsettingsd to own the XSETTINGS selection")

    def check(self, features, x_screen, factor, drawn_at):
        session = self.session(features)
        published = session.set_monitor_scale(2.0)
        self.assertEqual(published, factor, "the factor mutter gives X programs")
        e2e.wait_for(lambda: session.x_screen() == x_screen, 10,
                     f"Xwayland's screen to be {x_screen}", session.x_screen)
        self.publish(session, published)
        game = ScaledGame(session, e2e.require_exe(self), drawn_at)
        self.addCleanup(game.stop)
        state = game.wait_ready()
        self.assertEqual(state.credits, 50, f"first frame: {state}")
        g = session.geometry(game.window)
        self.assertEqual((g.width, g.height), scaled(e2e.CLIENT_SIZE, drawn_at), "client area")
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", session.xprop(game.window, "_NET_WM_ICON"))
        self.assertEqual([tuple(map(int, s)) for s in sizes], [(32 * drawn_at, 32 * drawn_at)])

    def test_mutter_enlarges_x_programs_itself_and_the_game_draws_at_1(self):
        # With its monitors' framebuffers scaled, mutter lays the screen out in logical pixels:
        # Xwayland's screen is half the monitor's size and mutter shows each of its pixels as
        # 2 × 2, so the game, told 1, is enlarged once.
        self.check(["scale-monitor-framebuffer"], (MONITOR[0] // 2, MONITOR[1] // 2), 1, 1)

    def test_mutter_leaves_x_programs_small_and_the_game_draws_at_2(self):
        # Without, Xwayland's screen is the monitor's pixels, X programs are shown 1:1, and the
        # factor of 2 is the game's to draw.
        self.check([], MONITOR, 2, 2)


if __name__ == "__main__":
    e2e.main()
