"""The real program against a broken data folder, oversized pictures, odd settings files, its sound server restarted, noisy sound libraries, signals under a message box, closing mid-play and floods of input."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

import numpy as np
from PIL import Image

import robustness_common as rc
import valmoro_e2e as e2e

# Every file the game reads at start-up, in the order it reads them, below Datamappe.
LOAD_ORDER = ([name for k in range(1, 9)
               for name in (f"WheelPicture_{k}.bmp", f"WheelPicture_blur_{k}.bmp")]
              + ["Button_Hold_HoldOK.bmp", "Button_Hold_Holding.bmp", "Button_Hold_NoHold.bmp",
                 "Button_Roll_Up.bmp", "Button_Roll_Down.bmp"]
              + [os.path.join("nye_tal", f"numbers_{d}.bmp") for d in range(10)])
ROLL_UP_INDEX = LOAD_ORDER.index("Button_Roll_Up.bmp")


def _truncate(size):
    def cut(data, path):
        with open(path, "r+b") as f:
            f.truncate(size(os.path.getsize(path)))
    return cut


def _write(text):
    def write(data, path):
        with open(path, "w") as f:
            f.write(text)
    return write


def _png(data, path):
    Image.new("RGB", (50, 70), (200, 30, 40)).save(path, format="PNG")


def _folder(data, path):
    os.remove(path)
    os.makedirs(path)


def _huge(data, path):
    with open(path, "r+b") as f:
        f.seek(18)
        f.write((100000).to_bytes(4, "little") * 2)


def _unreadable(data, path):
    rc.unreadable(path)


def _no_folder(data, path):
    rc.shutil.rmtree(data)


# One row per way a player could break the data folder: (name, file it breaks, how, as nobody).
BROKEN = [
    ("empty", LOAD_ORDER[0], _truncate(lambda n: 0), False),
    ("header cut short", LOAD_ORDER[16], _truncate(lambda n: 20), False),
    ("pixel data cut short", LOAD_ORDER[26], _truncate(lambda n: n - 100), False),
    ("a png renamed", LOAD_ORDER[15], _png, False),
    ("a text file renamed", LOAD_ORDER[20], _write("Dette er ikke et billede.\n"), False),
    ("a folder in its place", LOAD_ORDER[21], _folder, False),
    ("header claims 100000 x 100000", LOAD_ORDER[6], _huge, False),
    ("no read permission", LOAD_ORDER[19], _unreadable, True),
    ("the data folder missing", LOAD_ORDER[0], _no_folder, False),
]


class RobustnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = rc.ReportedSession().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)

    def start(self, exe, data_dir=None, **env):
        """A game of the session, its environment changed by `env` for it alone."""
        saved = self.session.env
        self.session.env = dict(saved, **env)
        try:
            game = self.session.start(exe, data_dir)
        finally:
            self.session.env = saved
        self.addCleanup(game.stop)
        return game

    def shipped_data(self):
        return os.path.join(os.path.dirname(e2e.require_exe(self)), "Datamappe")

    def resource(self, name):
        if not e2e.Options.resources:
            self.fail("--resources must name the source tree's resources folder")
        return e2e.load_rgb(os.path.join(e2e.Options.resources, name))

    def close_cleanly(self, game, timeout=20):
        """Closes the main window as its close box does: the program ends with status 0 and
        leaves no sanitizer report."""
        game.close()
        status = game.wait_exit(timeout)
        report = self.session.report(game)
        self.assertEqual(report, "", "sanitizer report")
        self.assertEqual(status, 0, f"exit status; output: {game.log()}")


class BrokenData(RobustnessTest):
    """Each row: a scratch copy of the game with one thing broken in its data folder."""

    def check_row(self, file, breakage=None, as_nobody=False):
        exe, data = rc.scratch_copy(e2e.require_exe(self))
        path = os.path.join(data, file)
        (breakage or (lambda d, p: os.remove(p)))(data, path)
        if as_nobody:
            if os.geteuid() != 0:
                as_nobody = False  # a plain user cannot read the file either
            else:
                exe = rc.as_nobody(exe)
        game = self.start(exe, self.shipped_data())

        _, first = rc.dismiss_message_box(self, self.session, 1)
        _, second = rc.dismiss_message_box(self, self.session, 2)
        text1, text2 = rc.ocr_flat(first), rc.ocr_flat(second)
        if text1 is not None:
            self.assertRegex(text1, r"(?i)Deropstodenfejl", "first box")
            folder = os.path.dirname(exe)
            paths = [os.path.join(folder, "Datamappe", f) for f in LOAD_ORDER]
            ratio, closest = rc.named_file(text1, paths)
            self.assertIn(path, closest, f"first box reads: {text1!r}")
            self.assertGreater(ratio, 0.8, f"first box reads: {text1!r}")
            self.assertRegex(text2, r"(?i)^deropstodenfejl", "second box")

        game.window = game.find_window("Rullamo", 15)
        e2e.wait_for(lambda: self.session.active_window() == game.window, 5,
                     "the main window to be active")
        expected = self.inert_machine(LOAD_ORDER.index(file) > ROLL_UP_INDEX)
        e2e.wait_for(lambda: self.matches(game, expected), 5, "the inert machine to be drawn",
                     lambda: self.difference(game, expected))

        # Whatever the player does, the machine stays as it is.
        game.key("Return", "1", "2", "3", "space", delay=40)
        for rect in (e2e.REELS[0], e2e.HOLDS[1], e2e.ROLL):
            game.click(rect, delay=40)
        game.key("space", delay=40)
        # Watched for the whole moment, not read once after a pause; a moment the window cannot
        # be read is no reading.
        deadline, readings = time.monotonic() + 0.6, 0
        while time.monotonic() < deadline or not readings:
            self.assertTrue(game.alive(), f"the program ended: {game.log()}")
            pixels = game.pixels()
            if pixels is not None:
                readings += 1
                self.assertTrue(np.array_equal(pixels, expected), self.difference(game, expected))
            time.sleep(0.02)
        self.close_cleanly(game)

    def inert_machine(self, roll_up_loaded):
        """The main window before anything was drawn into it: the frame, the stored zeros in the
        digit cells and, once its picture loaded, the released roll button."""
        pixels = self.resource("frame.bmp").copy()
        cell = self.resource("digit_cell.bmp")
        for x, y, w, h in e2e.DIGITS:
            pixels[y:y + h, x:x + w] = cell
        if roll_up_loaded:
            x, y, w, h = e2e.ROLL
            pixels[y:y + h, x:x + w] = e2e.load_rgb(
                os.path.join(self.shipped_data(), "Button_Roll_Up.bmp"))
        return pixels

    def matches(self, game, expected):
        pixels = game.pixels()
        return pixels is not None and np.array_equal(pixels, expected) or None

    def difference(self, game, expected):
        pixels = game.pixels()
        if pixels is None:
            return "the window cannot be read"
        wrong = np.argwhere((pixels != expected).any(axis=2))
        return f"{len(wrong)} pixels differ from the inert machine, first at (x, y) " \
               f"{tuple(wrong[0][::-1]) if len(wrong) else None}"

    @classmethod
    def add_rows(cls):
        for i, file in enumerate(LOAD_ORDER):
            name = re.sub(r"\W", "_", os.path.basename(file))
            setattr(cls, f"test_missing_{i:02d}_{name}", lambda self, f=file: self.check_row(f))
        for name, file, breakage, as_nobody in BROKEN:
            name = re.sub(r"\W", "_", name)
            setattr(cls, f"test_broken_{name}",
                    lambda self, f=file, b=breakage, n=as_nobody: self.check_row(f, b, n))


BrokenData.add_rows()


class LargePictures(RobustnessTest):
    def test_a_reel_picture_larger_than_its_window_is_clipped_to_it(self):
        # Every reel picture, sharp and blurred, becomes 80 x 100: the original in its top-left
        # 50 x 70, magenta beyond, so a single pixel drawn outside the reel window shows.
        exe, data = rc.scratch_copy(e2e.require_exe(self))
        magenta = np.array([255, 0, 255], np.uint8)
        for k in range(1, 9):
            for name in (f"WheelPicture_{k}.bmp", f"WheelPicture_blur_{k}.bmp"):
                path = os.path.join(data, name)
                small = e2e.load_rgb(path)
                big = np.tile(magenta, (100, 80, 1))
                big[:70, :50] = small
                Image.fromarray(big).save(path, format="BMP")
        game = self.start(exe, self.shipped_data())
        game.wait_ready()
        frame = self.resource("frame.bmp")
        controls = e2e.REELS + e2e.HOLDS + e2e.DIGITS + [e2e.ROLL]

        def check(pixels, when):
            self.assertIsNotNone(pixels, f"{when}: the window cannot be read")
            self.assertIsNone(rc.frame_mismatch(pixels, frame, controls), when)
            self.assertFalse((pixels == magenta).all(axis=2).any(),
                             f"{when}: the picture's part beyond 50 x 70 shows")

        check(game.pixels(), "first sight")
        m = game.rest()
        self.assertIsNotNone(m.symbols, f"the reels do not show their pictures' top-left: {m}")
        game.key("Return")
        deadline = time.monotonic() + 10
        seen_spinning = False
        while time.monotonic() < deadline:
            pixels = game.pixels()
            check(pixels, "during a roll")
            now = e2e.Machine.read(pixels, game.pictures)
            seen_spinning = seen_spinning or now.spinning
            if seen_spinning and now.settled:
                break
        self.assertTrue(seen_spinning, "no roll was seen")
        self.assertIsNotNone(game.rest().symbols)
        self.close_cleanly(game)


def _pipe(store, beside):
    os.mkfifo(store)


def _link_to(make):
    def link(store, beside):
        kept = make(beside, None)
        os.symlink(beside, store)
        return kept
    return link


def _socket(store, beside):
    listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listening.bind(store)
    listening.listen(1)
    return listening


def _huge(store, beside):
    with open(store, "wb") as f:
        f.write(b"off\n")
        f.truncate(1 << 30)


def _plain_content(path):
    """What a plain file holds; None for anything else (a link is not followed)."""
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def _folder(store, beside):
    os.makedirs(os.path.join(store, "off"))


# What may lie where the game keeps the choice of sound (its settings folder's file "sound"),
# and whether L can put its choice there.  Each is no setting: sound on.  (A file without read
# permission is read by root all the same, and these runs may be root's: the folder and the
# gigabyte stand for a file that cannot be read as a setting.)
ODD_SETTINGS = [
    ("a pipe", _pipe, True),
    ("a link to a pipe", _link_to(_pipe), True),
    ("a socket", _socket, True),
    ("a link to a socket", _link_to(_socket), True),
    ("a link to /dev/zero", lambda store, beside: os.symlink("/dev/zero", store), True),
    ("a link to itself", lambda store, beside: os.symlink(store, store), True),
    ("a gigabyte", _huge, True),
    ("a folder", _folder, False),
]


class OddSettings(RobustnessTest):
    """The game started with something odd where its choice of sound is kept."""

    def test_the_start_never_waits_on_the_settings_file_and_l_replaces_it_or_leaves_it(self):
        exe = e2e.require_exe(self)
        for n, (name, make, replaced) in enumerate(ODD_SETTINGS):
            with self.subTest(name):
                config = os.path.join(self.session.tmp, f"odd-settings-{n}")
                store = os.path.join(config, "valmoro", "sound")
                os.makedirs(os.path.dirname(store))
                kept = make(store, os.path.join(config, "elsewhere"))
                if kept:
                    self.addCleanup(kept.close)
                began = time.monotonic()
                game = self.start(exe, XDG_CONFIG_HOME=config)
                game.wait_ready()
                FIGURES.append(f"odd settings file, {name}: the machine ready "
                               f"{time.monotonic() - began:.2f} s after the start")
                # Sound was on: L turns it off, and keeps that where a plain file can go.
                game.key("l")
                if replaced:
                    e2e.wait_for(lambda: _plain_content(store) == b"off\n", 5,
                                 "L to put its choice in a plain file")
                else:
                    # Keys are taken in turn: once the roll after it came to rest, L was taken,
                    # and the folder is still there.  Taken away, the next L keeps "on": the
                    # first had turned sound off for the run.
                    game.key("Return")
                    game.wait_roll()
                    self.assertTrue(os.path.isdir(os.path.join(store, "off")), "the folder")
                    shutil.rmtree(store)
                    game.key("l")
                    e2e.wait_for(lambda: _plain_content(store) == b"on\n", 5,
                                 "the second L to keep its choice")
                self.assertEqual(sorted(os.listdir(os.path.dirname(store))), ["sound"],
                                 "files left beside the store")
                game.assert_alive(self, "L")
                # At most the line of a game without a sound device: the store is no message.
                said = [line for line in game.log().splitlines()
                        if line.strip() and not line.startswith("valmoro: no sound: ")]
                self.assertEqual(said, [], "the game's output")
                self.close_cleanly(game)


# What the runs measured, for the closing lines.
FIGURES = []


def _cpu_ticks(pid):
    """The clock ticks a process has run for, in user and system time."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def _thread_ticks(pid):
    """The clock ticks of each thread, by its id and name."""
    ticks = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
        ticks[f"{task} {name}"] = int(fields[11]) + int(fields[12])
    return ticks


