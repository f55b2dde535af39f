"""soundcheck.py — every sound of the machine measured as the game makes it, and held to its figures.

    soundcheck.py --dump PATH/valmoro_sound_dump [--markdown] [--json FILE]

Runs the game's own sound_dump at 44.1 and 48 kHz, measures each clip (loudness by BS.1770,
true peak, band shares, the drop on a small speaker, tail, attack, pitch, the rattle's ticks)
and checks every figure in one table.  Prints the table; any miss fails (exit status 1).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "loudness"))
import loudness as lu  # noqa: E402

RATES = (44100, 48000)
# Every sound, in the order the game numbers them, by the name sound_dump gives its file.
CLIPS = ("press rattle stop1 stop2 stop3 hold1 hold2 hold3 release1 release2 release3 "
         "autoon autooff win2 win6 win10 win20 win30 win50 win100 win150 win500").split()
WINS = ("win2", "win6", "win10", "win20", "win30", "win50", "win100", "win150")
JACKPOT = "win500"
LOOPED = ("rattle",)
# What a phone's or a laptop's speaker plays.
SPEAKER_HZ = (400, 16000)
MINOR_THIRD = 3.0  # semitones

ENGINE_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine",
                             "Unit_Typer.h")


def step_ms():
    """How long the reels wait at each step of a spinning reel, from the engine itself: a
    symbol passes the pay line once a step, whichever reels spin."""
    with open(ENGINE_HEADER, encoding="utf-8") as f:
        found = re.search(r"kStepMs\s*=\s*(\d+)", f.read())
    if not found:
        raise SystemExit(f"{ENGINE_HEADER}: no kStepMs")
    return float(found.group(1))


def dump(program, rate, folder):
    """The clips as the game makes them at `rate`, by name."""
    subprocess.run([program, str(rate), folder], check=True)
    names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".f32"))
    if names != sorted(CLIPS):
        raise SystemExit(f"sound_dump wrote {names}, not the game's sounds {sorted(CLIPS)}")
    return {n: np.fromfile(os.path.join(folder, n + ".f32"), dtype="<f4").astype(np.float64)
            for n in CLIPS}


# --- Single figures ---------------------------------------------------------------------------

def band_pass(x, rate, low_hz, high_hz, order=4):
    """x as a speaker that plays only `low_hz` to `high_hz` plays it: Butterworth slopes of
    `order` (24 dB an octave at 4) on either side, with no delay.  Applied in the frequency
    domain over a copy padded with silence long enough for the filter to ring out."""
    x = np.asarray(x, dtype=np.float64)
    size = 1 << (len(x) + rate // 2).bit_length()
    f = np.maximum(np.fft.rfftfreq(size, 1.0 / rate), 1e-9)
    response = 1.0 / np.sqrt((1 + (low_hz / f) ** (2 * order)) * (1 + (f / high_hz) ** (2 * order)))
    return np.fft.irfft(np.fft.rfft(x, size) * response, size)[:len(x)]


def band_share(x, rate, low_hz, high_hz):
    """The share of x's energy from `low_hz` to `high_hz`, 0 to 1."""
    power = np.abs(np.fft.rfft(np.asarray(x, dtype=np.float64))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    total = float(np.sum(power))
    if total == 0:
        return 0.0
    return float(np.sum(power[(freqs >= low_hz) & (freqs < high_hz)]) / total)


def envelope(x, rate, window_s=0.001):
    """The sound's envelope: its RMS over `window_s` around each sample.  A millisecond
    averages out the beating of the partials of a knock, which would read as its rise."""
    width = max(1, int(rate * window_s))
    return np.sqrt(np.convolve(x * x, np.ones(width) / width, mode="same"))


def attack_ms(x, rate):
    """The first note's rise, 10 % to 90 % of the height it reaches in its first 10 ms."""
    env = envelope(x, rate)
    start = int(np.argmax(env > 0.01 * np.max(env)))
    first = env[start:start + int(0.010 * rate)]
    peak = np.max(first)
    return 1000.0 * (int(np.argmax(first >= 0.9 * peak)) - int(np.argmax(first >= 0.1 * peak))) / rate


def tail_db(x, rate):
    """Where the sound is at its end: its loudest sample in the last 10 ms against its peak, in
    dB.  A sound that rings out reads far under -50; one cut off or faded short reads higher."""
    last = np.max(np.abs(x[-int(0.010 * rate):]))
    return 20 * np.log10(max(last, 1e-12) / np.max(np.abs(x)))


def pitch_hz(x, rate):
    """The strongest partial's frequency, between its neighbouring bins."""
    size = 1 << int(np.ceil(np.log2(len(x) * 8)))
    power = np.abs(np.fft.rfft(x * np.hanning(len(x)), size))
    k = int(np.argmax(power[1:-1])) + 1
    a, b, c = np.log(power[k - 1:k + 2] + 1e-30)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / size


def tick_ms(x, rate):
    """The rattle's tick interval: the shortest period of its envelope, 2 to 40 ms, that
    repeats nearly as strongly as any (the longer ones are its multiples)."""
    env = envelope(np.tile(x, 2), rate, 0.0005)
    env -= np.mean(env)
    spectrum = np.fft.rfft(env, 2 * len(env))
    corr = np.fft.irfft(np.abs(spectrum) ** 2)[:len(env)]
    lo, hi = int(0.002 * rate), int(0.040 * rate)
    window = corr[lo:hi]
    peaks = [k for k in range(1, len(window) - 1)
             if window[k] >= window[k - 1] and window[k] >= window[k + 1]]
    best = max((window[k] for k in peaks), default=0.0)
    if best <= 0:  # nothing repeats from 2 to 40 ms: ticks further apart, or none
        return 1000.0 * (lo + int(np.argmax(window))) / rate
    first = next(k for k in peaks if window[k] >= 0.8 * best)
    return 1000.0 * (lo + first) / rate


def measure(name, x, rate):
    looped = name in LOOPED
    # A loop is heard looping: it is measured over several turns.
    heard = np.tile(x, int(np.ceil(3 * rate / len(x)))) if looped else x
    m_max = lu.momentary_max(heard, rate)
    small = lu.momentary_max(band_pass(heard, rate, *SPEAKER_HZ), rate)
    figures = {
        "length_s": len(x) / rate,
        "momentary_max": m_max,
        # A sound shorter than a 400 ms block is heard with silence after it.
        "integrated": lu.integrated(np.pad(heard, (0, max(0, int(0.4 * rate) - len(heard)))),
                                    rate),
        # A loop's peak where its end runs into its start counts too.
        "true_peak": lu.true_peak_db(np.tile(x, 2) if looped else x),
        "share_300_8k": 100 * band_share(x, rate, 300, 8000),
        "share_10k": 100 * band_share(x, rate, 10000, rate),
        "share_16k": 100 * band_share(x, rate, 16000, rate),
        "speaker_drop": small - m_max,
        "tail": None if looped else tail_db(x, rate),
        "attack_ms": None if looped else attack_ms(x, rate),
        "pitch_hz": pitch_hz(x, rate),
    }
    if looped:
        figures["tick_ms"] = tick_ms(x, rate)
    return figures


def measure_all(program):
    with tempfile.TemporaryDirectory(prefix="soundcheck-") as tmp:
        out = {}
        for rate in RATES:
            folder = os.path.join(tmp, str(rate))
            os.makedirs(folder)
            clips = dump(program, rate, folder)
            out[rate] = {n: measure(n, clips[n], rate) for n in CLIPS}
            out[rate]["_memory_bytes"] = sum(len(c) for c in clips.values()) * 2
        return out


# --- The figures the sounds are held to -------------------------------------------------------

def checks(figures, step):
    """Every check as (what, clip, rate, measured, bound, passed)."""
    rows = []

    def check(what, clip, rate, value, bound, passed):
        rows.append((what, clip, rate, value, bound, bool(passed)))

    for rate in RATES:
        f = figures[rate]
        for n in CLIPS:
            c = f[n]
            check("small-speaker drop (dB)", n, rate, c["speaker_drop"], ">= -6", c["speaker_drop"] >= -6)
            check("true peak alone (dBTP)", n, rate, c["true_peak"], "<= -1", c["true_peak"] <= -1)
            if c["tail"] is not None:
                check("tail at its end (dB under peak)", n, rate, c["tail"], "<= -50", c["tail"] <= -50)
            if c["attack_ms"] is not None:
                check("attack (ms)", n, rate, c["attack_ms"], "1 to 2", 1 <= c["attack_ms"] <= 2)
        r = f["rattle"]
        check("rattle 300 Hz-8 kHz (%)", "rattle", rate, r["share_300_8k"], ">= 80", r["share_300_8k"] >= 80)
        check("rattle above 16 kHz (%)", "rattle", rate, r["share_16k"], "<= 5", r["share_16k"] <= 5)
        check("rattle tick (ms)", "rattle", rate, r["tick_ms"], f"{step:g} +-0.5",
              abs(r["tick_ms"] - step) <= 0.5)
        for lower, upper in zip(WINS, WINS[1:]):
            rise = f[upper]["momentary_max"] - f[lower]["momentary_max"]
            check("louder than the step below (LU)", upper, rate, rise, ">= 1", rise >= 1)
        rise = f[JACKPOT]["momentary_max"] - f[WINS[-1]]["momentary_max"]
        check("jackpot over win150 (LU)", JACKPOT, rate, rise, ">= 3", rise >= 3)
        length = f[JACKPOT]["length_s"]
        check("jackpot length (s)", JACKPOT, rate, length, "4 to 6", 4 <= length <= 6)
        for kind in ("hold", "release"):
            for reel in (1, 2):
                a, b = f[f"{kind}{reel}"]["pitch_hz"], f[f"{kind}{reel + 1}"]["pitch_hz"]
                semitones = 12 * np.log2(b / a)
                check("a minor third up (semitones)", f"{kind}{reel + 1}", rate, semitones,
                      "3 +-0.2", abs(semitones - MINOR_THIRD) <= 0.2)
        for reel in (1, 2):
            a, b = f[f"stop{reel}"]["pitch_hz"], f[f"stop{reel + 1}"]["pitch_hz"]
            check("lower than the reel before (Hz)", f"stop{reel + 1}", None, b - a, "< 0", b < a)
    # The same sound at either rate.
    for n in CLIPS:
        a, b = figures[RATES[0]][n], figures[RATES[1]][n]
        d = b["momentary_max"] - a["momentary_max"]
        check("48 kHz against 44.1 kHz (LU)", n, None, d, "+-0.3", abs(d) <= 0.3)
        d = max(abs(b[k] - a[k]) for k in ("share_300_8k", "share_10k", "share_16k"))
        check("48 kHz against 44.1 kHz bands (points)", n, None, d, "<= 1", d <= 1)
    return rows


# --- Printing ---------------------------------------------------------------------------------

COLUMNS = (("length_s", "length s", "{:.3f}"), ("momentary_max", "M max LUFS", "{:.1f}"),
           ("integrated", "I LUFS", "{:.1f}"), ("true_peak", "TP dBTP", "{:.1f}"),
           ("share_300_8k", "300-8k %", "{:.1f}"), ("share_10k", ">10k %", "{:.1f}"),
           ("share_16k", ">16k %", "{:.1f}"), ("speaker_drop", "speaker dB", "{:.1f}"),
           ("tail", "tail dB", "{:.0f}"), ("attack_ms", "attack ms", "{:.2f}"),
           ("pitch_hz", "pitch Hz", "{:.0f}"))


def figures_table(figures):
    lines = []
    for rate in RATES:
        lines.append(f"\nEvery sound at {rate} Hz (clips {figures[rate]['_memory_bytes'] / 1024:.0f} kB "
                     "as the mixer keeps them, 16-bit)\n")
        lines.append("| sound | " + " | ".join(c[1] for c in COLUMNS) + " |")
        lines.append("|---" * (len(COLUMNS) + 1) + "|")
        for n in CLIPS:
            c = figures[rate][n]
            cells = ["-" if c[k] is None else fmt.format(c[k]) for k, _, fmt in COLUMNS]
            if "tick_ms" in c:
                cells[-1] += f" (tick {c['tick_ms']:.2f} ms)"
            lines.append(f"| {n} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def checks_table(rows):
    lines = ["\n| check | sound | rate | measured | bound | |", "|---|---|---|---|---|---|"]
    for what, clip, rate, value, bound, passed in rows:
        lines.append(f"| {what} | {clip} | {rate or 'both'} | {value:.2f} | {bound} | "
                     f"{'ok' if passed else 'MISS'} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", required=True, help="the game's valmoro_sound_dump")
    parser.add_argument("--json", help="write every figure here too")
    parser.add_argument("--figures-only", action="store_true",
                        help="print the figures and check nothing (today's sounds, for comparing)")
    args = parser.parse_args()
    figures = measure_all(args.dump)
    print(figures_table(figures))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({str(k): v for k, v in figures.items()}, f, indent=1)
    if args.figures_only:
        return 0
    rows = checks(figures, step_ms())
    print(checks_table(rows))
    missed = [r for r in rows if not r[5]]
    print(f"\n{len(rows) - len(missed)} of {len(rows)} checks met" +
          (f"; missed: {len(missed)}" if missed else ""))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
