"""What the page sounds like, heard through the test's own tap on the page's audio graph in
headless Chromium: each sound of a roll, a hold and a win against the frame the page showed, the
win by what the line paid, sound starting with the player's first gesture and nothing before it
(a touch's as the finger lifts, the spinning reels rattling from then on), the sound button and
L turning it off and on, the choice kept across a reload in the browser's storage and a damaged
or blocked store ignored, and a browser without Web Audio that plays as ever, silent.

The tap is a script that runs before the page's own (nothing is added to the page for it): it
stands between every audio context the page makes and its speakers and records what passes into
them, with a mark of its own on a second channel that pins each recorded sample to the context's
clock; and it reads the machine's canvas at every frame the page draws, keeping each frame that
changed with the frame's time.  Only real key presses and clicks are sent as gestures; what the
test asks of the page goes through the DevTools protocol as no gesture."""

import argparse
import base64
import json
import os
import statistics
import sys
import time
import unittest

import numpy as np

import sound_server as ss
import test_web
from accounting import check_account, watch_rolls
from harness import Options, install_signal_cleanup, make_temp_dir, remove_temp_dir, wait_for
from machine import DIGITS, HOLDS, REELS, ROLL, ROLLS_FOR_A_WIN, Machine, pay

# Each sound starts within this of the frame it belongs to.
BOUND = 0.020
# How far before and after its frame a sound is looked for.
BEFORE, AFTER = 0.030, 0.080
DUMP = None  # the sound_dump program: the game's sounds as the game makes them
# Every offset of a sound from its frame (ms), by sound, for the closing figures: as the
# speakers play it, and as the page's audio makes it.
SPEAKERS, MADE = {}, {}

REGIONS = REELS + HOLDS + [ROLL] + DIGITS

TAP = """(() => {
  'use strict';
  const T = window.__valmoroTap = {made: [], frames: [], stamps: [], samples: [], marks: [],
                                   length: 0, rate: 0, contexts: []};
  const regions = %(regions)s;
  // FNV-1a over the red, green and blue of a region, row by row: the same as the test's.
  const hash = (d, w, x0, y0, rw, rh) => {
    let h = 0x811c9dc5;
    for (let y = y0; y < y0 + rh; ++y) {
      for (let x = x0; x < x0 + rw; ++x) {
        const i = (y * w + x) * 4;
        h = Math.imul(h ^ d[i], 16777619);
        h = Math.imul(h ^ d[i + 1], 16777619);
        h = Math.imul(h ^ d[i + 2], 16777619);
      }
    }
    return h >>> 0;
  };
  let last = '', lastTs = 0;
  const frame = (ts) => {
    const c = document.getElementById('Form_Rullamo');
    if (c && !c.hidden && c.width > 0) {
      // Read through a canvas of the tap's own, made for reading: the page's stays as it is.
      if (!T.reader || T.reader.canvas.width !== c.width) {
        const r = document.createElement('canvas');
        r.width = c.width;
        r.height = c.height;
        T.reader = r.getContext('2d', {willReadFrequently: true});
      }
      T.reader.drawImage(c, 0, 0);
      const d = T.reader.getImageData(0, 0, c.width, c.height).data;
      const keys = regions.map(r => hash(d, c.width, r[0], r[1], r[2], r[3]));
      const key = keys.join(',');
      if (key !== last) T.frames.push([lastTs, ts, keys]);
      last = key;
    }
    // The context's clock against the page's, two ways: when a sample is made (the context
    // has made everything up to its currentTime by now), and when the browser says it is heard
    // from the speakers.
    for (const a of T.contexts) {
      const s = a.getOutputTimestamp();
      if (s.contextTime > 0) {
        T.stamps.push([s.contextTime, s.performanceTime, a.currentTime, performance.now()]);
      }
    }
    lastTs = ts;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (window.__valmoroTapNoAudio === 'missing') {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  }
  const Real = window.AudioContext;
  if (!Real) return;
  if (window.__valmoroTapNoAudio === 'throwing') {
    window.AudioContext = function() { throw new DOMException('no audio device', 'NotSupportedError'); };
    return;
  }
  const destination = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'destination').get;
  class Tapped extends Real {
    constructor(...args) {
      super(...args);
      T.made.push({at: performance.now(), state: this.state,
                   active: navigator.userActivation.hasBeenActive, frames: T.frames.length});
      if (T.contexts.length) return;  // one is heard
      T.contexts.push(this);
      T.rate = this.sampleRate;
      const speakers = destination.call(this);
      const tap = this.createGain();
      tap.connect(speakers);
      const both = this.createChannelMerger(2);
      tap.connect(both, 0, 0);
      // The mark: one sample a second on the second channel from context frame 0 on.
      const second = this.createBuffer(1, this.sampleRate, this.sampleRate);
      second.getChannelData(0)[0] = 1;
      const mark = this.createBufferSource();
      mark.buffer = second;
      mark.loop = true;
      mark.connect(both, 0, 1);
      mark.start(0);
      T.markFrom = Math.round(this.currentTime * this.sampleRate);
      const rec = this.createScriptProcessor(4096, 2, 1);
      both.connect(rec);
      rec.connect(speakers);
      rec.onaudioprocess = (e) => {
        const heard = e.inputBuffer.getChannelData(0), marks = e.inputBuffer.getChannelData(1);
        for (let i = 0; i < marks.length; ++i) if (marks[i] > 0.5) T.marks.push(T.length + i);
        T.samples.push(new Float32Array(heard));
        T.length += heard.length;
        e.outputBuffer.getChannelData(0).fill(0);
      };
      Object.defineProperty(this, 'destination', {value: tap});
    }
  }
  window.AudioContext = Tapped;
  if (window.webkitAudioContext) window.webkitAudioContext = Tapped;
  // What the test takes: the frames and stamps since the last take, and every sample from
  // `from` on, as base64 of 32-bit floats.
  T.take = (from) => {
    const all = new Float32Array(T.length - from);
    let at = 0, pos = 0;
    for (const s of T.samples) {
      const a = Math.max(0, from - pos), b = s.length;
      if (a < b) { all.set(s.subarray(a, b), at); at += b - a; }
      pos += s.length;
    }
    const bytes = new Uint8Array(all.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return {from: from, audio: btoa(text), marks: T.marks, markFrom: T.markFrom, rate: T.rate};
  };
})();"""

