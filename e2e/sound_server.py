"""sound_server — a PulseAudio of the test's own, with one sink that plays into nothing, and a
recorder of everything played into it, each sample placed on the monotonic clock; and the search
for the game's own sounds in what was recorded."""

import os
import re
import subprocess
import sys
import threading
import time

import numpy as np

from harness import ProgramLog, spawn, stop_process, wait_for
from machine import LINE_PAYS

RATE = 48000
SINK = "valmoro"


class SoundServer:
    """PulseAudio on a socket in `folder`; `env` is what a program needs to play into it."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "pulse")
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        socket = os.path.join(self.folder, "native")
        own = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder,
                   XDG_CONFIG_HOME=self.folder, PULSE_SERVER="unix:" + socket)
        own.pop("DISPLAY", None)
        self._own = own
        self.env = {"PULSE_SERVER": "unix:" + socket}
        self._log = ProgramLog(os.path.join(self.folder, "pulseaudio.log"))
        # Logged with the time of each line from the server's start (close to this moment), so
        # that a sound that came out frayed can be told from a stream that ran dry under it.
        self._zero = time.monotonic()
        # Shared memory on, as every desktop's server has it: the game's stream then goes
        # straight to the sink's real-time thread, and not through the server's main thread,
        # which on two busy cores held a sound back 10 ms and more, or let the sink run dry
        # in the middle of one.
        self.proc = spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                           "--use-pid-file=no", "--log-target=stderr", "--log-level=debug",
                           "--log-time=1",
                           # No rewinds: a sink that mixes a new sound into what it had
                           # mixed ahead already cannot take that back from the recorder, whose
                           # copy would hold the moment twice, spliced.
                           f"--load=module-null-sink sink_name={SINK} rate={RATE} channels=2 "
                           "norewinds=1",
                           f"--load=module-native-protocol-unix socket={socket} "
                           "auth-anonymous=1"],
                          env=own, stdout=self._log, stderr=subprocess.STDOUT)
        wait_for(self._answers, 15, "the sound server to answer", self._log.text, interval=0.1)
        self.recorder = None

    def ran_dry(self, since, until):
        """When (monotonic seconds) the server found a stream empty that was still playing,
        between `since` and `until`: each such moment is silence in the middle of a sound."""
        found = []
        for line in self._log.text().splitlines():
            m = re.match(r"\(\s*([0-9.]+)\|.*Implicit underrun of", line)
            if m and since <= self._zero + float(m.group(1)) <= until:
                found.append(self._zero + float(m.group(1)))
        return found

    def _answers(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"pulseaudio ended: {self._log.text()}")
        return subprocess.run(["pactl", "info"], env=self._own, capture_output=True,
                              timeout=10).returncode == 0

    def record(self):
        """Starts recording what the sink plays.  An idle sink lets a new stream wait about a
        second before it flows, so the recorder starts long before anything plays."""
        self.recorder = Recorder(self._own)
        wait_for(lambda: self.recorder.samples() > RATE, 10, "the recording to flow",
                 interval=0.05)
        return self.recorder

    def stop(self):
        if self.recorder:
            self.recorder.stop()
        stop_process(self.proc)
        self._log.close()


class Recorder:
    """parec on the sink's monitor, mono 16-bit; reads it as it comes, noting when each piece
    arrived, which places the samples on the clock.  It asks for 1 ms pieces: the sink then
    mixes at most 1 ms ahead of the clock whether or not the game plays (10 ms while only the
    recorder listened, 1 ms with the game's stream, which moved every sample placed that far),
    and a piece comes soon after its samples were mixed."""

    def __init__(self, env):
        self.proc = spawn(["parec", "-d", f"{SINK}.monitor", "--format=s16le", f"--rate={RATE}",
                           "--channels=1", "--latency-msec=1"],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lock = threading.Lock()
        self._chunks = []
        self._arrivals = []  # (time of arrival, samples in all until then)
        self._count = 0
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        while True:
            data = self.proc.stdout.read1(4096)
            now = time.monotonic()
            if not data:
                return
            pending += data
            whole = len(pending) // 2 * 2
            with self._lock:
                self._chunks.append(pending[:whole])
                self._count += whole // 2
                self._arrivals.append((now, self._count))
            pending = pending[whole:]

    def samples(self):
        with self._lock:
            return self._count

    def stop(self):
        stop_process(self.proc)

    def take(self, since):
        """What was played from `since` (monotonic seconds) until now, as (start, samples):
        start is the time of the first sample.  A sample arrives at least as late as it was
        played, so its time is read from the pieces that came soonest after their samples."""
        with self._lock:
            raw = b"".join(self._chunks)
            arrivals = list(self._arrivals)
        audio = np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0
        recent = [(t, n) for t, n in arrivals if t >= since - 2.0] or arrivals
        zero = min(t - n / RATE for t, n in recent)  # the time of sample 0
        first = max(0, int((since - zero) * RATE))
        return zero + first / RATE, audio[first:]


def load_sounds(dump, folder, rate=RATE):
    """The game's sounds as it makes them at `rate` (its own synthesis, through sound_dump)."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run([dump, str(rate), folder], check=True, timeout=30)
    sounds = {}
    for name in os.listdir(folder):
        if name.endswith(".f32"):
            sounds[name[:-4]] = np.fromfile(os.path.join(folder, name), dtype="<f4")
    return sounds


def smooth(samples, rate=RATE):
    """Only what lies under 480 Hz, where a stop's knock has its body and nothing else sounds:
    it keeps the knock and quiets the rattle's ticks and the bells of a win that starts with the
    last stop (the lowest at 523 Hz).  No delay: the edge is a raised cosine from 450 to 510 Hz
    in the spectrum."""
    samples = np.asarray(samples, dtype=np.float64)
    size = 1 << (len(samples) + rate // 10).bit_length()
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    mask = np.clip((510 - freqs) / 60, 0, 1)
    mask = 0.5 - 0.5 * np.cos(np.pi * mask)
    return np.fft.irfft(np.fft.rfft(samples, size) * mask, size)[:len(samples)]


# What a line can pay, each with a win's sound of its own step.
PAYS = tuple(sorted(LINE_PAYS - {0}))


def win_scores(recording, sounds, start, end):
    """How well each pay's win sound matches where one begins in recording[start:end], by pay.
    Each pay's sound begins as the one below it and climbs a note further, so each is matched
    at the length of the longest, silent after its end: a shorter one cannot match the first
    notes alone.  (At most as long as what was recorded after `end`, which must hold all of the
    sound that was played.)"""
    length = min(max(len(sounds[f"win{p}"]) for p in PAYS), len(recording) - end)
    scores = {}
    for p in PAYS:
        sound = sounds[f"win{p}"][:length]
        _, scores[p] = find(recording, np.pad(sound, (0, length - len(sound))), start, end)
    return scores


def brighten(samples):
    """The second difference: it keeps the bells of a win and quiets the thuds beneath them."""
    return np.diff(samples, n=2, prepend=samples[:2])


def find(recording, sound, start, end, length=None, earliest=0.0):
    """Where `sound` begins in recording[start:end], by the best normalised match of its first
    `length` samples; returns (index, how well it matched, 0 to 1).  A sound that dies away as
    it began matches its own tail nearly as well as its start: with `earliest`, it begins at
    the first match within that of the best."""
    template = sound[:length] if length else sound
    start = max(0, start)
    end = min(len(recording), end + len(template))
    part = recording[start:end]
    if len(part) < len(template):
        return None, 0.0
    # Through the FFT, and the energies by a running sum: the longest sounds are seconds long.
    part, template = part.astype(np.float64), template.astype(np.float64)
    n, m = len(part), len(template)
    size = 1 << (n + m).bit_length()
    dots = np.fft.irfft(np.fft.rfft(part, size) * np.conj(np.fft.rfft(template, size)),
                        size)[:n - m + 1]
    sums = np.concatenate(([0.0], np.cumsum(part * part)))
    energy = sums[m:] - sums[:-m]
    score = dots / (np.sqrt(np.maximum(energy, 1e-12)) * np.linalg.norm(template))
    best = int(np.argmax(score))
    if earliest:
        first = int(np.argmax(score >= score[best] - earliest))
        while first + 1 < len(score) and score[first + 1] > score[first]:
            first += 1
        best = first
    return start + best, float(score[best])


# How far the game lets a press and a stop stray in pitch each time, either way (sounds.h).
PITCH_SPREAD = 0.03
VARIED = ("press", "stop1", "stop2", "stop3")


def pitched(sound, pitch):
    """`sound` played `pitch` times as fast, as the game's mixer plays it: the straight line
    between two samples."""
    at = np.arange(0, len(sound) - 1, pitch)
    return np.interp(at, np.arange(len(sound)), sound).astype(np.float32)


def find_varied(recording, name, sound, start, end, length=None, on=None):
    """find() for the sound `name` in a recording already passed through `on`, at each pitch
    it may have been played at when it is one that strays (steps of half a percent, well within
    what a 20 ms match tells apart); returns (index, how well it matched, the sound as played
    at the pitch that matched best)."""
    steps = 6 if name in VARIED else 0
    # The pitch it was played at is the one that matches best anywhere; only then is it looked
    # for where it begins (a variant a step off, taken at its earliest near match, would
    # otherwise win by a match that lies well before the sound).
    best = (None, 0.0, sound)
    for k in range(-steps, steps + 1):
        variant = pitched(sound, 1 + PITCH_SPREAD * k / steps) if steps else sound
        at, score = find(recording, on(variant) if on else variant, start, end, length)
        if at is not None and (best[0] is None or score > best[1]):
            best = (at, score, variant)
    # A stop's knock and a win's bells ring on as decaying tones, each tail much like its start.
    if best[0] is not None and name.startswith(("stop", "win")):
        variant = best[2]
        at, score = find(recording, on(variant) if on else variant, start, end, length, 0.03)
        best = (at, score, variant)
    return best


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                                "loudness"))
import loudness  # noqa: E402

