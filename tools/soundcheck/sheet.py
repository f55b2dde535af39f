"""sheet.py — the sound sheet: a picture of every sound the game makes, and its figures.

    sheet.py --dump build/valmoro_sound_dump [--out docs]

Writes docs/sounds.png (each sound's spectrogram, on a scale of octaves from 50 Hz to 20 kHz
with the small speaker's 400 Hz and 16 kHz marked, and its envelope in dB under its peak) and
docs/SOUNDS.md (the pictures with every figure soundcheck measures), all from the clips as the
game makes them at 48 kHz.
"""

import argparse
import os
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundcheck as sc  # noqa: E402

RATE = 48000
LOW_HZ, HIGH_HZ = 50.0, 20000.0
FLOOR_DB = -70.0  # the spectrogram's darkest
ENVELOPE_DB = -60.0  # the envelope's lowest line

WIDTH = 1100
LABEL_W = 250
PLOT_W = WIDTH - LABEL_W - 20
SPECTRUM_H = 96
ENVELOPE_H = 36
ROW_H = SPECTRUM_H + ENVELOPE_H + 26
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# What each sound is, for the sheet.
WHAT = {
    "press": "the roll button goes down",
    "rattle": "the reels spinning (a loop)",
    "stop1": "reel 1 comes to rest",
    "stop2": "reel 2 comes to rest",
    "stop3": "reel 3 comes to rest",
    "hold1": "reel 1 held",
    "hold2": "reel 2 held",
    "hold3": "reel 3 held",
    "release1": "reel 1 let go",
    "release2": "reel 2 let go",
    "release3": "reel 3 let go",
    "autoon": "autoplay starts",
    "autooff": "autoplay stops",
    "win500": "the jackpot, 500",
}


def what(name):
    return WHAT.get(name, f"a win of {name[3:]}, its step of the pay table")


def heat(v):
    """0..1 to a colour: black, deep blue, red, yellow, white."""
    stops = np.array([[0, 0, 0], [20, 20, 110], [180, 30, 60], [250, 200, 40], [255, 255, 255]],
                     dtype=np.float64)
    x = np.clip(v, 0, 1) * (len(stops) - 1)
    k = np.minimum(x.astype(int), len(stops) - 2)
    f = (x - k)[..., None]
    return (stops[k] * (1 - f) + stops[k + 1] * f).astype(np.uint8)


