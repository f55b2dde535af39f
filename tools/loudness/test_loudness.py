"""test_loudness.py — the loudness meter against signals whose loudness is known by definition."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loudness as lu  # noqa: E402

RATES = (44100, 48000)


def tone(rate, hz, seconds, dbfs=0.0, phase=0.0):
    t = np.arange(int(rate * seconds)) / rate
    return 10 ** (dbfs / 20) * np.sin(2 * np.pi * hz * t + phase)


class Meter(unittest.TestCase):

    def test_loudness_of_known_signals(self):
        # BS.1770's own calibration: a 997 Hz sine at full scale reads -3.01 LUFS.  The gates
        # leave out the silent blocks of a second of tone in ten (else it would read 10 LU
        # lower); of the ten blocks that hold tone, three only partly do: 8.5 blocks' worth.
        cases = [
            ("full-scale 997 Hz", lambda r: tone(r, 997, 3), -3.01, -3.01),
            ("997 Hz at -20 dBFS", lambda r: tone(r, 997, 3, -20), -23.01, -23.01),
            ("a second of tone in ten of silence",
             lambda r: np.concatenate([tone(r, 997, 1, -20), np.zeros(9 * r)]),
             -23.01 + 10 * np.log10(8.5 / 10), -23.01),
            ("a 100 ms blip, heard in its 400 ms window", lambda r: tone(r, 997, 0.1, -20),
             -23.01 - 6.02, -23.01 - 6.02),
        ]
        for rate in RATES:
            for name, make, integrated, momentary in cases:
                with self.subTest(name, rate=rate):
                    x = make(rate)
                    self.assertAlmostEqual(lu.integrated(x, rate), integrated, delta=0.05)
                    self.assertAlmostEqual(lu.momentary_max(x, rate), momentary, delta=0.05)

    def test_silence_reads_as_silence(self):
        self.assertEqual(lu.integrated(np.zeros(48000), 48000), lu.SILENCE_LUFS)
        self.assertEqual(lu.true_peak(np.zeros(100)), lu.SILENCE_LUFS)

    def test_true_peak_finds_the_peak_between_samples(self):
        # A quarter of the rate, sampled 45 degrees off its crests: every sample is 3 dB under
        # the wave's true top.
        for rate in RATES:
            with self.subTest(rate=rate):
                x = tone(rate, rate / 4, 1, -6, np.pi / 4)
                sample_peak = 20 * np.log10(np.max(np.abs(x)))
                self.assertAlmostEqual(sample_peak, -9.01, delta=0.05)
                self.assertAlmostEqual(lu.true_peak(x, looped=True), -6.0, delta=0.05)

    def test_band_pass_and_shares(self):
        for rate in RATES:
            with self.subTest(rate=rate):
                low, mid = tone(rate, 100, 1), tone(rate, 2000, 1)
                m = lu.momentary_max(mid, rate)
                self.assertAlmostEqual(lu.momentary_max(lu.band_pass(mid, rate, 400, 16000), rate),
                                       m, delta=0.1)
                # Two octaves under the corner at 24 dB an octave.
                drop = lu.momentary_max(lu.band_pass(low, rate, 400, 16000), rate) - \
                    lu.momentary_max(low, rate)
                self.assertLess(drop, -40)
                both = low + 0.5 * mid  # a fifth of the energy is the higher tone
                self.assertAlmostEqual(lu.band_share(both, rate, 300, 8000), 0.2, delta=0.005)
                self.assertAlmostEqual(lu.band_share(both, rate, 16000, rate), 0.0, delta=0.001)


if __name__ == "__main__":
    unittest.main()