# The loudest sample of the tap's last piece (85 ms): 0 before anything was heard.
TAIL_PEAK = """(() => {
  const s = window.__valmoroTap.samples, last = s.length ? s[s.length - 1] : [];
  let peak = 0;
  for (let i = 0; i < last.length; ++i) peak = Math.max(peak, Math.abs(last[i]));
  return peak;
})()"""

NO_AUDIO = "window.__valmoroTapNoAudio = %r;\n"
# A store that throws at every touch, as a browser's that blocks storage does.
BLOCKED_STORE = """Object.defineProperty(window, 'localStorage', {configurable: true,
  get() { throw new DOMException('The operation is insecure.', 'SecurityError'); }});\n"""


def fnv(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


class Hashes:
    """The shipped pictures by the tap's hash of their pixels."""

    def __init__(self, pictures):
        def of(table):
            return {fnv(k): v for k, v in table.items()}

        self.reels, self.holds = of(pictures.reels), of(pictures.holds)
        self.roll, self.digits = of(pictures.roll), of(pictures.digits)

    def machine(self, keys):
        reels = tuple(self.reels.get(k) for k in keys[0:3])
        holds = tuple(self.holds.get(k) for k in keys[3:6])
        roll = self.roll.get(keys[6])
        cells = [self.digits.get(k) for k in keys[7:12]]
        credits = None if None in cells else sum(d * 10**i for i, d in enumerate(cells))
        return Machine(reels, holds, credits, roll)


class Heard:
    """What the tap recorded from sample `from` on, each sample placed on the page's clock (ms),
    and the frames the page showed meanwhile."""

    def __init__(self, got, stamps, frames):
        self.rate = got["rate"]
        self.first = got["from"]
        self.audio = np.frombuffer(base64.b64decode(got["audio"]), "<f4").astype(np.float64)
        self.frames = frames  # (earliest, latest, machine): the frame's time, in ms
        marks = got["marks"]
        if not marks:
            raise AssertionError("the tap's mark was never recorded")
        # Every mark one second of the context's clock after the one before: nothing of the
        # recording was lost.
        gaps = set(np.diff(marks).tolist())
        if gaps - {self.rate}:
            raise AssertionError(f"the recording skipped: marks {gaps} samples apart")
        self.context_frame0 = got["markFrom"] - marks[0]  # context frame of recorded sample 0
        if not stamps:
            raise AssertionError("the page's audio never told its clock")
        # From the context's clock to the page's: a sample is made at the earliest moment the
        # context's clock was seen past it, as a frame is made at its animation frame; and the
        # browser says when the speakers play it, after the device's own latency.
        self.made = min(now - 1000 * current for _, _, current, now in stamps)
        self.speakers = statistics.median(p - 1000 * c for c, p, _, _ in stamps)

    def ms(self, index, made=False):
        """The page's time (ms) at which recorded sample `index` (from sample `first`) was
        played by the speakers, or with `made` made by the page's audio."""
        frame = self.first + index + self.context_frame0
        return (self.made if made else self.speakers) + 1000 * frame / self.rate

    def index(self, ms):
        """The recorded sample that the speakers played at `ms`."""
        return (int(round((ms - self.speakers) / 1000 * self.rate)) - self.first -
                self.context_frame0)

    def first_frame(self, after, condition):
        for k in range(max(after, 1), len(self.frames)):
            m, before = self.frames[k][2], self.frames[k - 1][2]
            if m is not None and condition(m) and not (before is not None and condition(before)):
                return k, self.frames[k][0], self.frames[k][1]
        return None

    def loudest(self, from_ms=None, to_ms=None):
        a = 0 if from_ms is None else max(0, self.index(from_ms))
        b = len(self.audio) if to_ms is None else max(0, self.index(to_ms))
        part = self.audio[a:b]
        return float(np.abs(part).max()) if len(part) else 0.0


class WebSound(test_web.PageTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.hashes = Hashes(cls.pictures)
        cls.tmp = make_temp_dir("valmoro-web-sound-")
        cls.addClassCleanup(remove_temp_dir, cls.tmp)
        cls.sounds = {}

    def templates(self, rate):
        if rate not in self.sounds:
            self.sounds[rate] = ss.load_sounds(DUMP, os.path.join(self.tmp, f"sounds-{rate}"),
                                               rate)
        return self.sounds[rate]

    # --- The page ------------------------------------------------------------------------------

    def open_tapped(self, before="", **kwargs):
        """A fresh tab with the tap (after the script `before`), its machine drawn."""
        self.page = self.open(init_script=before + TAP % {"regions": json.dumps(REGIONS)},
                              **kwargs)
        self.wait_machine()
        return self.page

    def look(self, expression):
        return self.page.look(expression)

    def reload(self):
        self.page.reload()
        self.wait_machine()

    def machine(self):
        last = self.look("(() => { const f = window.__valmoroTap.frames; "
                         "return f.length ? f[f.length - 1][2] : null; })()")
        return self.hashes.machine(last) if last else None

    def wait_machine(self):
        wait_for(lambda: (m := self.machine()) is not None and m.settled, 20,
                 "the machine to be drawn", lambda: self.page.console())
        time.sleep(0.3)

    def gestured(self):
        return self.look("navigator.userActivation.hasBeenActive")

    def made(self):
        return self.look("window.__valmoroTap.made")

    def button(self):
        """The sound button: its words, whether it shows pressed, and its middle in CSS pixels."""
        return self.look("""(() => {
            const b = [...document.querySelectorAll('button.valmoro-command')]
                .find(b => b.textContent.startsWith('Lyd'));
            if (!b) return null;
            const r = b.getBoundingClientRect();
            return {label: b.textContent, pressed: b.getAttribute('aria-pressed'),
                    x: r.left + r.width / 2, y: r.top + r.height / 2, hidden: b.hidden};
        })()""")

    def stored(self):
        return self.look("(() => { try { return localStorage.getItem('valmoro-sound'); } "
                         "catch (e) { return 'throws'; } })()")

    def tap_sound_button(self):
        b = self.button()
        self.page.click_at(b["x"], b["y"])

    # --- Watching and listening ----------------------------------------------------------------

    def watch(self, act, settle=0.7, timeout=10):
        """Runs act(), waits for the machine to change and rest for `settle` seconds, and returns
        what was heard and shown from just before act() on."""
        frames_before = self.look("window.__valmoroTap.frames.length")
        stamps_before = self.look("window.__valmoroTap.stamps.length")
        length_before = self.look("window.__valmoroTap.length")
        act()
        begin = time.monotonic()
        changed = None
        while True:
            n = self.look("window.__valmoroTap.frames.length")
            now = time.monotonic()
            if n != frames_before and changed is None:
                changed = (n, now)
            elif changed and n != changed[0]:
                changed = (n, now)
            if changed and now - changed[1] >= settle:
                m = self.machine()
                if m is not None and m.settled:
                    break
            if now - begin > timeout:
                raise AssertionError(f"the machine did not come to rest: {self.machine()}")
            time.sleep(0.02)
        # The last sound plays on after its frame, the jackpot's for two seconds: what was
        # played is taken once it has ended (the tap hands it over a buffer later), at most 3 s on.
        until = time.monotonic() + 3
        time.sleep(0.3)
        while self.look(TAIL_PEAK) >= 1e-3 and time.monotonic() < until:
            time.sleep(0.1)
        raw = self.look(f"window.__valmoroTap.frames.slice({max(frames_before - 1, 0)})")
        frames = [(a, b, self.hashes.machine(keys)) for a, b, keys in raw]
        stamps = self.look(f"window.__valmoroTap.stamps.slice({stamps_before})")
        if not stamps:
            stamps = self.look("window.__valmoroTap.stamps.slice(-50)")
        got = self.look(f"window.__valmoroTap.take ? window.__valmoroTap.take("
                        f"{length_before or 0}) : null")
        return frames, stamps, got

    def heard_roll(self, act=None):
        frames, stamps, got = self.watch(act or (lambda: self.page.key("Enter")))
        self.assertIsNotNone(got, "the page made no audio context")
        return Heard(got, stamps, frames)

    def find(self, heard, name, frame, on=None, length=None, least=0.8, rest=None):
        """Finds the sound `name` near its frame, at the pitch it was played at; checks it
        begins within BOUND of the frame and keeps its offset from the frame for the figures.
        Returns where it begins and the sound as it was played."""
        _, earliest, latest = frame
        sound = self.templates(heard.rate)[name]
        audio = heard.audio if rest is None else rest
        recording = on(audio) if on else audio
        at, score, sound = ss.find_varied(recording, name, sound,
                                          heard.index(earliest - 1000 * BEFORE),
                                          heard.index(latest + 1000 * AFTER), length, on)
        self.assertIsNotNone(at, f"{name}: nothing recorded around its frame")
        self.assertGreaterEqual(score, least,
                                f"{name}: no such sound around its frame (best {score:.2f} at "
                                f"{heard.ms(at) - latest:+.1f} ms)")
        # From the speakers, as the browser tells when they play it, against the frame's time.
        onset = heard.ms(at)
        self.assertLessEqual(abs(onset - latest), 1000 * BOUND,
                             f"{name} began {onset - latest:+.1f} ms from its frame")
        SPEAKERS.setdefault(name.rstrip("0123456789"), []).append(onset - latest)
        MADE.setdefault(name.rstrip("0123456789"), []).append(heard.ms(at, made=True) - latest)
        return at, sound

    def check_roll(self, heard, lifted=None):
        """Every sound of a roll at its frame; returns what the roll paid.  A roll begun by a
        touch whose finger lifted at `lifted` (ms, the page's clock), before which the page may
        not sound: its press goes unheard, and the spinning reels rattle from the lift on."""
        frames = heard.frames
        stake = frames[0][2].credits - 1
        press = heard.first_frame(0, lambda m: m.roll == "down")
        self.assertIsNotNone(press, "the roll button never showed pressed")
        rate = heard.rate
        if lifted is None:
            self.find(heard, "press", press, length=rate // 50)
        spin = heard.first_frame(press[0], lambda m: m.spinning)
        self.assertIsNotNone(spin, "the reels never spun")
        if lifted is None:
            # The rattle starts with the first blurred frame, by its first tenth of a second.
            self.find(heard, "rattle", spin, length=rate // 10)
        final = frames[-1][2]
        held = [r for r in range(3) if frames[0][2].holds[r] == "held"]
        stops = {}
        rest = heard.audio.copy()
        for reel in range(3):
            if reel in held:
                continue
            blurred = heard.first_frame(spin[0], lambda m, r=reel: m.reels[r] and m.reels[r][1])
            self.assertIsNotNone(blurred, f"reel {reel + 1} never seen spinning")
            stop = heard.first_frame(blurred[0],
                                     lambda m, r=reel: m.reels[r] and not m.reels[r][1])
            self.assertIsNotNone(stop, f"reel {reel + 1} never seen at rest")
            stops[reel] = stop
            at, thud = self.find(heard, f"stop{reel + 1}", stop,
                                 on=lambda a: ss.smooth(a, rate),
                                 length=rate // 50, least=0.7, rest=rest)
            part = rest[at:at + len(thud)]
            part -= thud[:len(part)] * (np.dot(part, thud[:len(part)]) / np.dot(thud, thud))
        first_stop = min(s[1] for s in stops.values())
        if lifted is not None:
            self.assertGreater(first_stop - lifted, 200, "the finger lifted as the reels stopped")
            self.assertGreater(heard.loudest(lifted + 80, first_stop - 30), 0.02,
                               "the spinning reels unheard once the finger had lifted")
        elif first_stop - spin[2] > 80:
            self.assertGreater(heard.loudest(spin[2] + 30, first_stop - 30), 0.02,
                               "no rattle while the reels spun")
        pays = pay(*final.symbols)
        self.assertEqual(final.credits, stake + pays)
        last = max(s[2] for s in stops.values())
        sounds = self.templates(rate)
        if pays:
            win = heard.first_frame(press[0], lambda m: m.credits == stake + pays)
            self.find(heard, f"win{pays}", win, length=rate * 3 // 100, rest=rest)
            # The sound is the one of this pay and of no other.
            scores = ss.win_scores(rest, sounds, heard.index(win[1] - 1000 * BEFORE),
                                   heard.index(win[2] + 1000 * AFTER))
            self.assertEqual(max(scores, key=scores.get), pays,
                             f"the win's sound is another pay's: {scores}")
            quiet_from = last + 1000 * len(sounds[f"win{pays}"]) / rate + 50
        else:
            quiet_from = last + 1000 * len(sounds["stop3"]) / rate + 50
        self.assertLess(heard.loudest(quiet_from), 1e-3, "sound after the roll ended")
        # A moderate level, under the ceiling however the sounds meet.
        self.assertLess(heard.loudest(), 0.9, "past the ceiling")
        return pays

    def recorded_play(self):
        """Rolls by Enter and then autoplay, as a player plays, recorded whole from the tap:
        (samples, rate)."""
        begin = self.look("window.__valmoroTap.length") or 0
        enter = lambda: self.page.key("Enter")  # noqa: E731
        for _ in range(ss.MIX_ROLLS):
            watch_rolls(self, enter, 1)
        space = lambda: self.page.key(" ")  # noqa: E731
        watch_rolls(self, space, ss.MIX_AUTOPLAY_ROLLS, settle=1.0,
                    on_start=lambda n: n == ss.MIX_AUTOPLAY_ROLLS and space())
        # The last sound plays on after the machine rests: taken once the tap has it all.
        until = time.monotonic() + 3
        time.sleep(0.3)
        while self.look(TAIL_PEAK) >= 1e-3 and time.monotonic() < until:
            time.sleep(0.1)
        got = self.look(f"window.__valmoroTap.take({begin})")
        return np.frombuffer(base64.b64decode(got["audio"]), "<f4").astype(np.float64), got["rate"]

    def check_silent_roll(self, act=None, why="a roll with sound off was heard"):
        frames, stamps, got = self.watch(act or (lambda: self.page.key("Enter")))
        if got is not None:
            audio = np.frombuffer(base64.b64decode(got["audio"]), "<f4")
            self.assertEqual(float(np.abs(audio).max()) if len(audio) else 0.0, 0.0, why)
        final = frames[-1][2]
        self.assertTrue(final.settled)
        return frames

    def assert_quiet_console(self, page):
        # The tap's recorder is deprecated in Chromium, and says so: the page itself says nothing.
        said = [m for m in page.console() if "ScriptProcessorNode" not in m["text"]]
        self.assertEqual(said, [], "the page's console")

    def tearDown(self):
        if getattr(self, "page", None):
            self.assert_quiet_console(self.page)

    # --- The tests ---------------------------------------------------------------------------

    def test_sound_begins_with_the_first_gesture_and_nothing_before_it(self):
        self.open_tapped()
        self.assertFalse(self.gestured(), "the test gave the page a gesture before its first key")
        time.sleep(0.5)
        self.assertEqual(self.made(), [], "an audio context before the player's first gesture")
        self.assertEqual(self.button()["pressed"], "true", "sound is on at the first visit")
        # A roll worked through the screen reader's tree is no gesture: unheard, and not kept.
        tree = self.page.ax_tree()
        spil = [n for n in tree if n["role"] == "button" and n["name"].startswith("Spil")]
        self.assertEqual(len(spil), 1, [n["name"] for n in tree if n["role"] == "button"])
        self.check_silent_roll(lambda: self.page.ax_click(spil[0]))
        self.assertEqual(self.made(), [], "an audio context without a gesture")
        # The first key is the gesture: its roll sounds from its press on, and nothing older.
        heard = self.heard_roll()
        made = self.made()
        self.assertEqual(len(made), 1, made)
        self.assertTrue(made[0]["active"])
        self.assertEqual(made[0]["state"], "running", "the gesture's context runs at once")
        self.check_roll(heard)
        press = heard.first_frame(0, lambda m: m.roll == "down")
        self.assertLess(heard.loudest(None, press[1] - 1000 * BOUND), 1e-4,
                        "sound before the first roll's press")

    def test_recorded_play_is_mixed_to_its_loudness_under_the_true_peak_ceiling(self):
        """Rolls and autoplay from the tap on the page's audio: at the desktop's loudness with a
        fine pointer, 5 LU louder with a coarse one (a touch-first device), and under the same
        true-peak ceiling either way."""
        for coarse, target in ((False, -23.0), (True, -18.0)):
            with self.subTest("coarse pointer" if coarse else "fine pointer"):
                self.open_tapped(touch=coarse, mobile=coarse)
                self.assertEqual(self.look("matchMedia('(pointer: coarse)').matches"), coarse,
                                 "the pointer the page was to have")
                audio, rate = self.recorded_play()
                ss.check_mix(self, audio, rate, target,
                             "on the page, " + ("coarse" if coarse else "fine") + " pointer")

    def test_a_touch_sounds_once_the_finger_lifts_and_the_reels_rattle_from_then(self):
        # A touch lets a page sound only as the finger lifts, and the roll starts as it goes
        # down: held a moment, as a player's finger is, the roll is under way by then.
        self.page = self.open(init_script=TAP % {"regions": json.dumps(REGIONS)}, touch=True)
        self.wait_machine()
        x, y = self.page.at(ROLL[0] + ROLL[2] / 2, ROLL[1] + ROLL[3] / 2)
        lifted = []

        def touch(kind, points):
            self.page.browser("cdp", method="Input.dispatchTouchEvent",
                              params={"type": kind, "touchPoints": points})

        def hold_and_lift():
            touch("touchStart", [{"x": x, "y": y}])
            time.sleep(0.25)
            lifted.append(self.look("performance.now()"))
            touch("touchEnd", [])

        frames, stamps, got = self.watch(hold_and_lift)
        self.assertIsNotNone(got, "no audio context once the finger lifted")
        heard = Heard(got, stamps, frames)
        made = self.made()
        self.assertEqual(len(made), 1, made)
        self.assertGreaterEqual(made[0]["at"], lifted[0], "a context before the finger lifted")
        self.check_roll(heard, lifted=lifted[0])
        # From then on a tap sounds whole, its press too.
        self.check_roll(self.heard_roll(lambda: self.page.tap(ROLL)))

    def test_each_sound_of_rolls_holds_and_wins_comes_with_its_frame(self):
        self.open_tapped()
        wins = rolls = holds = 0
        while (wins < 1 or holds < 1 or rolls < 4) and rolls < ROLLS_FOR_A_WIN:
            heard = self.heard_roll()
            rolls += 1
            final = heard.frames[-1][2]
            wins += 1 if self.check_roll(heard) else 0
            if final.holds == ("ok",) * 3 and holds < 2:
                for key, name, state in (("2", "hold2", "held"), ("2", "release2", "ok")):
                    frames, stamps, got = self.watch(lambda k=key: self.page.key(k), settle=0.4)
                    heard = Heard(got, stamps, frames)
                    shown = heard.first_frame(0, lambda m, s=state: m.holds[1] == s)
                    self.assertIsNotNone(shown, f"hold button 2 never showed {state}")
                    self.find(heard, name, shown)
                holds += 1
        self.assertGreaterEqual(wins, 1, f"no win in {rolls} rolls")
        self.assertGreaterEqual(holds, 1, f"holds never opened in {rolls} rolls")

    def test_the_button_and_l_turn_sound_off_and_on_and_a_reload_keeps_it(self):
        self.open_tapped()
        self.assertIsNone(self.stored(), "nothing is kept before the player chooses")
        self.check_roll(self.heard_roll())
        # The button turns it off, shows so, and keeps it.
        self.tap_sound_button()
        wait_for(lambda: self.button()["pressed"] == "false", 3, "the button to show sound off")
        self.assertEqual(self.stored(), "off")
        self.check_silent_roll()
        # L turns it on again.
        self.page.key("l")
        wait_for(lambda: self.button()["pressed"] == "true", 3, "the button to show sound on")
        self.assertEqual(self.stored(), "on")
        self.check_roll(self.heard_roll())
        # And off, through the key.
        self.page.key("l")
        wait_for(lambda: self.button()["pressed"] == "false", 3, "the button to show sound off")
        self.check_silent_roll()
        # A reload remembers it: off, and no audio context for a page that has sound off.
        self.reload()
        self.assertEqual(self.button()["pressed"], "false", "sound off was forgotten")
        self.check_silent_roll(why="sound off was forgotten at the reload")
        self.assertEqual(self.made(), [], "an audio context for a page with sound off")
        # On again by the button: the same click is the gesture that lets the page sound.
        self.tap_sound_button()
        wait_for(lambda: self.button()["pressed"] == "true", 3, "the button to show sound on")
        self.check_roll(self.heard_roll())

    def test_a_damaged_or_blocked_store_means_sound_on(self):
        for name, value in (("damaged", "\\u00ff\\u0000of"), ("empty", ""),
                            ("too long", "off" * 40)):
            with self.subTest(store=name):
                self.open_tapped()
                self.look(f"localStorage.setItem('valmoro-sound', '{value}')")
                self.reload()
                self.assertEqual(self.button()["pressed"], "true")
                self.check_roll(self.heard_roll())
                self.assert_quiet_console(self.page)
        with self.subTest(store="blocked"):
            self.open_tapped(before=BLOCKED_STORE)
            self.assertEqual(self.stored(), "throws")
            self.assertEqual(self.button()["pressed"], "true")
            self.check_roll(self.heard_roll())
            # Off holds for the visit, though it cannot be kept.
            self.page.key("l")
            wait_for(lambda: self.button()["pressed"] == "false", 3, "sound off")
            self.check_silent_roll()

    def test_without_web_audio_the_page_plays_as_ever_silent(self):
        for case in ("missing", "throwing"):
            with self.subTest(audio=case):
                self.open_tapped(before=NO_AUDIO % case)
                start = self.page.rest()
                for _ in range(2):
                    start = self.page.rest()
                    rolls, final = watch_rolls(self.page, lambda: self.page.key("Enter"), 1)
                    self.assertEqual(len(rolls), 1)
                    check_account(self, start, rolls, final)
                self.page.key("l")
                self.page.key("l")
                rolls, final = watch_rolls(self.page, lambda: self.page.key("Enter"), 1)
                self.assertEqual(len(rolls), 1)
                self.assert_quiet_console(self.page)


def report():
    for what, measured in ((" from the speakers", SPEAKERS), (" as made", MADE)):
        for name, offsets in sorted(measured.items()):
            ms = sorted(offsets)
            worst = max(ms, key=abs)
            print(f"web sound timing{what} {name}: {len(ms)} heard, median "
                  f"{statistics.median(ms):+.1f} ms, worst {worst:+.1f} ms from its frame",
                  file=sys.stderr)


def main():
    global DUMP
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--site", help="the built page's folder (make web)")
    parser.add_argument("--node-modules", help="where npm ci installed playwright-core")
    parser.add_argument("--sound-dump", help="the sound_dump program")
    known, rest = parser.parse_known_args()
    test_web.Web.site = os.path.abspath(known.site) if known.site else None
    test_web.Web.node_modules = os.path.abspath(known.node_modules) if known.node_modules else None
    DUMP = os.path.abspath(known.sound_dump) if known.sound_dump else None
    Options.exe = None
    install_signal_cleanup()
    import atexit
    atexit.register(report)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
