"""What the game sounds like, played into a sound server of the test's own and read back: each
sound of a roll, a hold and a win against the frame the screen showed, the win by what the line
paid, L turning sound off and on and the choice kept across a start, and a game without any
sound device that plays as ever."""

import os
import shutil
import statistics
import sys
import threading
import time

import numpy as np

import sound_server as ss
from machine import ROLLS_FOR_A_WIN
import valmoro_e2e as e2e

# Each sound starts within this of the frame it belongs to.
BOUND = 0.010
# How long before and after its frame a sound is looked for: a sound earlier than BEFORE is not
# found, and fails as well; so the thud of the reel before is not taken for this one's.
BEFORE, AFTER = 0.015, 0.08

DUMP = None  # the sound_dump program: the game's sounds as the game makes them

# Every measured offset of a sound from its frame, by sound, for the closing figures.
MEASURED = {}


class Frames:
    """Readings of the machine with when each was taken: the frame a change belongs to came
    after the reading before it began and before the reading that saw it ended."""

    def __init__(self, readings):
        self.readings = readings  # (began, ended, machine)

    def first(self, after, condition):
        """(index, earliest, latest) of the first reading from `after` on that meets the
        condition where the one before did not; None if none does."""
        for k in range(max(after, 1), len(self.readings)):
            m, before = self.readings[k][2], self.readings[k - 1][2]
            if m is not None and condition(m) and not (before is not None and condition(before)):
                return k, self.readings[k - 1][0], self.readings[k][1]
        return None


