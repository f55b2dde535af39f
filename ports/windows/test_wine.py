"""test_wine — the Windows build of Valmoro played under Wine, on the same X session as the Linux runs."""

import dataclasses
import getpass
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np
import valmoro_e2e as e2e  # the shared end-to-end helpers, on the PYTHONPATH test-wine.sh sets
from words import HOLD_STATES, MACHINE, SYMBOLS, report
from scaled_e2e import HiDpiSession, ScaledGame, without_reels


class Paths:
    windows_exe = None  # build-windows/Valmoro/valmoro.exe
    setup_exe = None  # build-windows/Valmoro-<version>-setup.exe
    linux_exe = None  # the Linux build, whose first frame is the reference
    shots = None  # where to leave the screenshot for the docs, if anywhere
    game_exe = None  # the game as linked, before stripping: its symbols show how it was built
    probe_dir = None  # winprobe.exe (the game's manifest and flags) and winprobe-bare.exe


def masked(pixels):
    """The main window's client area with the reel windows blanked: they show the random stops."""
    out = pixels.copy()
    for x, y, w, h in e2e.REELS:
        out[y:y + h, x:x + w] = 0
    return out


def differing(a, b):
    """How many pixels differ, and the bounding box of the differences (x, y, w, h)."""
    diff = np.any(a != b, axis=2)
    if not diff.any():
        return 0, None
    ys, xs = np.nonzero(diff)
    return int(diff.sum()), (int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1),
                             int(ys.max() - ys.min() + 1))


def steady_grab(session, window, size, timeout=10, at=(0, 0)):
    """The window's pixels (the rectangle of `size` at `at` within it) once it shows a picture
    (not a plain ground) that holds still."""
    last = [None]

    def settled():
        now = session.screen.grab(window, *at, *size)
        before, last[0] = last[0], now
        if now is None or before is None or (now == now[0, 0]).all():
            return None
        return (now,) if np.array_equal(now, before) else None  # a tuple: wait_for tests truth

    def again():
        time.sleep(0.05)
        return settled()

    return e2e.wait_for(again, timeout, "the window to show a steady picture")[0]


def wine_launcher(session, exe):
    """A tiny program that becomes `wine exe`, so the shared Game class can start it."""
    path = os.path.join(session.tmp, "valmoro-wine.sh")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nexec wine '{exe}'\n")
    os.chmod(path, 0o755)
    return path


# Wine's own error messages stay on in every start: they are what names a program that Wine's
# loader could not start (a missing DLL, a bad image), which it otherwise ends without a word.
WINE_ERRORS = "err+all"


def prefix_processes():
    """The wineserver and the Windows programs of the test's prefix now: {pid: name}.  A
    wineserver is told by its folder, which is named after the prefix's device and inode."""
    prefix = os.environ["WINEPREFIX"]
    st = os.stat(prefix)
    server_dir = f"server-{st.st_dev:x}-{st.st_ino:x}"
    marker = f"WINEPREFIX={prefix}".encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            if "/wine/" not in exe:
                continue
            if os.path.basename(exe).startswith("wineserver"):
                if os.path.basename(os.readlink(f"/proc/{entry}/cwd")) == server_dir:
                    found[int(entry)] = "wineserver"
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0].decode(errors="replace")
            found[int(entry)] = re.split(r"[\\/]", name)[-1]
        except OSError:
            pass  # gone meanwhile
    return found


class StartWatch:
    """The prefix's wineserver and programs as seen while a Windows program starts, so that a
    start that ends before its window shows can say who ended it: the program (its own reason
    on its error output), Wine's loader (an err: line), or the wineserver, which ends every
    program still connected to it, with status 1 and without a word, when it shuts down or is
    shut down (wineserver -k)."""

    INTERVAL = 0.25

    def __init__(self):
        self.seen = {}
        self.last = 0.0

    def look(self, now=False):
        if now or time.monotonic() - self.last >= self.INTERVAL:
            self.seen.update(prefix_processes())
            self.last = time.monotonic()

    def why(self, game, name=None):
        """Why the game ended (before showing the window `name`, if given)."""
        now = prefix_processes()
        log = game.log().strip()
        said = [f"valmoro.exe ended ({game.proc.returncode})" +
                (f" before showing {name!r}" if name else "")]
        said.append(f"its output: {log[-2000:]}" if log else
                    "without a word of its own or an error of Wine's")
        servers = sorted(p for p, n in self.seen.items() if n == "wineserver")
        others = {p: n for p, n in self.seen.items() if n != "wineserver" and p != game.proc.pid}
        gone = sorted(n for p, n in others.items() if p not in now)
        running = sorted(n for p, n in others.items() if p in now)
        if servers:
            said.append("the wineserver it started with (pid " +
                        ", ".join(f"{p}, {'still running' if p in now else 'ended'}"
                                  for p in servers) + ")")
        else:
            said.append("no wineserver of the prefix was seen while it started")
        if others:
            said.append(f"the prefix's other programs seen meanwhile: ended {gone or 'none'}, "
                        f"running {running or 'none'}")
        if not log and servers and not running:
            said.append("so the wineserver ended it, as it ends every program still connected "
                        "when it shuts down or is shut down")
        return "; ".join(said)


def start_wine(session, folder, debug="-all"):
    session.env["WINEDEBUG"] = f"{debug},{WINE_ERRORS}"
    exe = os.path.join(folder, "valmoro.exe")
    game = session.start(wine_launcher(session, exe),
                         data_dir=os.path.join(os.path.dirname(Paths.windows_exe), "Datamappe"))
    game.watch = StartWatch()
    return game


def visible(session, game, name):
    """Visible windows of the game's process with exactly this title."""
    out = session.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(game.proc.pid),
                      "--name", f"^{re.escape(name)}$", check=False)
    return [int(w) for w in out.split()]


def wait_window(session, game, name, timeout=20):
    watch = getattr(game, "watch", None)

    def found():
        if not game.alive():
            if watch:
                raise AssertionError(watch.why(game, name))
            raise AssertionError(f"valmoro.exe ended ({game.proc.returncode}) before showing "
                                 f"{name!r}: {game.log()[-2000:]}")
        if watch:
            watch.look()
        ids = visible(session, game, name)
        return ids[0] if ids else None

    return e2e.wait_for(found, timeout, f"the window {name!r}")


def wait_ready(game, timeout=30):
    """The main window, drawn in full and holding the keyboard focus; its first reading."""
    game.window = wait_window(game.session, game, "Rullamo", timeout)
    state = e2e.wait_for(lambda: (m := game.machine()) is not None and m.settled and m, timeout,
                         "the machine to be drawn", lambda: game.last)
    # Without a window manager nobody gives the X keyboard focus to a new program (Wine has
    # made it the foreground window already); hand it over as a window manager would.
    game.session.xdotool("windowfocus", "--sync", game.window)
    e2e.wait_for(lambda: game.session.active_window() == game.window, timeout,
                 "the main window to take the keyboard focus")
    return state