def spectrogram(x, seconds):
    """The sound's spectrogram as PLOT_W x SPECTRUM_H colours, time across `seconds`."""
    size, hop = 1024, 48
    padded = np.concatenate([np.zeros(size // 2), x, np.zeros(size)])
    frames = 1 + (len(padded) - size) // hop
    window = np.hanning(size)
    power = np.empty((frames, size // 2 + 1))
    for i in range(frames):
        power[i] = np.abs(np.fft.rfft(padded[i * hop:i * hop + size] * window)) ** 2
    db = 10 * np.log10(power + 1e-20)
    db -= db.max()
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    rows = LOW_HZ * (HIGH_HZ / LOW_HZ) ** (np.arange(SPECTRUM_H)[::-1] / (SPECTRUM_H - 1))
    times = np.arange(PLOT_W) / PLOT_W * seconds
    cols = np.minimum((times * RATE / hop).astype(int), frames - 1)
    out = np.empty((SPECTRUM_H, PLOT_W))
    for r, f in enumerate(rows):
        b = np.interp(f, freqs, np.arange(len(freqs)))
        lo = int(b)
        w = b - lo
        line = db[:, lo] * (1 - w) + db[:, min(lo + 1, len(freqs) - 1)] * w
        out[r] = line[cols]
    past = times > len(x) / RATE
    out[:, past] = FLOOR_DB
    return heat((out - FLOOR_DB) / -FLOOR_DB)


def envelope_points(x, seconds):
    env = sc.envelope(x, RATE, 0.002)
    db = 20 * np.log10(np.maximum(env, 1e-12) / np.max(env))
    times = np.arange(PLOT_W) / PLOT_W * seconds
    idx = np.minimum((times * RATE).astype(int), len(x) - 1)
    line = np.where(times <= len(x) / RATE, db[idx], ENVELOPE_DB)
    return np.clip(line, ENVELOPE_DB, 0)


def y_of_hz(hz):
    return (SPECTRUM_H - 1) * (1 - np.log(hz / LOW_HZ) / np.log(HIGH_HZ / LOW_HZ))


def draw(clips, figures, path):
    font = ImageFont.truetype(FONT, 12)
    small = ImageFont.truetype(FONT, 10)
    bold = ImageFont.truetype(BOLD, 14)
    image = Image.new("RGB", (WIDTH, 40 + ROW_H * len(sc.CLIPS)), (250, 250, 248))
    pen = ImageDraw.Draw(image)
    pen.text((10, 10), "Valmoro's sounds at 48 kHz: spectrogram (50 Hz to 20 kHz in octaves; "
             "400 Hz and 16 kHz dashed) and envelope (0 to -60 dB under the peak)",
             font=font, fill=(0, 0, 0))
    for row, name in enumerate(sc.CLIPS):
        x, f = clips[name], figures[name]
        top = 40 + row * ROW_H
        seconds = max(0.25, np.ceil(len(x) / RATE * 4) / 4)
        pen.text((10, top + 2), name, font=bold, fill=(0, 0, 0))
        pen.text((10, top + 20), what(name), font=font, fill=(60, 60, 60))
        lines = [f"{f['length_s']:.3f} s   M max {f['momentary_max']:.1f} LUFS",
                 f"true peak {f['true_peak']:.1f} dBTP   I {f['integrated']:.1f} LUFS",
                 f"300 Hz-8 kHz {f['share_300_8k']:.1f} %   >16 kHz {f['share_16k']:.1f} %",
                 f"small speaker {f['speaker_drop']:+.1f} dB"]
        if f["tail"] is not None:
            lines.append(f"tail {f['tail']:.0f} dB   attack {f['attack_ms']:.2f} ms")
        if "tick_ms" in f:
            lines.append(f"a tick every {f['tick_ms']:.1f} ms")
        for k, text in enumerate(lines):
            pen.text((10, top + 38 + 14 * k), text, font=small, fill=(40, 40, 40))
        left = LABEL_W
        image.paste(Image.fromarray(spectrogram(x, seconds)), (left, top))
        for hz in (400, 16000):
            y = top + int(round(y_of_hz(hz)))
            for x0 in range(left, left + PLOT_W, 8):
                pen.line([(x0, y), (x0 + 3, y)], fill=(200, 200, 200))
        for hz, label in ((100, "100"), (1000, "1k"), (10000, "10k")):
            pen.text((left - 24, top + int(y_of_hz(hz)) - 6), label, font=small, fill=(90, 90, 90))
        e_top = top + SPECTRUM_H + 2
        pen.rectangle([left, e_top, left + PLOT_W - 1, e_top + ENVELOPE_H], fill=(236, 236, 232))
        points = envelope_points(x, seconds)
        ys = e_top + (points / ENVELOPE_DB) * ENVELOPE_H
        pen.line([(left + i, float(ys[i])) for i in range(PLOT_W)], fill=(20, 90, 160), width=1)
        y50 = e_top + 50 / 60 * ENVELOPE_H
        for x0 in range(left, left + PLOT_W, 8):
            pen.line([(x0, y50), (x0 + 3, y50)], fill=(170, 120, 120))
        ticks = 0.05 if seconds <= 0.5 else 0.25 if seconds <= 2 else 0.5
        t = 0.0
        while t <= seconds + 1e-9:
            px = left + int(t / seconds * (PLOT_W - 1))
            pen.line([(px, e_top + ENVELOPE_H), (px, e_top + ENVELOPE_H + 3)], fill=(90, 90, 90))
            t += ticks
        pen.text((left + PLOT_W - 210, e_top + ENVELOPE_H + 4),
                 f"{seconds:g} s across, a mark every {ticks * 1000:g} ms", font=small,
                 fill=(90, 90, 90))
    image.convert("P", palette=Image.ADAPTIVE, colors=128).save(path, optimize=True)


def sheet(figures, rows):
    f48, f44 = figures[48000], figures[44100]
    out = ["# Valmoro's sounds", "",
           "Every sound the machine makes, as the game makes it at start from arithmetic "
           "(`sounds/synthesis.cpp`): nothing is recorded or downloaded. The picture and the "
           "figures are made by `tools/soundcheck/sheet.py` from what `valmoro_sound_dump` "
           "writes, measured by `tools/soundcheck/soundcheck.py` (loudness by ITU-R BS.1770, "
           "K-weighted: the momentary maximum over 400 ms and the gated integrated loudness; "
           "true peak 4x oversampled; the small speaker is a band-pass from 400 Hz to 16 kHz "
           "at 24 dB an octave, its figure the change of the momentary maximum; the tail is the "
           "sound's last 10 ms under its peak; the attack the first note's rise from 10 % to "
           "90 %). `make check` holds every clip to these figures.", "",
           "![Every sound: spectrogram and envelope](sounds.png)", "",
           "| sound | what | length s | M max LUFS | I LUFS | true peak dBTP | 300 Hz-8 kHz % | "
           "> 10 kHz % | > 16 kHz % | small speaker dB | tail dB | attack ms |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name in sc.CLIPS:
        f = f48[name]
        tail = "loop" if f["tail"] is None else f"{f['tail']:.0f}"
        attack = "-" if f["attack_ms"] is None else f"{f['attack_ms']:.2f}"
        out.append(f"| {name} | {what(name)} | {f['length_s']:.3f} | {f['momentary_max']:.1f} | "
                   f"{f['integrated']:.1f} | {f['true_peak']:.1f} | {f['share_300_8k']:.1f} | "
                   f"{f['share_10k']:.1f} | {f['share_16k']:.1f} | {f['speaker_drop']:+.1f} | "
                   f"{tail} | {attack} |")
    worst = max(abs(f48[n]["momentary_max"] - f44[n]["momentary_max"]) for n in sc.CLIPS)
    bands = max(abs(f48[n][k] - f44[n][k]) for n in sc.CLIPS
                for k in ("share_300_8k", "share_10k", "share_16k"))
    out += ["", f"At 44.1 kHz every sound is as loud within {worst:.3f} LU and its bands within "
            f"{bands:.1e} points (the sounds are worked out at each sample's time, so they are "
            f"one sound at either rate). The rattle ticks every "
            f"{f48['rattle']['tick_ms']:.1f} ms, one step of a spinning reel. The clips take "
            f"{f48['_memory_bytes'] / 1024:.0f} kB at 48 kHz as the mixer keeps them (16-bit).",
            "", f"Checks met: {sum(r[5] for r in rows)} of {len(rows)}.", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", required=True, help="the game's valmoro_sound_dump")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "..", "docs"))
    args = parser.parse_args()
    figures = sc.measure_all(args.dump)
    rows = sc.checks(figures, sc.step_ms())
    with tempfile.TemporaryDirectory(prefix="sheet-") as tmp:
        clips = sc.dump(args.dump, RATE, tmp)
    draw(clips, figures[RATE], os.path.join(args.out, "sounds.png"))
    with open(os.path.join(args.out, "SOUNDS.md"), "w", encoding="utf-8") as f:
        f.write(sheet(figures, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