# What recorded play is mixed to: rolls and autoplay at -23 LUFS integrated (EBU R128) on the
# desktop, 5 LU more on a touch-first page, either within 2 LU, and never past -1 dBTP.
MIX_TOLERANCE = 2.0
MIX_CEILING = -1.0
# How much play is measured: enough rolls and autoplay that the integrated loudness of a mix
# of thuds, rattles and wins settles within a few tenths, and no more.
MIX_ROLLS, MIX_AUTOPLAY_ROLLS = 10, 12


def check_mix(testcase, audio, rate, target, where):
    """Asserts the loudness and true peak of recorded play, `audio` one channel of what played
    into both of a stereo device (the game plays its mix alike on both: the desktop's device,
    the page's speakers); returns its figures, and writes them on the error output for the
    run's log."""
    f = loudness.figures(np.stack((audio, audio), axis=1), rate)
    print(f"mix {where}: integrated {f['integrated']:.1f} LUFS, range {f['range']:.1f} LU, "
          f"true peak {f['true_peak']:.1f} dBTP, sample peak {f['sample_peak']:.1f} dBFS, "
          f"{len(audio) / rate:.0f} s recorded", file=sys.stderr)
    testcase.assertLessEqual(abs(f["integrated"] - target), MIX_TOLERANCE,
                             f"{where}: play at {f['integrated']:.1f} LUFS, not {target:.0f}")
    testcase.assertLessEqual(f["true_peak"], MIX_CEILING,
                             f"{where}: play peaks at {f['true_peak']:.2f} dBTP")
    return f