def _threads(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return names


class SoundServerBack(RobustnessTest):
    """The game's sound server killed and started again, and its sink taken away and put back,
    with the game running: the game plays on silent meanwhile, and its first roll after the
    server or the sink is back is heard; at rest it uses no processor time, with the server
    there or not."""

    # Louder than anything but the game's own sounds in a null sink's recording (which is 0).
    HEARD = 0.01

    def setUp(self):
        import sound_server as ss
        self.ss = ss
        self.folder = os.path.join(self.session.tmp, f"sound-{self.id().rsplit('.', 1)[1]}")
        self.server = None
        self.addCleanup(lambda: self.server and self.server.stop())

    def serve(self):
        began = time.monotonic()
        self.server = self.ss.SoundServer(self.folder)
        self.recorder = self.server.record()
        return began

    def roll(self, game, what, on_start=None):
        """One Enter roll, its pay checked; the loudest sample played during it."""
        start = game.rest()
        since = self.rolled_at = time.monotonic()
        rolls, final = e2e.watch_rolls(game, lambda: game.key("Return"), 1, on_start=on_start)
        self.assertEqual(len(rolls), 1, what)
        e2e.check_account(self, start, rolls, final)
        if self.recorder is None:
            return 0.0
        _, audio = self.recorder.take(since)
        return float(abs(audio).max()) if len(audio) else 0.0

    def figure(self, how, back, peak):
        FIGURES.append(f"sound server back ({how}): the first roll, begun "
                       f"{self.rolled_at - back:.1f} s after the restart, "
                       f"{'heard' if peak > self.HEARD else 'silent'} (peak {peak:.3f})")

    def pactl(self, *args):
        result = subprocess.run(["pactl", *args], env=dict(os.environ, **self.server.env),
                                capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 0, f"pactl {' '.join(args)}: {result.stderr}")

    def kill(self):
        self.server.stop()
        self.recorder = None

    def at_rest_uses_nothing(self, game, when):
        # Once the device closed (two seconds after the last sound): its thread is gone, and
        # so is the one that closes it (SDLAudioClose), which may wait on the server a while.
        e2e.wait_for(lambda: not any(n.startswith("SDLAudio") for n in _threads(game.proc.pid)),
                     10, f"the sound device to close {when}", lambda: _threads(game.proc.pid))
        before, threads = _cpu_ticks(game.proc.pid), _thread_ticks(game.proc.pid)
        time.sleep(2.0)
        after = _thread_ticks(game.proc.pid)
        ran = {t: n - threads.get(t, 0) for t, n in after.items() if n != threads.get(t, 0)}
        self.assertEqual(_cpu_ticks(game.proc.pid) - before, 0,
                         f"clock ticks over two seconds at rest {when}; threads that ran: {ran}, "
                         f"threads before: {sorted(threads)}")

    def test_killed_and_started_again_the_first_roll_after_it_is_heard(self):
        self.serve()
        config = os.path.join(self.folder, "config")
        game = self.start(e2e.require_exe(self), XDG_CONFIG_HOME=config, **self.server.env)
        game.wait_ready()
        self.session.xdotool("mousemove", 0, 0)
        time.sleep(1.0)  # the device gets ready after the first frame
        self.assertGreater(self.roll(game, "the first roll"), self.HEARD, "the first roll")

        # Killed in the middle of a roll, its device playing: the roll goes on as ever, silent
        # from there, and so does the next one, which tries the device meanwhile.
        self.roll(game, "the roll its server was killed in", on_start=lambda n: self.kill())
        self.roll(game, "the roll without a server")
        self.at_rest_uses_nothing(game, "without a server")

        back = self.serve()
        peak = self.roll(game, "the first roll with the server back")
        self.figure("the device lost with it", back, peak)
        self.assertGreater(peak, self.HEARD, "the first roll after the server came back")
        self.at_rest_uses_nothing(game, "with the server back")

        # Killed and started again while the game is at rest, its device closed: the first
        # roll after is heard too.
        self.kill()
        back = self.serve()
        peak = self.roll(game, "the first roll after a restart at rest")
        self.figure("killed at rest", back, peak)
        self.assertGreater(peak, self.HEARD, "the first roll after a restart at rest")
        self.at_rest_uses_nothing(game, "after it all")

        # Its sink taken away mid-roll, the server left running: the roll goes on silent, and
        # the first roll after a new sink is there is heard.
        self.roll(game, "the roll its sink went in", on_start=lambda n: self.pactl(
            "unload-module", "module-null-sink"))
        self.recorder = None
        self.pactl("load-module", "module-null-sink", f"sink_name={self.ss.SINK}",
                   f"rate={self.ss.RATE}", "channels=2", "norewinds=1")
        back = time.monotonic()
        self.recorder = self.server.record()
        peak = self.roll(game, "the first roll with a new sink")
        self.figure("a new sink", back, peak)
        self.assertGreater(peak, self.HEARD, "the first roll after a new sink")

        lines = [line for line in game.log().splitlines() if line.strip()]
        self.assertLessEqual(len(lines), 1, f"more than one line: {lines}")
        game.assert_alive(self, "its sound server went and came back")
        self.close_cleanly(game)


class SignalUnderABox(RobustnessTest):
    """SIGTERM or SIGINT ends the game as promptly under a message box as at rest."""

    # Far beyond what either takes: a game that waits for its box to be answered never ends.
    LIMIT = 10

    def end(self, game, signum, when):
        began = time.monotonic()
        os.kill(game.proc.pid, signum)
        status = game.wait_exit(self.LIMIT)
        self.assertIsNotNone(status, f"{when}: still running {self.LIMIT} s after the signal")
        FIGURES.append(f"{signal.Signals(signum).name} {when}: the game ended "
                       f"{1000 * (time.monotonic() - began):.0f} ms after the signal")
        self.assertEqual(self.session.report(game), "", "sanitizer report")
        return status

    def test_a_signal_under_either_box_ends_the_game_as_at_rest(self):
        exe, data = rc.scratch_copy(e2e.require_exe(self))
        os.remove(os.path.join(data, LOAD_ORDER[3]))
        for signum in (signal.SIGTERM, signal.SIGINT):
            for box in (None, 1, 2):
                when = "at rest" if box is None else f"under box {box}"
                with self.subTest(signal=signum.name, when=when):
                    if box is None:
                        game = self.start(e2e.require_exe(self))
                        game.wait_ready()
                        at_rest = self.end(game, signum, when)
                        continue
                    game = self.start(exe, self.shipped_data())
                    if box == 2:
                        rc.dismiss_message_box(self, self.session, 1)
                    e2e.wait_for(lambda: self.session.visible_windows("Valmoro", game.proc.pid),
                                 15, f"message box {box}")
                    self.assertEqual(self.end(game, signum, when), at_rest,
                                     f"exit status; output: {game.log()}")
                    # What the player did not answer is not lost: it is on the error output.
                    said = game.log().splitlines()
                    unanswered = [line for line in said if line.startswith("Valmoro: ")]
                    expected = ["Valmoro: Der opstod en fejl"] if box == 1 else []
                    self.assertEqual(unanswered, expected + ["Valmoro: der opstod en fejl"],
                                     f"output: {said}")
                    if box == 1:
                        self.assertIn(LOAD_ORDER[3], game.log(), "the file is named")


class Faults(RobustnessTest):
    def setUp(self):
        self.game = self.start(e2e.require_exe(self))
        self.game.wait_ready(timeout=20)
        self.session.xdotool("mousemove", 0, 0)

    def wait_spinning(self, timeout=10):
        return e2e.wait_for(lambda: (m := self.game.machine()) is not None and m.spinning and m,
                            timeout, "the reels to spin", lambda: self.game.last)

    def test_close_during_a_roll(self):
        self.game.key("Return")
        self.wait_spinning()
        self.close_cleanly(self.game)

    def test_close_during_autoplay(self):
        rolls, _ = e2e.watch_rolls(self.game, lambda: self.game.key("space"), 2, settle=0.0,
                                   timeout=30)
        self.wait_spinning()
        self.close_cleanly(self.game)

    def test_close_during_a_nested_autoplay(self):
        started = []

        def space_twice_during_second_roll(n):
            # Both land in one pass of the running autoplay's pump: the first stops it, the
            # second starts another autoplay inside it.
            if n == 2:
                self.game.key("space", "space", delay=20)
                started.append(not self.game.machine().settled)

        e2e.watch_rolls(self.game, lambda: self.game.key("space"), 4, settle=0.0,
                        on_start=space_twice_during_second_roll, timeout=40)
        self.assertEqual(started, [True], "the two presses came too late to be queued")
        self.wait_spinning()  # still rolling: the nested autoplay has taken over
        self.close_cleanly(self.game)

    def test_a_flood_of_keys_during_a_roll_is_discarded(self):
        start = self.game.rest()
        flood = (["Return", "space", "1", "2", "3", "a", "0", "9", "F1", "Escape"] * 50)
        in_time = []

        def flood_once(n):
            if n == 1:
                rc.flood_keys(self.session.display, flood)
                in_time.append(not self.game.machine().settled)

        rolls, final = e2e.watch_rolls(self.game, lambda: self.game.key("Return"), 1, settle=1.5,
                                       on_start=flood_once, timeout=30)
        self.assertEqual(in_time, [True], f"the {len(flood)} presses outlasted the roll")
        self.assertEqual(len(rolls), 1, f"rolls seen: {[str(r.before) for r in rolls]}")
        e2e.check_account(self, start, rolls, final)
        self.assertEqual(start.credits, 50)
        self.assertEqual(final.credits, 49 + e2e.pay(*final.symbols))
        self.assertEqual(self.session.visible_windows("Form_Scoreboard"), [], "F1 got through")
        self.assertIsNone(self.game.unchanged_for(1.0, final), "the machine moved afterwards")
        self.close_cleanly(self.game)

    def test_twenty_presses_on_the_roll_button_are_twenty_rolls(self):
        start = self.game.rest()
        presses = 20
        expected = min(presses, start.credits)
        x, y = e2e.centre(e2e.ROLL)
        clicking = []

        def click_in_background():
            # The watcher must see the first roll, which starts while the clicks still go out.
            clicking.append(subprocess.Popen(
                ["xdotool", "mousemove", "--window", str(self.game.window), str(x), str(y),
                 "click", "--repeat", str(presses), "--delay", "30", "1"], env=self.session.env))

        rolls, final = e2e.watch_rolls(self.game, click_in_background, expected, settle=1.5,
                                       timeout=15 + 4.0 * expected)
        self.assertEqual(clicking[0].wait(10), 0, "xdotool failed")
        self.assertEqual(len(rolls), expected, f"rolls seen: {[str(r.before) for r in rolls]}")
        e2e.check_account(self, start, rolls, final)
        self.close_cleanly(self.game)


def _can_mount():
    """Whether this user may mount a tmpfs of its own (root, or a user namespace that allows
    it), in a mount namespace of the probe's own."""
    probe = e2e.make_temp_dir("valmoro-mount-")
    return subprocess.run(["unshare", "-m", "--", "mount", "-t", "tmpfs", "-o", "size=4k", "none",
                           probe], capture_output=True).returncode == 0


def _config_launcher(exe, folder, how):
    """A launcher that runs exe with `folder` (its settings folder) a tmpfs of a page that is
    read-only or full, in a mount namespace of the game's own; exec keeps the pid."""
    launcher = os.path.join(os.path.dirname(exe), f"valmoro-config-{how}")
    mount = {"read-only": f"mount -t tmpfs -o ro,size=4k none '{folder}'",
             "full": f"mount -t tmpfs -o size=4k none '{folder}' && "
                     f"{{ cat /dev/zero > '{folder}/filler' 2>/dev/null; true; }}"}[how]
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\n"
                f"exec unshare -m -- sh -c \"{mount} && exec '{exe}'\"\n")
    os.chmod(launcher, 0o755)
    return launcher