class Sound(e2e.GameTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = ss.SoundServer(cls.session.tmp)
        cls.addClassCleanup(cls.server.stop)
        cls.recorder = cls.server.record()
        cls.sounds = ss.load_sounds(DUMP, os.path.join(cls.session.tmp, "sounds"))
        cls.configs = 0

    def setUp(self):
        Sound.configs += 1
        self.config = os.path.join(self.session.tmp, f"config-{Sound.configs}")
        os.makedirs(self.config)
        self.game = self.start_game()

    def start_game(self, **env):
        """A game with this test's settings folder, playing into the test's sound server."""
        # A game's output goes to a file named by how many games run, and is added to it.
        log = os.path.join(self.session.tmp, f"valmoro-{len(self.session.programs)}.log")
        if os.path.exists(log):
            os.remove(log)
        saved = self.session.env
        self.session.env = dict(saved, XDG_CONFIG_HOME=self.config, **self.server.env)
        self.session.env.update(env)
        try:
            game = self.session.start(e2e.require_exe(self))
        finally:
            self.session.env = saved
        self.addCleanup(game.stop)
        game.wait_ready()
        self.session.xdotool("mousemove", 0, 0)
        # The game gets its sound device ready once the machine shows, off the way to its first
        # picture; that takes some 100 ms (more on two busy cores), and a roll sooner than that
        # starts without its press.  No player rolls that soon.
        time.sleep(1.0)
        return game

    def stored(self):
        path = os.path.join(self.config, "valmoro", "sound")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    # --- Watching and listening ---------------------------------------------------------------

    def watch(self, act, game=None, settle=0.7, timeout=8):
        """Runs act() and reads the machine as often as it can until it has changed and rested
        for `settle` seconds; returns the readings and what was played meanwhile."""
        game = game or self.game
        begin = time.monotonic()
        # The machine is read from before the input on: sending it takes a while of its own.
        sender = threading.Thread(target=act)
        readings = []
        changed_at = None
        first = None
        while True:
            began = time.monotonic()
            m = game.machine()
            ended = time.monotonic()
            readings.append((began, ended, m))
            if first is None:
                first = m
                sender.start()
            if readings[-2:-1] and readings[-2][2] != m:
                changed_at = ended
            if changed_at and m is not None and m.settled and ended - changed_at >= settle:
                break
            if ended - begin > timeout:
                raise AssertionError(f"the machine did not come to rest; last seen {m}")
            # A breath between readings: on two cores a reader that never rests would take the
            # time the game and its sound need.
            time.sleep(0.002)
        sender.join()
        # A last stop's sound, and a win's, plays on after the picture: what was played is
        # taken once it has ended (and the recorder has it), a second and a half at most.
        until = time.monotonic() + 1.5
        while True:
            time.sleep(0.1)
            start, audio = self.recorder.take(begin - 0.2)
            tail = audio[-ss.RATE // 20:]
            if not len(tail) or np.abs(tail).max() < 1e-3 or time.monotonic() > until:
                return Frames(readings), start, audio

    def heard(self, name, audio, start, frame, matched_on=None, length=None, least=0.8):
        """Finds the sound `name` near its frame (index, earliest, latest), at the pitch it was
        played at; checks that it begins within BOUND of the frame and returns where it begins,
        how well it matched, and the sound as it was played."""
        _, earliest, latest = frame
        sound = self.sounds[name]
        on = matched_on(audio) if matched_on else audio
        at, score, sound = ss.find_varied(on, name, sound,
                                          int((earliest - BEFORE - start) * ss.RATE),
                                          int((latest + AFTER - start) * ss.RATE), length,
                                          matched_on)
        self.assertIsNotNone(at, f"{name}: nothing recorded around its frame")
        if score < least:
            wide, wide_score, _ = ss.find_varied(on, name, sound,
                                                 int((earliest - 0.5 - start) * ss.RATE),
                                                 int((latest + 0.5 - start) * ss.RATE), length,
                                                 matched_on)
            dry = self.server.ran_dry(earliest - BEFORE, latest + AFTER + len(sound) / ss.RATE)
            self.fail(f"{name}: no such sound around its frame (best match {score:.2f} at "
                      f"{1000 * (start + at / ss.RATE - latest):+.1f} ms; within 0.5 s "
                      f"{wide_score:.2f} at {1000 * (start + wide / ss.RATE - latest):+.1f} ms; "
                      f"frame window {1000 * (latest - earliest):.1f} ms, at sample "
                      f"{int((latest - start) * ss.RATE)}; the game's stream ran dry "
                      f"{[round(1000 * (t - latest), 1) for t in dry]} ms from the frame)")
        onset = start + at / ss.RATE
        self.assertGreaterEqual(onset, earliest - BOUND,
                                f"{name} began {1000 * (earliest - onset):.1f} ms before its "
                                f"frame could have been shown")
        self.assertLessEqual(onset, latest + BOUND,
                             f"{name} began {1000 * (onset - latest):.1f} ms after its frame "
                             f"was seen")
        offset = onset - (earliest + latest) / 2
        MEASURED.setdefault(name.rstrip("0123456789"), []).append(offset)
        return at, score, sound

    def check_roll(self, frames, start, audio):
        """Every sound of the roll at its frame; returns what the roll paid."""
        readings = frames.readings
        stake = readings[0][2].credits - 1
        press = frames.first(0, lambda m: m.roll == "down")
        self.assertIsNotNone(press, "the roll button never showed pressed")
        self.heard("press", audio, start, press, length=ss.RATE // 50)
        spin = frames.first(press[0], lambda m: m.spinning)
        self.assertIsNotNone(spin, "the reels never spun")
        final = readings[-1][2]
        held = [r for r in range(3) if readings[0][2].holds[r] == "held"]
        stops = {}
        # Two reels may stop a step apart: each thud, once found, is taken away before the next
        # one is looked for, and each is found by its first 20 ms.
        rest = audio.copy()
        for reel in range(3):
            if reel in held:
                continue
            blurred = frames.first(spin[0], lambda m, r=reel: m.reels[r] and m.reels[r][1])
            self.assertIsNotNone(blurred, f"reel {reel + 1} never seen spinning")
            stop = frames.first(blurred[0], lambda m, r=reel: m.reels[r] and not m.reels[r][1])
            self.assertIsNotNone(stop, f"reel {reel + 1} never seen at rest")
            stops[reel] = stop
            at, _, thud = self.heard(f"stop{reel + 1}", rest, start, stop,
                                     matched_on=ss.smooth, length=ss.RATE // 50, least=0.7)
            part = rest[at:at + len(thud)]
            part -= thud[:len(part)] * (np.dot(part, thud[:len(part)]) / np.dot(thud, thud))
        # The rattle between the first blurred frame and the first stop.
        first_stop = min(s[1] for s in stops.values())
        a = int((spin[2] + 0.03 - start) * ss.RATE)
        b = int((first_stop - 0.03 - start) * ss.RATE)
        if b > a:
            self.assertGreater(float(np.abs(audio[a:b]).max()), 0.02, "no rattle while spinning")
        pays = e2e.pay(*final.symbols)
        self.assertEqual(final.credits, stake + pays)
        last = max(s[2] for s in stops.values())
        if pays:
            # The win starts with the last stop: it is found in what is left without the thuds.
            win = frames.first(press[0], lambda m: m.credits == stake + pays)
            self.heard(f"win{pays}", rest, start, win, length=ss.RATE * 3 // 100, least=0.8)
            # The sound is the one of this pay and of no other.
            scores = ss.win_scores(rest, self.sounds, int((win[1] - BEFORE - start) * ss.RATE),
                                   int((win[2] + AFTER - start) * ss.RATE))
            self.assertEqual(max(scores, key=scores.get), pays,
                             f"the win's sound is another pay's: {scores}")
            quiet_from = last + len(self.sounds[f"win{pays}"]) / ss.RATE + 0.05
        else:
            quiet_from = last + len(self.sounds["stop3"]) / ss.RATE + 0.05
        # Then nothing: the rattle ended with the last stop.
        q = int((quiet_from - start) * ss.RATE)
        if q < len(audio):
            self.assertLess(float(np.abs(audio[q:]).max()), 1e-3, "sound after the roll ended")
        return pays

    def silent(self, audio):
        return float(np.abs(audio).max()) if len(audio) else 0.0

    def enter(self):
        self.game.key("Return")

    # --- The tests ----------------------------------------------------------------------------

    def test_each_sound_of_rolls_holds_and_wins_comes_with_its_frame(self):
        wins, rolls, holds = 0, 0, 0
        while (wins < 1 or holds < 1 or rolls < 4) and rolls < ROLLS_FOR_A_WIN:
            frames, start, audio = self.watch(self.enter)
            rolls += 1
            final = frames.readings[-1][2]
            wins += 1 if self.check_roll(frames, start, audio) else 0
            if final.holds == ("ok",) * 3 and holds < 2:
                # Holds open: reel 2's hold set and released, each heard with its button.
                for key, name, state in (("2", "hold2", "held"), ("2", "release2", "ok")):
                    frames, start, audio = self.watch(lambda k=key: self.game.key(k), settle=0.4)
                    shown = frames.first(0, lambda m, s=state: m.holds[1] == s)
                    self.assertIsNotNone(shown, f"hold button 2 never showed {state}")
                    self.heard(name, audio, start, shown)
                holds += 1
        self.assertGreaterEqual(wins, 1, f"no win in {rolls} rolls")
        self.assertGreaterEqual(holds, 1, f"holds never opened in {rolls} rolls")

    def test_recorded_play_is_mixed_to_its_loudness_under_the_true_peak_ceiling(self):
        """Rolls by Enter and then autoplay, as a player plays, recorded from the sound server
        whole: the mix's integrated loudness, loudness range and true peak."""
        begin = time.monotonic()
        for _ in range(ss.MIX_ROLLS):
            e2e.watch_rolls(self.game, self.enter, 1)
        space = lambda: self.game.key("space")  # noqa: E731
        e2e.watch_rolls(self.game, space, ss.MIX_AUTOPLAY_ROLLS, settle=1.0,
                        on_start=lambda n: n == ss.MIX_AUTOPLAY_ROLLS and space())
        # The last sound plays on after the machine rests: taken once the recorder has it all.
        until = time.monotonic() + 3
        while True:
            time.sleep(0.1)
            start, audio = self.recorder.take(begin)
            tail = audio[-ss.RATE // 20:]
            if not len(tail) or np.abs(tail).max() < 1e-3 or time.monotonic() > until:
                break
        ss.check_mix(self, audio, ss.RATE, -23.0, "on the desktop")

    def test_l_turns_sound_off_and_on_and_the_choice_outlasts_a_start(self):
        self.assertIsNone(self.stored(), "nothing is kept before the player chooses")
        self.game.key("l")
        e2e.wait_for(lambda: self.stored() == b"off\n", 5, "the choice to be kept")
        _, _, audio = self.watch(self.enter)
        self.assertEqual(self.silent(audio), 0.0, "a roll with sound off was heard")

        self.game.stop()
        self.game = self.start_game()
        frames, start, audio = self.watch(self.enter)
        self.assertEqual(self.silent(audio), 0.0, "sound off was forgotten at the next start")

        self.game.key("l")
        e2e.wait_for(lambda: self.stored() == b"on\n", 5, "the choice to be kept")
        # Turned on, the game starts its sound device, which takes some 100 ms with
        # PulseAudio; a player's hand takes longer than that from L to Enter.
        time.sleep(0.3)
        frames, start, audio = self.watch(self.enter)
        self.check_roll(frames, start, audio)

    def test_a_damaged_or_unwritable_store_means_sound_on(self):
        cases = {
            "damaged": b"\xff\x00of\n" * 40,
            "empty": b"",
        }
        for name, content in cases.items():
            with self.subTest(store=name):
                self.game.stop()
                os.makedirs(os.path.join(self.config, "valmoro"), exist_ok=True)
                with open(os.path.join(self.config, "valmoro", "sound"), "wb") as f:
                    f.write(content)
                self.game = self.start_game()
                frames, start, audio = self.watch(self.enter)
                self.check_roll(frames, start, audio)
                self.assertEqual(self.game.log(), "", "a damaged store is no message")
        with self.subTest(store="a file where its folder should be"):
            self.game.stop()
            shutil.rmtree(os.path.join(self.config, "valmoro"))
            with open(os.path.join(self.config, "valmoro"), "w") as f:
                f.write("not a folder")
            self.game = self.start_game()
            frames, start, audio = self.watch(self.enter)
            self.check_roll(frames, start, audio)
            self.game.key("l")  # cannot be kept, but holds for this run
            _, _, audio = self.watch(self.enter)
            self.assertEqual(self.silent(audio), 0.0, "sound off, unkept, was heard")
            self.assertEqual(self.game.log(), "", "an unwritable store is no message")

    def test_without_a_sound_device_the_game_plays_as_ever_with_one_line_at_most(self):
        self.game.stop()
        nowhere = "unix:" + os.path.join(self.session.tmp, "no-such-server")
        for name, env in (("no server", {"PULSE_SERVER": nowhere}),
                          ("the driver named", {"PULSE_SERVER": nowhere,
                                                "SDL_AUDIODRIVER": "pulseaudio"})):
            with self.subTest(name):
                game = self.start_game(**env)
                for _ in range(2):
                    start = game.rest()
                    rolls, final = e2e.watch_rolls(game, lambda g=game: g.key("Return"), 1)
                    self.assertEqual(len(rolls), 1)
                    e2e.check_account(self, start, rolls, final)
                lines = [line for line in game.log().splitlines() if line.strip()]
                self.assertLessEqual(len(lines), 1, f"more than one line: {lines}")
                for line in lines:
                    self.assertIn("sound", line)
                # And no box: the machine is the game's one window on the screen.
                shown = [line.split(None, 4)[4:] for line in
                         self.session.run("wmctrl", "-l", "-p", check=False).splitlines()
                         if line.split(None, 4)[2:3] == [str(game.proc.pid)]]
                self.assertEqual(shown, [["Rullamo"]], "windows besides the machine")
                game.stop()


    def test_a_sound_server_gone_mid_game_leaves_the_game_playing_silent(self):
        self.game.stop()
        server = ss.SoundServer(os.path.join(self.session.tmp, f"gone-{Sound.configs}"))
        self.addCleanup(server.stop)
        game = self.start_game(**server.env)
        for n in range(3):
            if n == 1:
                server.stop()  # the device goes away between two rolls, sounds still ringing
            start = game.rest()
            rolls, final = e2e.watch_rolls(game, lambda g=game: g.key("Return"), 1)
            self.assertEqual(len(rolls), 1, f"roll {n + 1}")
            e2e.check_account(self, start, rolls, final)
        game.assert_alive(self, "its sound server went away")
        lines = [line for line in game.log().splitlines() if line.strip()]
        self.assertLessEqual(len(lines), 1, f"more than one line: {lines}")


def report():
    for name, offsets in sorted(MEASURED.items()):
        ms = sorted(1000 * o for o in offsets)
        worst = max(ms, key=abs)
        print(f"sound timing {name}: {len(ms)} heard, median {statistics.median(ms):+.1f} ms, "
              f"worst {worst:+.1f} ms from the middle of its frame's window", file=sys.stderr)
        print(f"sound offsets {name}: " + " ".join(f"{m:+.2f}" for m in ms), file=sys.stderr)


if __name__ == "__main__":
    if "--sound-dump" in sys.argv:
        i = sys.argv.index("--sound-dump")
        DUMP = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    import atexit
    atexit.register(report)
    e2e.main()
