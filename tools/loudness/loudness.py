"""Loudness and true peak of sampled sound, as a game's mix is measured: ITU-R BS.1770
(K-weighted, gated) as EBU R128 reads it, its loudness range (EBU Tech 3342), and the true peak
from four-times oversampling.  numpy alone; any rate.

As a module: integrated(), momentary(), short_term(), loudness_range(), true_peak_db().  From the
shell, the figures of files of 32-bit float mono samples (what valmoro_sound_dump writes):

    loudness.py RATE FILE.f32...
"""

import functools
import math
import sys

import numpy as np

# The K-weighting's two stages as BS.1770 defines them, by their analogue shape, so that the
# filter is the same curve at every rate: a high shelf of about +4 dB above 1.5 kHz (the head's
# effect) and a high pass below about 38 Hz.
_SHELF_HZ, _SHELF_DB, _SHELF_Q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
_HIGHPASS_HZ, _HIGHPASS_Q = 38.13547087602444, 0.5003270373238773

ABSOLUTE_GATE = -70.0   # LUFS
RELATIVE_GATE = -10.0   # LU under the absolute-gated loudness, for the integrated loudness
RANGE_GATE = -20.0      # LU under it, for the loudness range


def k_weighting(rate):
    """The two biquads (b, a) of the K-weighting at `rate`."""
    k = math.tan(math.pi * _SHELF_HZ / rate)
    vh = 10 ** (_SHELF_DB / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / _SHELF_Q + k * k
    shelf = ((vh + vb * k / _SHELF_Q + k * k) / a0, 2 * (k * k - vh) / a0,
             (vh - vb * k / _SHELF_Q + k * k) / a0), \
        (1.0, 2 * (k * k - 1) / a0, (1 - k / _SHELF_Q + k * k) / a0)
    k = math.tan(math.pi * _HIGHPASS_HZ / rate)
    a0 = 1 + k / _HIGHPASS_Q + k * k
    highpass = (1.0, -2.0, 1.0), (1.0, 2 * (k * k - 1) / a0, (1 - k / _HIGHPASS_Q + k * k) / a0)
    return shelf, highpass


@functools.lru_cache(maxsize=8)
def _k_response(rate):
    """The K-weighting's impulse response at `rate`, for as long as it is heard: its slowest
    part, the high pass, has died to 1e-12 well within two seconds."""
    n = 2 * rate
    x = np.zeros(n)
    x[0] = 1.0
    for b, a in k_weighting(rate):
        y = np.empty(n)
        x1 = x2 = y1 = y2 = 0.0
        b0, b1, b2 = b
        _, a1, a2 = a
        for i in range(n):
            v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1 = x1, x[i]
            y2, y1 = y1, v
            y[i] = v
        x = y
    return x


def _channels(samples):
    """The samples as (frames, channels) in float64."""
    s = np.asarray(samples, dtype=np.float64)
    return s[:, None] if s.ndim == 1 else s


def _convolve(x, h):
    size = 1 << (len(x) + len(h) - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]


def k_weighted(samples, rate):
    """The samples through the K-weighting, channel by channel: (frames, channels)."""
    s = _channels(samples)
    h = _k_response(rate)
    return np.stack([_convolve(s[:, c], h) for c in range(s.shape[1])], axis=1)


def _block_powers(weighted, rate, seconds, step):
    """Each block's mean square summed over the channels (each of weight 1: front channels),
    blocks of `seconds` every `step` seconds; none where the sound is shorter than one."""
    length, hop = int(round(seconds * rate)), int(round(step * rate))
    if len(weighted) < length:
        return np.zeros(0)
    sums = np.concatenate((np.zeros((1, weighted.shape[1])), np.cumsum(weighted ** 2, axis=0)))
    starts = np.arange(0, len(weighted) - length + 1, hop)
    return ((sums[starts + length] - sums[starts]) / length).sum(axis=1)


def _lufs(power):
    with np.errstate(divide="ignore"):
        return -0.691 + 10 * np.log10(power)


def momentary(samples, rate, step=0.1):
    """The momentary loudness (400 ms) every `step` seconds, in LUFS."""
    return _lufs(_block_powers(k_weighted(samples, rate), rate, 0.4, step))


def short_term(samples, rate, step=0.1):
    """The short-term loudness (3 s) every `step` seconds, in LUFS."""
    return _lufs(_block_powers(k_weighted(samples, rate), rate, 3.0, step))


def momentary_max(samples, rate):
    """The loudest 400 ms, in LUFS; a sound shorter than that is measured padded with silence."""
    s = _channels(samples)
    if len(s) < int(0.4 * rate):
        s = np.concatenate((s, np.zeros((int(0.4 * rate) - len(s), s.shape[1]))))
    blocks = momentary(s, rate, step=0.01)
    return float(blocks.max()) if len(blocks) else -math.inf


def integrated(samples, rate):
    """The integrated loudness in LUFS: 400 ms blocks overlapping by 75 %, gated at -70 LUFS
    and then at 10 LU under what that leaves; -inf where nothing is left."""
    power = _block_powers(k_weighted(samples, rate), rate, 0.4, 0.1)
    loud = power[_lufs(power) > ABSOLUTE_GATE]
    if not len(loud):
        return -math.inf
    gate = _lufs(loud.mean()) + RELATIVE_GATE
    kept = loud[_lufs(loud) > gate]
    return float(_lufs(kept.mean()))


def loudness_range(samples, rate):
    """The loudness range in LU (EBU Tech 3342): the spread from the 10th to the 95th
    percentile of the short-term loudness, gated at -70 LUFS and 20 LU under what that leaves."""
    power = _block_powers(k_weighted(samples, rate), rate, 3.0, 0.1)
    loud = power[_lufs(power) > ABSOLUTE_GATE]
    if not len(loud):
        return 0.0
    gate = _lufs(loud.mean()) + RANGE_GATE
    kept = np.sort(_lufs(loud[_lufs(loud) > gate]))
    return float(np.percentile(kept, 95) - np.percentile(kept, 10))


@functools.lru_cache(maxsize=1)
def _interpolator(factor=4, taps_per_phase=32):
    """A Kaiser-windowed sinc that fills in `factor` - 1 samples between each two, by phase."""
    # Centred on a sample, so that one phase is the samples themselves; flat to 0.01 dB up to
    # 0.4 of the rate.
    n = factor * taps_per_phase + 1
    t = (np.arange(n) - n // 2) / factor
    h = np.sinc(t) * np.kaiser(n, 8.0)
    return [h[p::factor] for p in range(factor)]


def true_peak(samples):
    """The true peak, linear: the largest magnitude of the samples four times oversampled,
    channel by channel."""
    s = _channels(samples)
    if not len(s):
        return 0.0
    top = float(np.abs(s).max())
    for c in range(s.shape[1]):
        for phase in _interpolator():
            top = max(top, float(np.abs(np.convolve(s[:, c], phase)).max()))
    return top


def true_peak_db(samples):
    """The true peak in dBTP."""
    peak = true_peak(samples)
    return 20 * math.log10(peak) if peak > 0 else -math.inf


def sample_peak_db(samples):
    s = np.abs(np.asarray(samples, dtype=np.float64))
    peak = float(s.max()) if s.size else 0.0
    return 20 * math.log10(peak) if peak > 0 else -math.inf


def figures(samples, rate):
    """Every figure at once, as a dict."""
    return {"integrated": integrated(samples, rate),
            "momentary_max": momentary_max(samples, rate),
            "range": loudness_range(samples, rate),
            "true_peak": true_peak_db(samples),
            "sample_peak": sample_peak_db(samples)}


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    rate = int(argv[1])
    for path in argv[2:]:
        f = figures(np.fromfile(path, dtype="<f4"), rate)
        print(f"{path}: integrated {f['integrated']:.1f} LUFS, momentary max "
              f"{f['momentary_max']:.1f} LUFS, range {f['range']:.1f} LU, true peak "
              f"{f['true_peak']:.1f} dBTP, sample peak {f['sample_peak']:.1f} dBFS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
