"""The loudness meter against figures known from the standards: tones whose loudness is known,
the gates, the loudness range, and peaks between samples."""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loudness  # noqa: E402


def tone(rate, seconds, peak_db, hz=997.0, phase=0.0):
    t = np.arange(int(round(rate * seconds))) / rate
    return 10 ** (peak_db / 20) * np.sin(2 * math.pi * hz * t + phase)


class KWeighting(unittest.TestCase):

    def test_at_48_khz_it_is_the_filter_the_standard_prints(self):
        (b1, a1), (b2, a2) = loudness.k_weighting(48000)
        expected = ((1.53512485958697, -2.69169618940638, 1.19839281085285),
                    (1.0, -1.69065929318241, 0.73248077421585),
                    (1.0, -2.0, 1.0), (1.0, -1.99004745483398, 0.99007225036621))
        for got, want in zip((b1, a1, b2, a2), expected):
            np.testing.assert_allclose(got, want, atol=1e-9)

    def test_its_gain_is_the_same_curve_at_every_rate(self):
        # The gain of a tone through the filter, against what it is at 48 kHz: the head's shelf
        # above 1.5 kHz, the cut at the bottom, nothing in between.
        for hz, gain_db in ((20, -13.28), (100, -1.13), (997, 0.69), (4000, 3.97), (8000, 4.04)):
            for rate in (32000, 44100, 48000, 96000):
                with self.subTest(hz=hz, rate=rate):
                    x = tone(rate, 2.0, 0.0, hz)
                    y = loudness.k_weighted(x, rate)[rate:, 0]  # past its settling
                    got = 10 * math.log10(np.mean(y ** 2) / np.mean(x[rate:] ** 2))
                    self.assertAlmostEqual(got, gain_db, delta=0.05)


class Loudness(unittest.TestCase):

    def test_a_997_hz_tone_at_minus_20_dbfs_is_minus_23_lufs_at_any_rate(self):
        for rate in (44100, 48000):
            with self.subTest(rate=rate):
                x = tone(rate, 10.0, -20.0)
                self.assertAlmostEqual(loudness.integrated(x, rate), -23.0, delta=0.1)
                self.assertAlmostEqual(loudness.momentary_max(x, rate), -23.0, delta=0.1)
                self.assertAlmostEqual(loudness.short_term(x, rate).max(), -23.0, delta=0.1)
                self.assertLess(loudness.loudness_range(x, rate), 0.1)

    def test_two_channels_add_up(self):
        # EBU Tech 3341's first case: the same tone in both front channels reads 3 LU more.
        x = tone(48000, 10.0, -23.0, 1000.0)
        self.assertAlmostEqual(loudness.integrated(np.stack((x, x), axis=1), 48000), -23.0,
                               delta=0.1)

    def test_the_gates_leave_out_silence_and_what_is_far_quieter(self):
        rate = 48000
        loud, quiet = tone(rate, 10.0, -20.0), tone(rate, 10.0, -40.0)
        silence = np.zeros(rate * 10)
        cases = (
            ("silence after the tone", np.concatenate((loud, silence)), -23.0),
            ("a tone 20 dB quieter after it", np.concatenate((loud, quiet)), -23.0),
            # 6 dB quieter is within the relative gate: the mean of the two powers.
            ("a tone 6 dB quieter after it", np.concatenate((loud, tone(rate, 10.0, -26.0))),
             -23.0 + 10 * math.log10((1 + 10 ** -0.6) / 2)),
            ("only silence", silence, -math.inf),
            ("shorter than a block", loud[:rate // 10], -math.inf),
        )
        for name, x, want in cases:
            with self.subTest(name):
                got = loudness.integrated(x, rate)
                if math.isinf(want):
                    self.assertEqual(got, want)
                else:
                    self.assertAlmostEqual(got, want, delta=0.1)

    def test_a_short_sound_is_measured_in_a_block_of_silence(self):
        rate = 48000
        x = tone(rate, 0.1, -20.0)  # a quarter of a block: 6 dB under the tone's own
        self.assertAlmostEqual(loudness.momentary_max(x, rate), -23.0 - 6.02, delta=0.15)

    def test_loudness_range_of_two_levels_is_their_difference(self):
        # EBU Tech 3342's first cases: 20 s at one level, then 20 s 10 or 5 LU under.
        rate = 48000
        for drop in (10.0, 5.0):
            with self.subTest(drop=drop):
                x = np.concatenate((tone(rate, 20.0, -20.0, 1000.0),
                                    tone(rate, 20.0, -20.0 - drop, 1000.0)))
                self.assertAlmostEqual(loudness.loudness_range(x, rate), drop, delta=1.0)


class TruePeak(unittest.TestCase):

    def test_a_peak_between_samples_is_found(self):
        rate = 48000
        cases = (
            # A quarter of the rate at 45 degrees: every sample at 0.707 of the wave's peak.
            ("between every two samples", tone(rate, 0.1, -1.0, rate / 4, math.pi / 4), -1.0,
             -1.0 - 3.01),
            ("on the samples", tone(rate, 0.1, -6.0, rate / 4, math.pi / 2), -6.0, -6.0),
            ("a low tone", tone(rate, 0.1, -3.0, 997.0), -3.0, -3.0),
        )
        for name, x, true_db, sample_db in cases:
            with self.subTest(name):
                self.assertAlmostEqual(loudness.sample_peak_db(x), sample_db, delta=0.05)
                self.assertAlmostEqual(loudness.true_peak_db(x), true_db, delta=0.1)

    def test_silence_and_nothing_have_no_peak(self):
        self.assertEqual(loudness.true_peak_db(np.zeros(100)), -math.inf)
        self.assertEqual(loudness.true_peak_db(np.zeros(0)), -math.inf)

    def test_a_lone_full_scale_sample_rings_past_it(self):
        x = np.zeros(64)
        x[32] = 1.0
        self.assertGreaterEqual(loudness.true_peak_db(x), 0.0)
        x[33] = -1.0  # two opposite samples: the wave between them is steeper than either
        self.assertGreater(loudness.true_peak_db(x), 0.5)


if __name__ == "__main__":
    unittest.main()