class WineSession(e2e.Session):
    """Xvfb without a window manager: Wine then places, frames and focuses its windows itself,
    as Windows does.  (Under Wine 8 a window manager of its own focuses every newly mapped window
    and replays stale positions, which Windows never does.)"""

    def __init__(self):
        super().__init__(window_manager=False)

    def active_window(self):
        """The window with the keyboard focus (no window manager keeps _NET_ACTIVE_WINDOW)."""
        out = self.run("xdotool", "getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None


class WineTest(unittest.TestCase):
    Session = WineSession

    def setUp(self):
        for path, what in ((Paths.windows_exe, "--windows-exe"), (Paths.linux_exe, "--linux-exe")):
            if not path or not os.path.isfile(path):
                self.fail(f"{what} must name the built program (got {path!r})")
        if not os.environ.get("WINEPREFIX"):
            self.fail("WINEPREFIX must name the prepared Wine prefix (ports/windows/test-wine.sh)")
        self.session = self.Session().__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        # Whatever Wine left running for this prefix goes with the test.
        self.addCleanup(subprocess.run, ["wineserver", "-k"], capture_output=True, timeout=30)

    def close_and_expect_zero(self, game):
        # Alt+F4, which Windows turns into the close of the active window.
        self.session.xdotool("windowfocus", "--sync", game.window)
        game.key("alt+F4")
        status = game.wait_exit(20)
        self.assertEqual(status, 0, f"valmoro.exe should end with status 0 after its main window "
                                    f"closed; log: {game.log()[-2000:]}")

@dataclasses.dataclass
class Styles:
    """A window as Windows describes it to the probe (winprobe styles)."""

    names: set  # its window styles: "caption", "sysmenu", "toolwindow", ...
    outer: tuple  # its frame on the screen: x, y, width, height
    client: tuple  # its client area on the screen
    caption: int  # the height of its caption bar
    system_caption: int  # the system's caption heights: of an ordinary window
    system_small_caption: int  # and of a tool window
    taskbar: bool  # whether the task bar gives it a button


def window_styles(session, title):
    """What the probe, started in the game's session, reads of the window titled `title`."""
    env = dict(session.env, WINEDEBUG="-all")
    result = subprocess.run(["wine", os.path.join(Paths.probe_dir, "winprobe.exe"), "styles",
                             title], env=env, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"winprobe styles {title!r} ended with {result.returncode}: "
                             f"{result.stdout}{result.stderr[-2000:]}")
    out = result.stdout

    def numbers(label):
        m = re.search(rf"^{label}((?: -?\d+)+)$", out, re.M)
        if not m:
            raise AssertionError(f"winprobe styles {title!r} did not say {label!r}: {out!r}")
        return tuple(int(n) for n in m.group(1).split())

    m = re.search(r"^system caption (\d+) small (\d+)$", out, re.M)
    if not m:
        raise AssertionError(f"winprobe styles {title!r} did not name the caption heights: {out!r}")
    return Styles(set(re.findall(r"^([a-z]+)$", out, re.M)), numbers("outer"), numbers("client"),
                  numbers("caption height")[0], int(m.group(1)), int(m.group(2)),
                  re.search(r"^taskbar yes$", out, re.M) is not None)


class FirstFrame(WineTest):
    def reference(self):
        """The Linux build's first frame and its pay table, from a session of their own."""
        with e2e.Session() as linux:
            game = linux.start(Paths.linux_exe)
            game.wait_ready(20)
            first = game.pixels()
            game.key("F1")
            board = wait_window(linux, game, "Form_Scoreboard")
            return first, steady_grab(linux, board, e2e.SCOREBOARD_SIZE)

    def test_machine_and_pay_table_as_on_linux(self):
        linux_first, linux_table = self.reference()
        game = start_wine(self.session, os.path.dirname(Paths.windows_exe))
        # Each window is placed before it shows: where it is first seen is where it stays.
        seen = self.session.geometry(wait_window(self.session, game, "Rullamo"))
        state = wait_ready(game)
        self.assertEqual(state.credits, 50, f"first frame: {state}")
        self.assertEqual(state.holds, ("none",) * 3, f"first frame: {state}")
        first = game.pixels()
        count, box = differing(masked(first), masked(linux_first))
        if count and Paths.shots:
            e2e.save_png(first, os.path.join(Paths.shots, "wine-first-frame.png"))
        self.assertEqual(count, 0, f"the first frame under Wine differs from the Linux build's "
                                   f"outside the reels in {count} pixels, within {box}")

        # F1 shows the pay table beside the machine from the moment it is mapped: outer left
        # edge on the machine's outer right edge, outer top edges level, as Windows tells them.
        game.key("F1")
        board = wait_window(self.session, game, "Form_Scoreboard")
        main = self.session.geometry(game.window)
        self.assertEqual((seen.x, seen.y), (main.x, main.y),
                         f"the machine first showed at {seen}, then moved to {main}")
        e2e.wait_for(lambda: (g := self.session.geometry(board)) and g.viewable and g, 10,
                     "the pay table to be mapped")
        machine, table = window_styles(self.session, "Rullamo"), window_styles(self.session, "Form_Scoreboard")
        self.assertEqual(table.client[2:], e2e.SCOREBOARD_SIZE, f"the pay table: {table}")
        right = machine.outer[0] + machine.outer[2]
        self.assertEqual((table.outer[0], table.outer[1]), (right, machine.outer[1]),
                         f"the pay table's frame at {table.outer}, not beside the machine's at "
                         f"{machine.outer}")
        # The focus went back to the machine: Enter rolls at once.
        e2e.wait_for(lambda: self.session.active_window() == game.window, 10,
                     "the focus to come back to the machine")
        # Without a window manager Wine draws a tool window's frame itself, in the window's own
        # X window (see TitleBars): its client area lies inside it.
        side = self.session.geometry(board)
        inside = (table.client[0] - side.x, table.client[1] - side.y)
        table_pixels = steady_grab(self.session, board, e2e.SCOREBOARD_SIZE, at=inside)
        count, box = differing(table_pixels, linux_table)
        self.assertEqual(count, 0, f"the pay table under Wine differs from the Linux build's in "
                                   f"{count} pixels, within {box}")
        if Paths.shots:
            x, y = main.x, min(main.y, side.y)
            right, bottom = side.x + side.width, max(main.y + main.height, side.y + side.height)
            pad = 12
            e2e.save_png(self.session.screenshot((x - pad, y - pad, right - x + 2 * pad,
                                                  bottom - y + 2 * pad)),
                         os.path.join(Paths.shots, "windows-wine.png"))
        rolls, _ = e2e.watch_rolls(game, lambda: game.key("Return"), 1)
        self.assertEqual(len(rolls), 1, "Enter right after F1 should roll once")
        self.close_and_expect_zero(game)


class FailedStart(WineTest):
    """A start that ends before the machine shows says who ended it, whoever it was."""

    def start_and_wait(self, folder, env=None):
        self.session.env.update(env or {})
        game = start_wine(self.session, folder)
        self.addCleanup(game.stop)
        return game

    def fails_with(self, game, *words):
        with self.assertRaises(AssertionError) as caught:
            wait_window(self.session, game, "Rullamo", 60)
        for word in words:
            self.assertIn(word, str(caught.exception))

    def test_the_game_gives_its_own_reason(self):
        # SDL cannot start a video driver that does not exist.
        game = self.start_and_wait(os.path.dirname(Paths.windows_exe),
                                   {"SDL_VIDEODRIVER": "nonexistent"})
        self.fails_with(game, "valmoro.exe ended (1)", "valmoro: ")

    def test_wine_names_what_it_could_not_load(self):
        folder = os.path.join(self.session.tmp, "Valmoro")
        shutil.copytree(os.path.dirname(Paths.windows_exe), folder)
        os.remove(os.path.join(folder, "SDL2.dll"))
        self.fails_with(self.start_and_wait(folder), "SDL2.dll")

    def test_a_wineserver_that_ends_under_it_is_named(self):
        # The game runs under its wineserver, which is then shut down.  (Shut down while the
        # game is still starting, the game may also crash on the lost server, and Wine says so.)
        # Its sound is off, so that it has no sound thread: a program with a thread of its own
        # waiting ended with status 0 instead, now and then, and with Wine's sound drivers off
        # every time, and Wine wrote why it found no sound device.
        store = drive_c("users", getpass.getuser(), "AppData", "Roaming", "Valmoro")
        os.makedirs(store, exist_ok=True)
        with open(os.path.join(store, "sound"), "w") as f:
            f.write("off\n")
        self.addCleanup(shutil.rmtree, store, True)
        game = self.start_and_wait(os.path.dirname(Paths.windows_exe))
        wait_ready(game)
        game.watch.look(now=True)
        self.assertIn("wineserver", game.watch.seen.values())
        subprocess.run(["wineserver", "-k"], capture_output=True, timeout=30, check=True)
        self.assertEqual(game.wait_exit(30), 1, f"the game's output: {game.log()!r}")
        told = game.watch.why(game)
        for words in ("valmoro.exe ended (1)", "without a word", "so the wineserver ended it"):
            self.assertIn(words, told)


class TitleBars(WineTest):
    """The two windows' title bars as Windows makes them from their styles: the machine a window
    menu and a close box, the pay table a tool window's small caption with its close box, and no
    button of its own on the task bar.  Wine carries the styles to X11 as Motif hints and window
    states, which a Linux desktop reads."""

    MOVE, RESIZE, MINIMIZE, MAXIMIZE, CLOSE = 4, 2, 8, 16, 32

    def setUp(self):
        super().setUp()
        if not Paths.probe_dir or not os.path.isfile(os.path.join(Paths.probe_dir, "winprobe.exe")):
            self.fail(f"--probe-dir must name the probe's build folder (got {Paths.probe_dir!r})")

    def test_the_machine_offers_its_menu_and_close_the_pay_table_is_a_tool_window(self):
        game = start_wine(self.session, os.path.dirname(Paths.windows_exe))
        wait_ready(game)
        game.key("F1")
        board = wait_window(self.session, game, "Form_Scoreboard")
        e2e.wait_for(lambda: self.session.active_window() == game.window, 10,
                     "the focus to come back to the machine")
        cases = (
            # title, its X window, the styles it must have, and those it must not
            ("Rullamo", game.window, {"caption", "sysmenu"},
             {"minimizebox", "maximizebox", "thickframe", "toolwindow"}),
            ("Form_Scoreboard", board, {"caption", "sysmenu", "toolwindow", "topmost"},
             {"minimizebox", "maximizebox", "thickframe", "appwindow"}),
        )
        for title, window, wanted, unwanted in cases:
            with self.subTest(window=title):
                styles = window_styles(self.session, title)
                self.assertEqual(wanted - styles.names, set(), f"{title}: {styles}")
                self.assertEqual(unwanted & styles.names, set(), f"{title}: {styles}")
                tool = "toolwindow" in wanted
                self.assertEqual(styles.caption, styles.system_small_caption if tool
                                 else styles.system_caption, f"{title}'s caption: {styles}")
                self.assertEqual(styles.taskbar, not tool, f"{title} on the task bar: {styles}")
                # What Wine tells the X desktop: move and close alone, and the pay table kept
                # off the task bar.  Wine draws a tool window's frame itself (Motif decorations
                # none), and makes every tool window a normal one for X.
                motif = self.session.screen.cardinals(window, "_MOTIF_WM_HINTS")
                self.assertIsNotNone(motif, f"{title} has no Motif hints")
                self.assertEqual(motif[1], self.MOVE | self.CLOSE,
                                 f"{title}'s Motif functions: {motif}")
                states = self.session.net_wm_state(window)
                self.assertEqual("_NET_WM_STATE_SKIP_TASKBAR" in states, tool,
                                 f"{title}'s states: {states}")
        self.assertEqual(window_styles(self.session, "Form_Scoreboard").client[2:], e2e.SCOREBOARD_SIZE,
                         "the pay table's client area in its small caption's frame")
        self.close_and_expect_zero(game)


class Rolls(WineTest):
    def test_enter_rolls_and_credits_follow_the_pay_line(self):
        game = start_wine(self.session, os.path.dirname(Paths.windows_exe))
        start = wait_ready(game)
        for n in range(3):
            with self.subTest(roll=n + 1):
                rolls, final = e2e.watch_rolls(game, lambda: game.key("Return"), 1)
                self.assertEqual(len(rolls), 1, f"one Enter gave {len(rolls)} rolls")
                e2e.check_account(self, start, rolls, final)
                start = final
        self.close_and_expect_zero(game)


# MSAA's roles, as the tests' client prints them.
ROLE_CLIENT, ROLE_ALERT, ROLE_STATICTEXT, ROLE_PUSHBUTTON = 10, 8, 41, 43
STATE_FOCUSED, STATE_INVISIBLE, STATE_FOCUSABLE = 0x4, 0x8000, 0x100000
EVENT_SYSTEM_ALERT, EVENT_OBJECT_NAMECHANGE = 0x2, 0x800C


def winaccess(session, *args, timeout=60):
    """The tests' screen-reader client (probe/winaccess.c), run in the game's session."""
    env = dict(session.env, WINEDEBUG="-all")
    result = subprocess.run(["wine", os.path.join(Paths.probe_dir, "winaccess.exe"), *args],
                            env=env, capture_output=True, timeout=timeout)
    out = result.stdout.decode("utf-8", errors="replace")
    if result.returncode != 0:
        raise AssertionError(f"winaccess {' '.join(args)} ended with {result.returncode}: {out}")
    return out


def access_tree(session):
    """The machine's window as a screen reader reads it: [(role, state, (x, y, w, h), name)],
    the window itself first."""
    parts = []
    for line in winaccess(session, "tree", "Rullamo").splitlines():
        _, role, state, place, name = line.split("|", 4)
        parts.append((int(role), int(state, 16), tuple(int(n) for n in place.split()), name))
    return parts


class ScreenReader(WineTest):
    """The machine through MSAA, as Narrator and NVDA read it: the tree, a button worked
    through its default action, and the words said as an alert at rest."""

    def setUp(self):
        super().setUp()
        if not os.path.isfile(os.path.join(Paths.probe_dir or "", "winaccess.exe")):
            self.fail(f"--probe-dir must name the probe's build folder (got {Paths.probe_dir!r})")
        self.game = start_wine(self.session, os.path.dirname(Paths.windows_exe))
        self.start = wait_ready(self.game)

    def words(self, m):
        return ([(ROLE_CLIENT, MACHINE), (ROLE_STATICTEXT, f"Kreditter: {m.credits}")] +
                [(ROLE_STATICTEXT, f"Hjul {r + 1}: {SYMBOLS[s]}")
                 for r, s in enumerate(m.symbols)] +
                [(ROLE_PUSHBUTTON, f"Hold hjul {r + 1}, {HOLD_STATES[h]}")
                 for r, h in enumerate(m.holds)] +
                [(ROLE_PUSHBUTTON, "Spil")])

    def test_the_tree_mirrors_the_machine_where_it_shows(self):
        tree = access_tree(self.session)
        self.assertEqual([(role, name) for role, _, _, name in tree[:-1]], self.words(self.start))
        alert = tree[-1]
        self.assertEqual((alert[0], alert[3]), (ROLE_ALERT, ""))
        self.assertTrue(alert[1] & STATE_INVISIBLE, "an alert with nothing to say shows")
        client = window_styles(self.session, "Rullamo").client
        self.assertEqual(tree[0][2], client)
        rects = [e2e.COUNTER, *e2e.REELS, *e2e.HOLDS, e2e.ROLL]
        for (role, state, place, name), (x, y, w, h) in zip(tree[1:], rects):
            with self.subTest(part=name):
                self.assertEqual(place, (client[0] + x, client[1] + y, w, h))
                self.assertEqual(bool(state & STATE_FOCUSABLE), role == ROLE_PUSHBUTTON)
        focused = [name for _, state, _, name in tree[1:] if state & STATE_FOCUSED]
        self.assertEqual(focused, ["Spil"])

    def test_the_roll_buttons_action_rolls_and_the_words_come_as_an_alert(self):
        listener = subprocess.Popen(
            ["wine", os.path.join(Paths.probe_dir, "winaccess.exe"), "events", "Rullamo", "20"],
            env=dict(self.session.env, WINEDEBUG="-all"), stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.addCleanup(listener.stdout.close)
        self.addCleanup(e2e.stop_process, listener)
        self.assertEqual(listener.stdout.readline().strip(), b"ready")
        start = self.start
        acts = []

        def act():
            # Started, not waited for: a Wine program takes longer to end than a roll to start.
            acts.append(subprocess.Popen(
                ["wine", os.path.join(Paths.probe_dir, "winaccess.exe"), "act", "Rullamo",
                 "Spil"], env=dict(self.session.env, WINEDEBUG="-all"), stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL))
            self.addCleanup(e2e.stop_process, acts[-1])

        for n in range(2):
            with self.subTest(roll=n + 1):
                rolls, final = e2e.watch_rolls(self.game, act, 1)
                out, _ = acts[-1].communicate(timeout=60)
                self.assertEqual(out.decode("utf-8").strip(), "done Spil")
                self.assertEqual(len(rolls), 1)
                e2e.check_account(self, start, rolls, final)
                start = final
                seen = []

                def at_rest():
                    # The alert's words come at rest, after the last reel's: both are waited for.
                    seen[:] = [access_tree(self.session)]
                    t = seen[0]
                    return ([(r, nm) for r, _, _, nm in t[:-1]] == self.words(final) and
                            t[-1][3] == report(final) and t)

                tree = e2e.wait_for(at_rest, 10, "the tree at rest", lambda: seen)
                self.assertEqual(tree[-1][3], report(final))
        # Each roll's words, told as an alert of the machine's window once it has come to rest.
        alerts = []
        deadline = time.monotonic() + 10
        while len(alerts) < 2 and time.monotonic() < deadline:
            line = listener.stdout.readline().decode("utf-8", errors="replace").strip()
            if not line:
                break
            kind, rest = line.split(" ", 1)
            if int(kind, 16) == EVENT_SYSTEM_ALERT:
                alerts.append(rest.split("|", 1)[1])
        self.assertEqual(len(alerts), 2, alerts)
        self.assertEqual(alerts[-1], report(final))


class MissingDataFile(WineTest):
    def test_two_messages_then_the_machine(self):
        folder = os.path.join(self.session.tmp, "Valmoro")
        shutil.copytree(os.path.dirname(Paths.windows_exe), folder)
        os.remove(os.path.join(folder, "Datamappe", "WheelPicture_blur_3.bmp"))
        # Wine's window trace shows each control's text as Windows got it, in UTF-16.
        game = start_wine(self.session, folder, debug="-all,+win")
        # The path as Windows sees the folder: Wine maps / to drive Z:, separators are backslashes.
        path = "Z:" + os.path.join(folder, "Datamappe", "WheelPicture_blur_3.bmp").replace("/", "\\")
        texts = ["Der opstod en fejl\nDet er m\u00e5ske noget galt med filen:" + path,
                 "der opstod en fejl"]
        for text in texts:
            box = wait_window(self.session, game, "Valmoro")
            self.assertEqual(visible(self.session, game, "Rullamo"), [],
                             "the machine showed before the messages were answered")
            # The trace reaches the log in its own time, on a busy machine after the box shows.
            e2e.wait_for(lambda: text in self.traced_texts(game), 10, f"the box's text {text!r}",
                         lambda: f"message box texts seen: {self.traced_texts(game)}")
            game.key("Return")
            e2e.wait_for(lambda: box not in visible(self.session, game, "Valmoro"), 10,
                         "the message box to go away")
        game.window = wait_window(self.session, game, "Rullamo")
        self.close_and_expect_zero(game)

    @staticmethod
    def traced_texts(game):
        """Texts given to static controls, decoded from Wine's debugstr_w form."""
        texts = []
        for m in re.finditer(r'set_window_text L"((?:[^"\\]|\\.)*)"', game.log()):
            texts.append(re.sub(r"\\(?:([0-9a-f]{4})|n|\\|\")",
                                lambda e: chr(int(e.group(1), 16)) if e.group(1) else
                                {"\\n": "\n", "\\\\": "\\", '\\"': '"'}[e.group(0)], m.group(1)))
        return texts


class HiDpiWineSession(WineSession):
    SIZE = HiDpiSession.SIZE


class HighDpi(WineTest):
    """Windows at 200 %: the system dpi at 192, as its display settings set it."""

    Session = HiDpiWineSession

    DESKTOP = r"HKCU\Control Panel\Desktop"

    def reg(self, *args, check=True):
        result = subprocess.run(["wine", "reg", *args], env=dict(os.environ, WINEDEBUG="-all"),
                                capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError(f"wine reg {' '.join(args)} failed: {result.stdout}{result.stderr}")
        return result

    def set_log_pixels(self, dpi):
        before = self.reg("query", self.DESKTOP, "/v", "LogPixels", check=False)
        m = re.search(r"LogPixels\s+REG_DWORD\s+0x([0-9a-fA-F]+)", before.stdout)
        self.reg("add", self.DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        # Put back as it was, and written out before the next test's Wine starts.
        if m:
            self.addCleanup(self.reg, "add", self.DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD",
                            "/d", str(int(m.group(1), 16)), "/f")
        else:
            self.addCleanup(self.reg, "delete", self.DESKTOP, "/v", "LogPixels", "/f")

    def reference(self):
        """The Linux build's first frame at scale 2."""
        with HiDpiSession() as linux:
            game = ScaledGame(linux, Paths.linux_exe, 2, {"GDK_SCALE": "2"})
            try:
                game.wait_ready(20)
                return game.steady_screen_pixels()
            finally:
                game.stop()

    def test_the_machine_at_200_percent_as_on_linux_at_scale_2(self):
        linux_first = self.reference()
        self.set_log_pixels(192)
        exe = os.path.join(os.path.dirname(Paths.windows_exe), "valmoro.exe")
        self.session.env["WINEDEBUG"] = f"-all,{WINE_ERRORS}"
        game = ScaledGame(self.session, wine_launcher(self.session, exe), 2,
                          data_dir=os.path.join(os.path.dirname(Paths.windows_exe), "Datamappe"))
        game.watch = StartWatch()
        self.addCleanup(game.stop)
        state = wait_ready(game)
        self.assertEqual(state.credits, 50, f"first frame: {state}")
        g = self.session.geometry(game.window)
        self.assertEqual((g.width, g.height), (380, 360), "client area at 192 dpi")
        first = game.steady_screen_pixels()
        count, box = differing(without_reels(first, 2), without_reels(linux_first, 2))
        if count and Paths.shots:
            e2e.save_png(first, os.path.join(Paths.shots, "wine-first-frame-192dpi.png"))
        self.assertEqual(count, 0, f"the first frame at 192 dpi differs from the Linux build's at "
                                   f"scale 2 outside the reels in {count} pixels, within {box}")
        self.close_and_expect_zero(game)


UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Valmoro"
START_MENU = ("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")


def project_version():
    """The version CMake gives the project, read from the top-level CMakeLists.txt."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(Valmoro VERSION ([0-9.]+)", f.read()).group(1)


def drive_c(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


def windows_path(path):
    """A path below drive_c as the programs of the prefix see it."""
    return "C:\\" + os.path.relpath(path, drive_c()).replace("/", "\\")


def tree(top, skip=()):
    """Every file and folder below top, as paths relative to it, leaving out the `skip` folders."""
    found = set()
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel, d)) not in skip]
        found.update(os.path.normpath(os.path.join(rel, n)) for n in dirs + files)
    return found


def shell_link(path):
    """What a Windows shortcut (.lnk) points at: target, working folder, arguments, icon."""
    with open(path, "rb") as f:
        data = f.read()
    size, flags = struct.unpack_from("<I16xI", data, 0)
    if size != 0x4C:
        raise AssertionError(f"{path} is not a shell link")
    icon_index = struct.unpack_from("<i", data, 56)[0]
    pos = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo: the target's local path, in the ANSI code page
        info_size, _, info_flags, _, base = struct.unpack_from("<5I", data, pos)
        if info_flags & 0x01:
            target = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
        pos += info_size
    strings = {}
    wide = bool(flags & 0x80)
    for bit, name in ((0x04, "name"), (0x08, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            length = count * (2 if wide else 1)
            raw = data[pos + 2:pos + 2 + length]
            # Wine counts a terminating NUL in, which Windows leaves out.
            strings[name] = raw.decode("utf-16-le" if wide else "latin-1").rstrip("\0")
            pos += 2 + length
    return dict(target=target, icon_index=icon_index, **strings)


class PeImage:
    """What the tests read of a Windows program or DLL: its header fields, sections and
    resources."""

    HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x0020, 0x0040, 0x0100

    def __init__(self, path):
        with open(path, "rb") as f:
            data = self.data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise AssertionError(f"{path} is not a Windows program")
        self.path = path
        count, self.timestamp = struct.unpack_from("<2xHI", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        # (address, size) of each data directory: 2 the resources, 5 the base relocations.
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = {}
        for i in range(count):
            name, size, address, raw_size, raw = struct.unpack_from(
                "<8sIIII", data, optional + optional_size + 40 * i)
            self.sections[name.rstrip(b"\0").decode()] = (size, address, raw_size, raw)

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections.values():
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError(f"{self.path}: address {rva:#x} lies in no section")

    def section(self, name):
        """The bytes of a section as the file holds them."""
        _, _, raw_size, raw = self.sections[name]
        return self.data[raw:raw + raw_size]

    def resources(self):
        """{type: [(name, data)]}, names in stored order, each the data of its first language;
        3 is RT_ICON, 14 RT_GROUP_ICON, 24 RT_MANIFEST."""
        data = self.data
        base = self.offset(self.directories[2][0])

        def entries(at):
            named, ids = struct.unpack_from("<12xHH", data, base + at)
            for i in range(named + ids):
                yield struct.unpack_from("<II", data, base + at + 16 + 8 * i)

        def leaves(at):
            for _, target in entries(at):
                if target & 0x80000000:
                    yield from leaves(target & 0x7FFFFFFF)
                else:
                    rva, size = struct.unpack_from("<II", data, base + target)
                    yield data[self.offset(rva):self.offset(rva) + size]

        by_type = {}
        for kind, target in entries(0):
            if target & 0x80000000 and not kind & 0x80000000:
                by_type[kind] = [(name, next(leaves(sub & 0x7FFFFFFF)))
                                 for name, sub in entries(target & 0x7FFFFFFF)]
        return by_type


def pe_icon_groups(path):
    """The icon groups of a Windows program in the order of its resources, the one Explorer
    shows first, each as its images' bytes."""
    by_type = PeImage(path).resources()
    icons = dict(by_type.get(3, []))
    groups = []
    for _, group in by_type.get(14, []):
        count = struct.unpack_from("<4xH", group, 0)[0]
        ids = [struct.unpack_from("<12xH", group, 6 + 14 * i)[0] for i in range(count)]
        groups.append(sorted(icons[i] for i in ids))
    return groups


def ico_images(path):
    """The images of an icon file, as their bytes."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<4xH", data, 0)[0]
    out = []
    for i in range(count):
        size, at = struct.unpack_from("<8xII", data, 6 + 16 * i)
        out.append(data[at:at + size])
    return sorted(out)


def cherries():
    """The images of the cherries icon every program of the game shows."""
    here = os.path.dirname(os.path.abspath(__file__))
    return ico_images(os.path.join(here, "..", "..", "resources", "valmoro.ico"))


class InstallerTest(WineTest):
    """The installer and its uninstaller in the run's freshly made Wine prefix."""

    def setUp(self):
        super().setUp()
        if not Paths.setup_exe or not os.path.isfile(Paths.setup_exe):
            self.fail(f"--setup-exe must name the built installer (got {Paths.setup_exe!r})")
        self.shipped = os.path.dirname(Paths.windows_exe)
        self.shortcut = drive_c(*START_MENU, "Valmoro.lnk")
        # What the fresh prefix holds, leaving out the users' temporary folders: Windows
        # programs come and go in them.
        self.temp = {os.path.relpath(t, drive_c())
                     for t in glob.glob(drive_c("users", "*", "Temp"))}
        self.fresh = tree(drive_c(), skip=self.temp)
        self.left_nothing = False
        self.addCleanup(self.scrub)

    def scrub(self):
        """Whatever a failed test left installed goes, so that the next one starts fresh."""
        if self.left_nothing:
            return
        subprocess.run(["wineserver", "-k"], env=self.session.env, capture_output=True, timeout=30)
        subprocess.run(["wine", "reg", "delete", UNINSTALL_KEY, "/f"], env=self.session.env,
                       capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.session.env, capture_output=True, timeout=60)
        for path in (drive_c("Program Files", "Valmoro"), drive_c("Spil")):
            shutil.rmtree(path, ignore_errors=True)
        if os.path.exists(self.shortcut):
            os.remove(self.shortcut)

    def assert_tree(self, found, expected, what):
        if found != expected:
            self.fail(f"{what}: missing {sorted(expected - found)}, "
                      f"not expected {sorted(found - expected)}")

    def wine(self, *args, timeout=120):
        """Runs a Windows program of the prefix on the test's display; its exit status."""
        return subprocess.run(["wine", *args], env=self.session.env, capture_output=True,
                              timeout=timeout).returncode

    def wine_done(self):
        """Waits until every program of the prefix has ended.  The uninstaller copies itself
        into the temporary folder and ends at once, leaving the copy to do the work."""
        subprocess.run(["wineserver", "-w"], env=self.session.env, timeout=120, check=True)

    def registry(self):
        """The uninstall entry's values, or None when there is none."""
        out = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=self.session.env,
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            return None
        values = {}
        for line in out.stdout.splitlines():
            m = re.match(r"^ {4}(\S.*?) {4}(REG_\w+) {4}(.*?)\r?$", line)
            if m:
                values[m.group(1)] = m.group(3)
        return values

    def install(self, *switches):
        # Wine's window trace shows every text the installer puts on its pages: none, silently.
        result = subprocess.run(["wine", Paths.setup_exe, "/S", *switches],
                                env=dict(self.session.env, WINEDEBUG="-all,+win"),
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0,
                         f"the silent installer ended with status {result.returncode}")
        self.assertNotIn('L"Licensaftale"', result.stderr.decode("utf-8", "replace"),
                         "the silent installer showed its licence page")

    def assert_installed(self, folder, own=frozenset()):
        """Checks every file, the shortcut and the uninstall entry; `own` lists what was in the
        folder before.  Returns the entry."""
        self.assert_tree(tree(folder), tree(self.shipped) | {"Uninstall.exe"} | own,
                         f"installed into {folder}")
        for rel in tree(self.shipped):
            path = os.path.join(self.shipped, rel)
            if os.path.isfile(path):
                with open(path, "rb") as a, open(os.path.join(folder, rel), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"{rel} differs once installed")

        exe = windows_path(os.path.join(folder, "valmoro.exe"))
        self.assertTrue(os.path.isfile(self.shortcut), "no Start-menu shortcut Valmoro.lnk")
        link = shell_link(self.shortcut)
        self.assertEqual((link["target"], link.get("working_dir"), link.get("arguments", "")),
                         (exe, windows_path(folder), ""), f"the shortcut: {link}")
        # The program's first icon is the cherries.
        self.assertEqual((link.get("icon"), link["icon_index"]), (exe, 0), f"the shortcut: {link}")

        # The shortcut and the entry show the program's first icon; that and the uninstaller's
        # are the cherries.
        for program in ("valmoro.exe", "Uninstall.exe"):
            self.assertEqual(pe_icon_groups(os.path.join(folder, program))[:1], [cherries()],
                             f"the first icon of the installed {program}")

        uninstaller = windows_path(os.path.join(folder, "Uninstall.exe"))
        size = sum(os.path.getsize(os.path.join(self.shipped, rel)) for rel in tree(self.shipped)
                   if os.path.isfile(os.path.join(self.shipped, rel)))
        entry = self.registry()
        self.assertIsNotNone(entry, f"no uninstall entry {UNINSTALL_KEY}")
        self.assertEqual(entry, {
            "DisplayName": "Valmoro",
            "DisplayVersion": project_version(),
            "DisplayIcon": exe + ",0",
            "Publisher": "Valmoro",
            "InstallLocation": windows_path(folder),
            "UninstallString": f'"{uninstaller}"',
            "QuietUninstallString": f'"{uninstaller}" /S',
            "NoModify": "0x1",
            "NoRepair": "0x1",
            "EstimatedSize": entry.get("EstimatedSize"),
        })
        self.assertEqual(int(entry["EstimatedSize"], 16), (size + 1023) // 1024,
                         f"EstimatedSize in KiB of the {size} bytes installed")
        return entry

    def uninstall(self, entry):
        """The uninstall as Windows' list of programs runs it, silently, to its very end."""
        program, switch = re.fullmatch(r'"([^"]+)" (/S)', entry["QuietUninstallString"]).groups()
        status = self.wine(program, switch)
        self.assertEqual(status, 0, f"the uninstaller ended with status {status}")
        self.wine_done()

    def assert_left_nothing(self):
        self.assertFalse(os.path.exists(self.shortcut), "the shortcut outlived the uninstall")
        self.assertIsNone(self.registry(), "the uninstall entry outlived the uninstall")
        self.assert_tree(tree(drive_c(), skip=self.temp), self.fresh,
                         "the prefix after the uninstall, against the fresh one")
        self.left_nothing = True

    def start_installed(self, folder):
        game = start_wine(self.session, folder)
        state = wait_ready(game)
        self.assertEqual((state.credits, state.holds), (50, ("none",) * 3),
                         f"the installed game's first frame: {state}")
        return game



class Installer(InstallerTest):
    """Silent, as deployment tools run it: /S shows no page, the licence's neither, so the
    installation runs through without anybody there."""

    def test_install_play_uninstall(self):
        self.assertEqual(pe_icon_groups(Paths.setup_exe)[:1], [cherries()],
                         "the installer's icon")
        self.install()
        folder = drive_c("Program Files", "Valmoro")
        entry = self.assert_installed(folder)
        self.close_and_expect_zero(self.start_installed(folder))

        self.uninstall(entry)
        self.assertFalse(os.path.exists(folder), f"{folder} outlived the uninstall")
        self.assert_left_nothing()

    def test_chosen_folder_keeps_what_the_player_put_there(self):
        # /D= may name a folder that is in use already: the uninstall takes only its own files.
        folder = drive_c("Spil", "Valmoro")
        mine = {"noter.txt", "Datamappe", os.path.join("Datamappe", "egen.bmp")}
        os.makedirs(os.path.join(folder, "Datamappe"))
        self.addCleanup(shutil.rmtree, drive_c("Spil"), ignore_errors=True)
        for name in ("noter.txt", os.path.join("Datamappe", "egen.bmp")):
            with open(os.path.join(folder, name), "w") as f:
                f.write("the player's own\n")
        self.fresh = tree(drive_c(), skip=self.temp)

        self.install("/D=" + windows_path(folder))
        entry = self.assert_installed(folder, own=mine)

        # While the game runs, its program file cannot go, and the uninstaller stops before it
        # has removed anything.  Run in place (_?=, which takes the rest of the command line as
        # it stands, so this folder has no spaces), it is waited for and tells its status.
        game = self.start_installed(folder)
        status = self.wine(os.path.join(folder, "Uninstall.exe"), "/S",
                           "_?=" + windows_path(folder))
        self.assertEqual(status, 2, "the uninstaller should refuse while the game runs")
        self.assertEqual(self.assert_installed(folder, own=mine), entry)
        self.close_and_expect_zero(game)

        self.uninstall(entry)
        self.assert_tree(tree(folder), mine, f"what is left in {folder}")
        self.assert_left_nothing()


class Licence(unittest.TestCase):
    """LICENSE.txt, which the zip and the installer ship and the installer shows, and the
    player's README.txt beside it."""

    def shipped_text(self, name):
        """The text of `name` beside the built program, checked to be what every Notepad reads:
        UTF-8 with a byte order mark and CRLF line ends; its lines ended by LF."""
        if not Paths.windows_exe or not os.path.isfile(Paths.windows_exe):
            self.fail(f"--windows-exe must name the built program (got {Paths.windows_exe!r})")
        with open(os.path.join(os.path.dirname(Paths.windows_exe), name), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), f"{name}: no byte order mark")
        self.assertNotRegex(data, rb"(?<!\r)\n", f"{name}: a line end without CR")
        return data[3:].decode("utf-8").replace("\r\n", "\n")

    def test_the_game_and_its_libraries_are_named_with_their_terms(self):
        text = self.shipped_text("LICENSE.txt")
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "LICENSE"), encoding="utf-8") as f:
            ours = f.read()
        self.assertTrue(text.startswith(ours), "LICENSE.txt does not begin with the game's licence")
        for what, words in (
                ("SDL2's zlib licence", "This software is provided 'as-is', without any express"),
                ("libjpeg-turbo's BSD licence", "The Modified (3-clause) BSD License"),
                ("the IJG licence", "LEGAL ISSUES"),
                ("the acknowledgement the IJG licence asks of a binary's documentation",
                 "This software is based in part on the work of the Independent JPEG Group")):
            with self.subTest(notice=what):
                self.assertIn(words, text)

    def test_a_players_readme_beside_the_game_tells_the_keys_and_the_sound(self):
        text = self.shipped_text("README.txt")
        for words in ("slå lyden fra", "turn sound off", "%APPDATA%\\Valmoro\\sound", "F1",
                      "Mellemrum", "LICENSE.txt"):
            with self.subTest(words=words):
                self.assertIn(words, text)

    def test_the_version_information_names_the_licence(self):
        # What Explorer shows as the copyright of the game and of its installer.
        want = "Copyright (c) 2026 the Valmoro developers. MIT-licens, se LICENSE.txt"
        for path in (Paths.windows_exe, Paths.setup_exe):
            with self.subTest(file=os.path.basename(path or "")):
                if not path or not os.path.isfile(path):
                    self.fail(f"no such program: {path!r}")
                versions = PeImage(path).resources().get(16, [])  # RT_VERSION
                self.assertEqual(len(versions), 1, "version resources")
                # VS_VERSIONINFO is made of 16-bit words: each string a key, padding and a
                # value, in UTF-16 and each ended by a NUL.
                words = versions[0][1].decode("utf-16-le", "replace")
                m = re.search("LegalCopyright\0+([^\0]*)\0", words)
                self.assertIsNotNone(m, "no LegalCopyright")
                self.assertEqual(m.group(1), want)


def run_probe(name, *args, timeout=120):
    """Runs a probe program in the prefix, without a display: (status, its output)."""
    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    result = subprocess.run(["wine", os.path.join(Paths.probe_dir, name), *args], env=env,
                            capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout


class ProbeTest(unittest.TestCase):
    """Tests of the built files and of the probe: Wine without a display."""

    def setUp(self):
        for path, what in ((Paths.windows_exe, "--windows-exe"), (Paths.game_exe, "--game-exe"),
                           (Paths.setup_exe, "--setup-exe")):
            if not path or not os.path.isfile(path):
                self.fail(f"{what} must name the built program (got {path!r})")
        if not Paths.probe_dir or not os.path.isfile(os.path.join(Paths.probe_dir, "winprobe.exe")):
            self.fail(f"--probe-dir must name the probe's build folder (got {Paths.probe_dir!r})")
        if not os.environ.get("WINEPREFIX"):
            self.fail("WINEPREFIX must name the prepared Wine prefix (ports/windows/test-wine.sh)")
        self.addCleanup(subprocess.run, ["wineserver", "-k"], capture_output=True, timeout=30)


SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


class Manifest(ProbeTest):
    def manifest(self, path):
        """The program's manifest: the one resource of type 24 (RT_MANIFEST), id 1, which the
        loader reads for a program."""
        found = PeImage(path).resources().get(24, [])
        self.assertEqual([name for name, _ in found], [1], f"manifest resources of {path}")
        return found[0][1]

    def test_the_game_declares_itself_to_windows(self):
        data = self.manifest(Paths.windows_exe)
        # Windows refuses to start a program whose manifest is not well-formed XML.
        root = ElementTree.fromstring(data)
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        identity = root.find(f"{v1}assemblyIdentity")
        self.assertIsNotNone(identity, "no assemblyIdentity")
        self.assertEqual((identity.get("type"), identity.get("name"), identity.get("version"),
                          identity.get("processorArchitecture")),
                         ("win32", "Valmoro", project_version(), "amd64"))
        controls = [a.attrib for a in root.iter(f"{v1}assemblyIdentity")
                    if a.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(controls, [{"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                                     "version": "6.0.0.0", "processorArchitecture": "*",
                                     "publicKeyToken": "6595b64144ccf1df", "language": "*"}])
        declared = [e.get("Id") for e in root.iter(f"{compat}supportedOS")]
        self.assertEqual(sorted(declared), sorted(SUPPORTED_OS), "supportedOS ids")
        settings = root.find(f"{v3}application/{v3}windowsSettings")
        self.assertIsNotNone(settings, "no windowsSettings")
        self.assertEqual({e.tag.split("}")[1]: e.text for e in settings},
                         {"dpiAware": "true/pm", "dpiAwareness": "PerMonitorV2, PerMonitor"})
        # What Windows tells the probe below is what it tells the game.
        self.assertEqual(self.manifest(os.path.join(Paths.probe_dir, "winprobe.exe")), data,
                         "the probe's manifest is not the game's")

    def test_windows_reads_the_manifest(self):
        # Wine plays Windows 10 for the probes only, as a real Windows 10 would be.
        apps = r"HKCU\Software\Wine\AppDefaults"
        for probe, version, controls in (
                # Declaring Windows 10, it is told Windows 10, and it gets the common controls 6.
                ("winprobe.exe", "10.0", "\\winsxs\\amd64_microsoft.windows.common-controls_"
                                         "6595b64144ccf1df_6.0."),
                # Declaring nothing it is told Windows 8 (6.2) and gets the old controls.
                ("winprobe-bare.exe", "6.2", "\\system32\\comctl32.dll")):
            with self.subTest(probe=probe):
                key = f"{apps}\\{probe}"
                subprocess.run(["wine", "reg", "add", key, "/v", "Version", "/d", "win10", "/f"],
                               env=dict(os.environ, WINEDEBUG="-all"), capture_output=True,
                               check=True, timeout=60)
                self.addCleanup(subprocess.run, ["wine", "reg", "delete", key, "/f"],
                                env=dict(os.environ, WINEDEBUG="-all"), capture_output=True,
                                timeout=60)
                status, out = run_probe(probe, "system")
                self.assertEqual(status, 0, f"{probe} system: {out}")
                told = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
                self.assertRegex(told.get("windows", ""), rf"^{re.escape(version)}\.\d+$",
                                 f"the version {probe} is told")
                self.assertIn(controls.lower(), told.get("comctl32", "").lower(),
                              f"the common controls {probe} gets")


class Hardening(ProbeTest):
    def test_headers_ask_for_aslr_and_dep_and_hold_no_time(self):
        want = PeImage.HIGH_ENTROPY_VA | PeImage.DYNAMIC_BASE | PeImage.NX_COMPAT
        folder = os.path.dirname(Paths.windows_exe)
        # The installer's header is NSIS's prebuilt stub, time stamp and all, the same in every
        # build; the stub has no base relocations, so Windows loads it at its own address
        # whatever its flags say.
        for path, ours in ((Paths.windows_exe, True), (os.path.join(folder, "SDL2.dll"), True),
                           (Paths.setup_exe, False)):
            with self.subTest(file=os.path.basename(path)):
                image = PeImage(path)
                self.assertEqual(image.dll_characteristics & want, want,
                                 f"DllCharacteristics {image.dll_characteristics:#06x}")
                if ours:
                    # ASLR moves only an image that can be relocated.
                    self.assertGreater(image.directories[5][1], 0, "no base relocations")
                    self.assertEqual(image.timestamp, 0, "a time stamp in the PE header")

    def test_the_shipped_game_is_the_protected_build(self):
        symbols = subprocess.run(["x86_64-w64-mingw32-nm", Paths.game_exe], capture_output=True,
                                 text=True, check=True).stdout
        defined = {line.split()[-1] for line in symbols.splitlines() if len(line.split()) == 3}
        for name in ("__stack_chk_fail", "__stack_chk_guard"):
            self.assertIn(name, defined, f"libssp's {name} is not linked into the game")
        # Stripping took the symbols and left the code: the shipped program is that build.
        self.assertEqual(PeImage(Paths.windows_exe).section(".text"),
                         PeImage(Paths.game_exe).section(".text"),
                         "the shipped valmoro.exe is not the code of the linked one")

    def test_overflows_end_the_program(self):
        # libssp traps as soon as it finds the overflow: an illegal instruction (0xC000001D),
        # which the probe reports.
        for mode in ("smash", "fortify"):
            for size, ends in ((8, False), (40, True)):
                with self.subTest(mode=mode, bytes=size):
                    status, out = run_probe("winprobe.exe", mode, str(size))
                    last = out.splitlines()[-1:]
                    if ends:
                        self.assertEqual((status, last), (3, ["trapped c000001d"]), out[-2000:])
                    else:
                        self.assertEqual((status, last), (0, ["survived"]), out[-2000:])

    def test_the_canary_is_drawn_afresh_each_run(self):
        canaries = set()
        for _ in range(2):
            status, out = run_probe("winprobe.exe", "canary")
            self.assertEqual(status, 0, out)
            canaries.add(int(out.strip(), 16))
        self.assertEqual(len(canaries), 2, f"the same canary twice: {canaries}")
        self.assertNotIn(0, canaries)


class InstallerLicence(InstallerTest):
    """The installer run as a player runs it, on the screen."""

    def traced(self, setup):
        return MissingDataFile.traced_texts(setup)

    def test_the_licence_comes_before_anything_is_installed(self):
        self.session.env["WINEDEBUG"] = "-all,+win"
        setup = self.session.start(wine_launcher(self.session, Paths.setup_exe),
                                   data_dir=os.path.join(self.shipped, "Datamappe"))
        self.addCleanup(setup.stop)
        # NSIS's Danish caption, space and all.
        window = wait_window(self.session, setup, "Valmoro Installation ", 60)
        e2e.wait_for(lambda: "Licensaftale" in self.traced(setup), 30, "the licence page",
                     lambda: self.traced(setup))
        self.assertNotIn("Vælg installationsmappe", self.traced(setup),
                         "the folder page came before the licence")
        # The page shows the licence itself: the game's, first.
        g = self.session.geometry(window)
        text = e2e.wait_for(
            lambda: (t := e2e.ocr(self.session.screen.grab(window, 0, 0, g.width, g.height)))
            and "MIT License" in t and t, 30, "the licence text on the page")
        self.assertIn("Valmoro developers", text)

        # Enter is "Jeg accepterer", the page's default button: the folder page follows.
        self.session.xdotool("windowfocus", "--sync", window)
        setup.key("Return")
        e2e.wait_for(lambda: "Vælg installationsmappe" in self.traced(setup), 30,
                     "the folder page after the licence", lambda: self.traced(setup))
        setup.stop()
        self.wine_done()
        self.assertFalse(os.path.exists(drive_c("Program Files", "Valmoro")),
                         "files were installed before the licence was accepted and a folder chosen")
        self.assert_left_nothing()



def main():
    args = sys.argv[1:]
    rest = []
    while args:
        a = args.pop(0)
        if a in ("--windows-exe", "--linux-exe", "--setup-exe", "--shots", "--game-exe",
                 "--probe-dir"):
            setattr(Paths, a[2:].replace("-", "_"), os.path.abspath(args.pop(0)))
        else:
            rest.append(a)
    sys.argv[1:] = rest
    e2e.main()


if __name__ == "__main__":
    main()
