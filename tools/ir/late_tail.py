"""Stochastic late reverberation: band-wise decaying noise, two partly coherent channels.

The excitation is a sparse train of impulses of Gaussian amplitude whose density grows with the
square of the time since emission, as the reflection density of a room does (4 pi c^3 t^2 / V per
second), until it is a dense Gaussian noise. Its mean energy per sample is one. Each octave band of it is
shaped by its own exponential decay; the two channels share a part of their excitation per band,
set by the diffuse-field coherence of the receiver pair.
"""

import math

import numpy as np


def excitation(rng, length, start_time, sample_rate, c, volume):
    t = start_time + np.arange(length) / sample_rate
    density = 4.0 * math.pi * c ** 3 * t * t / volume / sample_rate  # expected impulses per sample
    p = np.clip(density, 1e-6, 1.0)
    hit = rng.random(length) < p
    amplitude = rng.standard_normal(length)
    return np.where(hit, amplitude / np.sqrt(p), 0.0)


def pair_coherence(centres, spacing, splay_degrees, pattern, c):
    """Diffuse-field coherence per band of two receivers `spacing` apart, splayed by the given angle.

    The product of the coherence of two coincident first-order receivers at that angle and the
    sin(kd)/kd coherence of two points `spacing` apart.
    """
    a = {"omni": 1.0, "cardioid": 0.5, "supercardioid": 0.37, "figure8": 0.0}[pattern]
    b = 1.0 - a
    cos_phi = math.cos(math.radians(splay_degrees * 2.0))
    coincident = (a * a + b * b * cos_phi / 3.0) / (a * a + b * b / 3.0)
    out = []
    for f in centres:
        kd = 2.0 * math.pi * f * spacing / c
        out.append(max(0.0, coincident * math.sin(kd) / kd))
    return np.array(out)


def shaped_tail(splitter, excitations_by_band, coherence, levels, rt60, start_index, sample_rate):
    """Two channels of late tail beginning at `start_index`.

    excitations_by_band: two arrays (bands x length), the band-split excitations of two
    independent noises. levels: (2 x bands) amplitude of each channel's band at the start.
    """
    e1, e2 = excitations_by_band
    length = e1.shape[1]
    n = np.arange(length) - start_index
    decay = np.exp(-3.0 * math.log(10.0) * np.maximum(n, 0)[None, :] / (rt60[:, None] * sample_rate))
    decay[:, n < 0] = 0.0
    rho = coherence[:, None]
    left = e1
    right = rho * e1 + np.sqrt(1.0 - rho * rho) * e2
    out = []
    for ch, bands in enumerate((left, right)):
        out.append(np.sum(bands * decay * levels[ch][:, None], axis=0))
    return np.stack(out)
