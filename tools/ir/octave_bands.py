"""Octave-band split used by the renderer: zero-phase weights on an FFT grid.

Each band's weight is a raised cosine over log2-frequency reaching from the centre of the band
below to the centre of the band above; the lowest band extends down to DC, the highest up to
Nyquist. The weights add up to exactly one at every frequency, so signals whose bands all carry
the same gain pass unchanged, and band gains are interpolated smoothly in between centres.
"""

import numpy as np


def band_weights(centres, nfft, sample_rate):
    f = np.fft.rfftfreq(nfft, 1.0 / sample_rate)
    x = np.full(f.shape, -1.0e9)  # DC: far below the lowest band
    x[1:] = np.log2(f[1:] / centres[0])
    weights = np.zeros((len(centres), f.size))
    last = len(centres) - 1
    for b in range(len(centres)):
        d = x - b
        w = np.where(np.abs(d) < 1.0, np.cos(0.5 * np.pi * d) ** 2, 0.0)
        if b == 0:
            w = np.where(d <= 0.0, 1.0, w)
        if b == last:
            w = np.where(d >= 0.0, 1.0, w)
        weights[b] = w
    return weights


class BandSplitter:
    """Splits signals of one length into bands and merges band signals back into one."""

    def __init__(self, centres, length, sample_rate, padding=16384):
        self.length = length
        self.nfft = 1 << int(np.ceil(np.log2(length + padding)))
        self.weights = band_weights(centres, self.nfft, sample_rate)

    def split(self, x):
        spectrum = np.fft.rfft(x, self.nfft)
        return np.fft.irfft(self.weights * spectrum[None, :], self.nfft)[:, :self.length]

    def merge(self, band_signals):
        """Sum over bands of each band signal filtered by its own band weight."""
        spectra = np.fft.rfft(band_signals, self.nfft, axis=1)
        return np.fft.irfft(np.sum(self.weights * spectra, axis=0), self.nfft)[:self.length]