class ErrorOutput(RobustnessTest):
    """Whatever the system's libraries would say, the game's error output has at most one line
    for each cause in a run: a settings folder that cannot be written, a sound driver that is
    not there."""

    def setUp(self):
        import sound_server as ss
        self.server = ss.SoundServer(os.path.join(self.session.tmp, "error-output"))
        self.addCleanup(self.server.stop)

    def play(self, game):
        """What makes the libraries speak: L pressed again and again (each second press gets the
        device ready again), and rolls, each of whose sounds wants a device."""
        for _ in range(4):
            game.key(*["l"] * 10, delay=60)
            start = game.rest()
            rolls, final = e2e.watch_rolls(game, lambda: game.key("Return"), 1)
            self.assertEqual(len(rolls), 1)
            e2e.check_account(self, start, rolls, final)

    def test_at_most_one_line_per_cause(self):
        exe, _ = rc.scratch_copy(e2e.require_exe(self))
        cases = []
        # A tmpfs of a page, read-only or full, where this user may mount one (in a mount
        # namespace of the game's own); and everywhere a folder that cannot be made, as its
        # parent is a file, which fails every write as they do.
        if _can_mount():
            for how in ("read-only", "full"):
                folder = os.path.join(self.session.tmp, f"config-{how}")
                os.makedirs(folder)
                cases.append((f"a settings folder {how}", _config_launcher(exe, folder, how),
                              dict(XDG_CONFIG_HOME=folder, **self.server.env)))
        parent = os.path.join(self.session.tmp, "config-parent")
        with open(parent, "w") as f:
            f.write("a file where the settings folder's parent should be\n")
        cases.append(("a settings folder that cannot be made", exe,
                      dict(XDG_CONFIG_HOME=os.path.join(parent, "config"), **self.server.env)))
        nowhere = os.path.join(self.session.tmp, "no-pipewire")
        os.makedirs(nowhere, mode=0o700)
        # ALSA's configuration of its own, naming a card that no machine has, so that ALSA fails
        # (and says so) on a machine with a sound card too.
        alsa_config = os.path.join(self.session.tmp, "asound.conf")
        with open(alsa_config, "w") as f:
            f.write("pcm.!default { type hw card valmoro_no_such_card }\n"
                    "ctl.!default { type hw card valmoro_no_such_card }\n")
        for driver in ("pipewire", "alsa"):
            cases.append((f"{driver} named, not there", exe,
                          dict(SDL_AUDIODRIVER=driver, XDG_RUNTIME_DIR=nowhere,
                               PIPEWIRE_RUNTIME_DIR=nowhere, ALSA_CONFIG_PATH=alsa_config)))
        for name, program, env in cases:
            with self.subTest(name):
                game = self.start(program, self.shipped_data(), **env)
                game.wait_ready()
                self.play(game)
                lines = [line for line in game.log().splitlines() if line.strip()]
                FIGURES.append(f"error output, {name}: {len(lines)} line(s): {lines[:3]}")
                self.assertLessEqual(len(lines), 1, f"lines: {lines}")
                self.close_cleanly(game)


def report():
    for figure in FIGURES:
        print(figure, file=sys.stderr)


if __name__ == "__main__":
    import atexit
    atexit.register(report)
    e2e.main()
