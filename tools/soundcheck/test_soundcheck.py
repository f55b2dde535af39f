"""test_soundcheck.py — soundcheck's own measures on small sounds whose figures are known, and its
checks failing where a sound misses them."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundcheck as sc  # noqa: E402

RATES = (44100, 48000)


def tone(rate, hz, seconds, level=1.0):
    return level * np.sin(2 * np.pi * hz * np.arange(int(rate * seconds)) / rate)


def struck(rate, hz, seconds, attack_s, decay_s):
    """A tone rising in a raised cosine of `attack_s` and dying away with `decay_s`."""
    t = np.arange(int(rate * seconds)) / rate
    rise = np.where(t < attack_s, 0.5 - 0.5 * np.cos(np.pi * t / max(attack_s, 1e-9)), 1.0)
    return rise * np.exp(-t / decay_s) * np.sin(2 * np.pi * hz * t)


class Measures(unittest.TestCase):

    def test_band_pass_and_shares(self):
        for rate in RATES:
            with self.subTest(rate=rate):
                low, mid = tone(rate, 100, 1), tone(rate, 2000, 1)
                m = sc.lu.momentary_max(mid, rate)
                self.assertAlmostEqual(
                    sc.lu.momentary_max(sc.band_pass(mid, rate, 400, 16000), rate), m, delta=0.1)
                # Two octaves under the corner at 24 dB an octave.
                drop = sc.lu.momentary_max(sc.band_pass(low, rate, 400, 16000), rate) - \
                    sc.lu.momentary_max(low, rate)
                self.assertLess(drop, -40)
                both = low + 0.5 * mid  # a fifth of the energy is the higher tone
                self.assertAlmostEqual(sc.band_share(both, rate, 300, 8000), 0.2, delta=0.005)
                self.assertAlmostEqual(sc.band_share(both, rate, 16000, rate), 0.0, delta=0.001)

    def test_tail_attack_pitch_and_tick_of_known_sounds(self):
        for rate in RATES:
            # 54 dB down 10 ms before its end; cut off 19 dB under its peak.
            ring = struck(rate, 1000, 0.26, 0.002, 0.04)
            cut = struck(rate, 1000, 0.1, 0.002, 0.04)
            click = struck(rate, 3000, 0.002, 0.0002, 0.0005)
            clicks, slow = np.zeros(rate), np.zeros(rate)  # a click every 5 ms; every 60
            clicks[::int(0.005 * rate)] = 1.0
            slow[::int(0.060 * rate)] = 1.0
            clicks = np.convolve(clicks, click)[:rate]
            slow = np.convolve(slow, click)[:rate]
            cases = [
                ("a tone that rings out", ring, sc.tail_db, -54.1, 0.5),
                ("a tone cut short", cut, sc.tail_db, -19.1, 0.5),
                # A raised cosine's 10 % to 90 % is 0.59 of it, and the 1 ms envelope adds some.
                ("a 2 ms rise", ring, lambda x: sc.attack_ms(x, rate), 1.5, 0.35),
                ("no rise at all", struck(rate, 1000, 0.26, 0, 0.04),
                 lambda x: sc.attack_ms(x, rate), 0.3, 0.15),
                ("the pitch", ring, lambda x: sc.pitch_hz(x, rate), 1000, 2),
                ("ticks 5 ms apart", clicks, lambda x: sc.tick_ms(x, rate), 5.0, 0.1),
                # Further apart than it looks: it reads the longest, and the check then fails.
                ("ticks 60 ms apart", slow, lambda x: sc.tick_ms(x, rate), 40.0, 0.1),
            ]
            # (what, sound, measure, expected, within)
            for what, sound, measure, expected, within in cases:
                with self.subTest(what, rate=rate):
                    if measure is sc.tail_db:
                        got = measure(sound, rate)
                    else:
                        got = measure(sound)
                    self.assertAlmostEqual(got, expected, delta=within)


class Checks(unittest.TestCase):

    def figures(self):
        """Figures that meet every check, as today's sounds give them."""
        clip = {"length_s": 0.3, "momentary_max": -24.0, "integrated": -24.0, "true_peak": -6.0,
                "share_300_8k": 99.0, "share_10k": 0.0, "share_16k": 0.0, "speaker_drop": -1.0,
                "tail": -52.0, "attack_ms": 1.5, "pitch_hz": 1000.0}
        out = {}
        for rate in sc.RATES:
            f = {n: dict(clip) for n in sc.CLIPS}
            f["rattle"].update(tail=None, attack_ms=None, tick_ms=5.0)
            for k, n in enumerate(sc.WINS):
                f[n]["momentary_max"] = -24.0 + 1.25 * k
            f[sc.JACKPOT].update(momentary_max=-24.0 + 1.25 * 7 + 3.4, length_s=4.2)
            for kind in ("hold", "release"):
                for reel in (1, 2, 3):
                    f[f"{kind}{reel}"]["pitch_hz"] = 880 * 2 ** ((reel - 1) * 3 / 12)
            for reel, hz in ((1, 440), (2, 370), (3, 311)):
                f[f"stop{reel}"]["pitch_hz"] = hz
            out[rate] = f
        return out

    def test_each_miss_fails_its_own_check(self):
        rows = sc.checks(self.figures(), 5.0)
        self.assertTrue(all(r[5] for r in rows), [r for r in rows if not r[5]])
        # (what is spoilt at both rates, or at 48 kHz alone, and the one check that then fails)
        both = sc.RATES
        cases = [
            (both, lambda f: f["stop3"].update(speaker_drop=-7.0), "small-speaker drop (dB)"),
            (both, lambda f: f["win20"].update(tail=-30.0), "tail at its end (dB under peak)"),
            (both, lambda f: f["press"].update(attack_ms=0.2), "attack (ms)"),
            (both, lambda f: f["win500"].update(true_peak=-0.5), "true peak alone (dBTP)"),
            (both, lambda f: f["rattle"].update(share_16k=43.0), "rattle above 16 kHz (%)"),
            (both, lambda f: f["rattle"].update(share_300_8k=19.0), "rattle 300 Hz-8 kHz (%)"),
            (both, lambda f: f["rattle"].update(tick_ms=40.0), "rattle tick (ms)"),
            (both, lambda f: f["win50"].update(momentary_max=f["win30"]["momentary_max"] + 0.5),
             "louder than the step below (LU)"),
            (both, lambda f: f["win500"].update(momentary_max=-15.0), "jackpot over win150 (LU)"),
            (both, lambda f: f["win500"].update(length_s=2.0), "jackpot length (s)"),
            (both, lambda f: f["hold2"].update(pitch_hz=940.0), "a minor third up (semitones)"),
            (both, lambda f: f["stop2"].update(pitch_hz=450.0), "lower than the reel before (Hz)"),
            ((48000,), lambda f: f["press"].update(momentary_max=-23.0),
             "48 kHz against 44.1 kHz (LU)"),
            ((48000,), lambda f: f["press"].update(share_10k=3.0),
             "48 kHz against 44.1 kHz bands (points)"),
        ]
        for rates, spoil, check in cases:
            with self.subTest(check):
                figures = self.figures()
                for rate in rates:
                    spoil(figures[rate])
                missed = {r[0] for r in sc.checks(figures, 5.0) if not r[5]}
                self.assertEqual(missed, {check})

if __name__ == "__main__":
    unittest.main()
