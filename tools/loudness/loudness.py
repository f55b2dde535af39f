"""loudness.py — how loud a sound is, as a game's mix is measured: ITU-R BS.1770 / EBU R128.

K-weighted loudness (momentary maximum over 400 ms windows, and integrated with the two gates),
true peak (4x oversampled), and the filters that go with them (a band-pass as a small speaker
plays, the share of the energy in a band).  Plain numpy: every filter is applied in the
frequency domain over a padded copy, so that no recursion runs sample by sample in Python.
"""

import numpy as np

# The K-weighting's two stages, as BS.1770 gives them at 48 kHz, worked out for any rate from
# their analogue prototypes (the high shelf of the head, then the high-pass at 38 Hz).
_SHELF_F0 = 1681.974450955533
_SHELF_GAIN_DB = 3.999843853973347
_SHELF_Q = 0.7071752369554196
_HIGHPASS_F0 = 38.13547087602444
_HIGHPASS_Q = 0.5003270373238773

MOMENTARY_S = 0.4
ABSOLUTE_GATE_LUFS = -70.0
RELATIVE_GATE_LU = -10.0
SILENCE_LUFS = -200.0  # what a window of pure silence reads, instead of minus infinity


def _biquads(rate):
    """The K-weighting's two biquads at `rate` as (b, a) pairs."""
    k = np.tan(np.pi * _SHELF_F0 / rate)
    vh = 10 ** (_SHELF_GAIN_DB / 20)
    vb = vh**0.4996667741545416
    a0 = 1 + k / _SHELF_Q + k * k
    shelf = (
        [(vh + vb * k / _SHELF_Q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / _SHELF_Q + k * k) / a0],
        [1.0, 2 * (k * k - 1) / a0, (1 - k / _SHELF_Q + k * k) / a0],
    )
    k = np.tan(np.pi * _HIGHPASS_F0 / rate)
    a0 = 1 + k / _HIGHPASS_Q + k * k
    highpass = ([1.0, -2.0, 1.0], [1.0, 2 * (k * k - 1) / a0, (1 - k / _HIGHPASS_Q + k * k) / a0])
    return shelf, highpass


def _response(biquad, freqs, rate):
    b, a = biquad
    z = np.exp(-2j * np.pi * freqs / rate)
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)


def _filter(x, rate, response, pad_s=0.5):
    """x through a filter given by its frequency response, as a causal filter would give it:
    the copy is padded with silence long enough for the filter to ring out, so nothing wraps."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x) + int(pad_s * rate)
    size = 1 << max(1, int(np.ceil(np.log2(n))))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    return np.fft.irfft(np.fft.rfft(x, size) * response(freqs), size)[: len(x)]


def k_weighted(x, rate):
    """The signal as the K-weighting hears it."""
    shelf, highpass = _biquads(rate)
    return _filter(x, rate, lambda f: _response(shelf, f, rate) * _response(highpass, f, rate))


def band_pass(x, rate, low_hz, high_hz, order=4):
    """x as a speaker that plays only `low_hz` to `high_hz` plays it: Butterworth slopes of
    `order` (24 dB an octave at 4) on either side, with no delay."""

    def response(f):
        f = np.maximum(f, 1e-9)
        return 1.0 / np.sqrt((1 + (low_hz / f) ** (2 * order)) * (1 + (f / high_hz) ** (2 * order)))

    return _filter(x, rate, response)


def _lufs(mean_square):
    mean_square = np.asarray(mean_square, dtype=np.float64)
    with np.errstate(divide="ignore"):
        out = -0.691 + 10 * np.log10(mean_square)
    return np.where(mean_square > 0, out, SILENCE_LUFS)


def momentary(x, rate, step_s=0.005):
    """Momentary loudness (LUFS) of every 400 ms window, `step_s` apart, that holds any of the
    sound, with silence before and after it, as a sound alone is heard."""
    z = k_weighted(x, rate)
    width = int(round(MOMENTARY_S * rate))
    padded = np.concatenate([np.zeros(width), z * z, np.zeros(width)])
    total = np.concatenate([[0.0], np.cumsum(padded)])
    step = max(1, int(round(step_s * rate)))
    starts = np.arange(0, len(padded) - width + 1, step)
    return _lufs((total[starts + width] - total[starts]) / width)


def momentary_max(x, rate):
    return float(np.max(momentary(x, rate)))


def integrated(x, rate):
    """Integrated loudness (LUFS): 400 ms blocks overlapping by 75 %, gated at -70 LUFS and then
    10 LU under the blocks that pass.  A sound shorter than a block is one block, with silence
    after it."""
    z = k_weighted(x, rate)
    width = int(round(MOMENTARY_S * rate))
    hop = width // 4
    if len(z) < width:
        z = np.concatenate([z, np.zeros(width - len(z))])
    total = np.concatenate([[0.0], np.cumsum(z * z)])
    starts = np.arange(0, len(z) - width + 1, hop)
    blocks = (total[starts + width] - total[starts]) / width
    loud = blocks[_lufs(blocks) > ABSOLUTE_GATE_LUFS]
    if len(loud) == 0:
        return SILENCE_LUFS
    gate = _lufs(np.mean(loud)) + RELATIVE_GATE_LU
    kept = loud[_lufs(loud) > gate]
    return float(_lufs(np.mean(kept)))


def oversampled(x, factor=4, looped=False):
    """x at `factor` times its rate, band-limited.  A sound that is not looped is padded with
    silence so that its end does not ring into its start."""
    x = np.asarray(x, dtype=np.float64)
    pad = 0 if looped else 64
    y = np.concatenate([x, np.zeros(pad)])
    spectrum = np.fft.rfft(y)
    n = len(y) * factor
    return np.fft.irfft(spectrum, n)[: len(x) * factor] * factor


def true_peak(x, looped=False):
    """True peak in dBTP, 4x oversampled."""
    top = float(np.max(np.abs(oversampled(x, 4, looped)))) if len(x) else 0.0
    return 20 * np.log10(top) if top > 0 else SILENCE_LUFS


def band_share(x, rate, low_hz, high_hz):
    """The share of x's energy from `low_hz` to `high_hz`, 0 to 1."""
    power = np.abs(np.fft.rfft(np.asarray(x, dtype=np.float64))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    total = float(np.sum(power))
    if total == 0:
        return 0.0
    return float(np.sum(power[(freqs >= low_hz) & (freqs < high_hz)]) / total)
