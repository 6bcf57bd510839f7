"""Measurements on a finished impulse response: decay times, channel correlation, echo density.

Decay time T30 of an octave band, per channel: the channel is filtered by a 6th-order
Butterworth octave band-pass (edges at fc/sqrt 2 and fc*sqrt 2, run forwards once); the energy
decay curve is the backward (Schroeder) integral of the squared band signal from the last sample,
normalised to 0 dB at the first; a least-squares line is fitted to the curve in dB over the
samples where it lies between -5 dB and -35 dB, and T30 = -60 dB / slope.
"""

import math

import numpy as np
from scipy import signal

OCTAVES = (125, 250, 500, 1000, 2000, 4000, 8000)


def octave_filter(x, centre, sample_rate, order=3, zero_phase=False):
    sos = signal.butter(order, [centre / math.sqrt(2.0), centre * math.sqrt(2.0)], btype="bandpass",
                        fs=sample_rate, output="sos")
    return signal.sosfiltfilt(sos, x) if zero_phase else signal.sosfilt(sos, x)


def energy_decay_db(x):
    e = np.cumsum((x * x)[::-1])[::-1]
    return 10.0 * np.log10(np.maximum(e / e[0], 1e-30))


def decay_time(edc_db, sample_rate, upper=-5.0, lower=-35.0):
    idx = np.nonzero((edc_db <= upper) & (edc_db >= lower))[0]
    if len(idx) < 2:
        return float("nan")
    t = idx / sample_rate
    slope = np.polyfit(t, edc_db[idx], 1)[0]
    return -60.0 / slope


def t30_per_band(channels, sample_rate, order=3, zero_phase=False):
    """T30 in seconds, array channels x bands."""
    out = np.zeros((len(channels), len(OCTAVES)))
    for c, x in enumerate(channels):
        for b, fc in enumerate(OCTAVES):
            out[c, b] = decay_time(energy_decay_db(octave_filter(x, fc, sample_rate, order, zero_phase)), sample_rate)
    return out


def edt_per_band(channels, sample_rate):
    out = np.zeros((len(channels), len(OCTAVES)))
    for c, x in enumerate(channels):
        for b, fc in enumerate(OCTAVES):
            out[c, b] = decay_time(energy_decay_db(octave_filter(x, fc, sample_rate)), sample_rate, 0.0, -10.0)
    return out


def room_t30(channels, sample_rate):
    """Mean over both channels of the mean of the 500 Hz and 1 kHz T30."""
    t = t30_per_band(channels, sample_rate)
    return float(np.mean(t[:, [OCTAVES.index(500), OCTAVES.index(1000)]])), t


def late_correlation(channels, sample_rate, start_seconds=0.05, max_lag_seconds=0.001):
    """Normalised cross-correlation of the two channels after `start_seconds`: (at zero lag, max |r| over lags)."""
    s = int(round(start_seconds * sample_rate))
    a, b = channels[0][s:], channels[1][s:]
    norm = math.sqrt(float(np.dot(a, a)) * float(np.dot(b, b)))
    zero = float(np.dot(a, b)) / norm
    lag = int(round(max_lag_seconds * sample_rate))
    best = 0.0
    for k in range(-lag, lag + 1):
        if k >= 0:
            r = float(np.dot(a[k:], b[:len(b) - k])) / norm
        else:
            r = float(np.dot(a[:k], b[-k:])) / norm
        best = max(best, abs(r))
    return zero, best


def echo_density(x, sample_rate, window_seconds=0.02):
    """Normalised echo density (Abel and Huang) at window centres every millisecond: 1 for Gaussian noise."""
    n = int(round(window_seconds * sample_rate))
    w = np.hanning(n)
    w /= w.sum()
    hop = sample_rate // 1000
    erfc_const = math.erfc(1.0 / math.sqrt(2.0))
    times, values = [], []
    for start in range(0, len(x) - n, hop):
        seg = x[start:start + n]
        sd = math.sqrt(float(np.sum(w * seg * seg)))
        if sd <= 0.0:
            continue
        values.append(float(np.sum(w * (np.abs(seg) > sd))) / erfc_const)
        times.append((start + n / 2) / sample_rate)
    return np.array(times), np.array(values)
