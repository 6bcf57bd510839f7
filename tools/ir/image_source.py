"""Image-source model of a shoebox room (Allen and Berkley), per octave band and per receiver."""

import numpy as np

from room_model import FACE_AXIS, FACES

SINC_HALF_LENGTH = 16   # taps on each side of a fractional-delay kernel
SINC_CUTOFF = 0.94      # kernel cut-off as a fraction of Nyquist


def directivity(pattern, aim, directions):
    """Linear pressure gain of a receiver for unit arrival directions (rows of `directions`)."""
    cos_theta = directions @ aim
    if pattern == "omni":
        return np.ones(len(directions))
    if pattern == "cardioid":
        return 0.5 + 0.5 * cos_theta
    if pattern == "supercardioid":
        return 0.37 + 0.63 * cos_theta
    if pattern == "figure8":
        return cos_theta
    raise ValueError(f"unknown receiver pattern '{pattern}'")


class ImageSet:
    """All images of the source reaching one receiver within a given time."""

    def __init__(self, room, receiver, face_alpha, max_time):
        size = room.size
        src = room.source
        pos = receiver["position"]
        max_dist = room.c * max_time

        per_axis = []
        for a in range(3):
            n_max = int(np.ceil(max_dist / (2.0 * size[a]))) + 1
            n = np.arange(-n_max, n_max + 1)
            n = np.concatenate([n, n])
            q = np.concatenate([np.zeros(len(n) // 2, int), np.ones(len(n) // 2, int)])
            coord = (1 - 2 * q) * src[a] + 2.0 * n * size[a]
            # Reflections off the plane at 0 and off the plane at the room's extent.
            per_axis.append((coord, np.abs(n - q), np.abs(n)))

        ix, iy, iz = np.meshgrid(np.arange(len(per_axis[0][0])), np.arange(len(per_axis[1][0])),
                                 np.arange(len(per_axis[2][0])), indexing="ij")
        ix, iy, iz = ix.ravel(), iy.ravel(), iz.ravel()
        img = np.stack([per_axis[0][0][ix], per_axis[1][0][iy], per_axis[2][0][iz]], axis=1)
        delta = img - pos[None, :]
        dist = np.linalg.norm(delta, axis=1)
        keep = dist <= max_dist
        ix, iy, iz, img, delta, dist = ix[keep], iy[keep], iz[keep], img[keep], delta[keep], dist[keep]

        counts = np.zeros((len(dist), len(FACES)), dtype=int)
        for f, face in enumerate(FACES):
            axis, side = FACE_AXIS[face]
            idx = (ix, iy, iz)[axis]
            counts[:, f] = per_axis[axis][1 + side][idx]

        log_r = np.stack([0.5 * np.log1p(-face_alpha[face]) for face in FACES])  # faces x bands
        log_gain = counts @ log_r                                               # images x bands
        log_gain -= 0.5 * room.air_m[None, :] * dist[:, None]
        directions = delta / dist[:, None]
        gain = np.exp(log_gain) / dist[:, None]
        gain *= directivity(receiver["pattern"], receiver["aim"], directions)[:, None]

        order = np.argsort(dist, kind="stable")
        self.time = dist[order] / room.c
        self.gain = gain[order]            # images x bands, linear pressure
        self.counts = counts[order]        # images x faces
        self.order = self.counts.sum(axis=1)
        self.directions = directions[order]

    def select(self, t0, t1):
        return (self.time >= t0) & (self.time < t1)


def render_bands(images, mask, shift_seconds, length, sample_rate):
    """Band-wise impulse trains (bands x length) with each image placed by a windowed-sinc kernel."""
    t = images.time[mask]
    g = images.gain[mask]
    nb = g.shape[1]
    out = np.zeros((nb, length + 2 * SINC_HALF_LENGTH + 2))
    if len(t) == 0:
        return out[:, :length]
    p = (t - shift_seconds) * sample_rate
    base = np.floor(p).astype(int)
    k = np.arange(-SINC_HALF_LENGTH + 1, SINC_HALF_LENGTH + 1)
    taps = base[:, None] + k[None, :]
    x = taps - p[:, None]
    u = x / SINC_HALF_LENGTH
    window = np.where(np.abs(u) < 1.0, 0.42 + 0.5 * np.cos(np.pi * u) + 0.08 * np.cos(2.0 * np.pi * u), 0.0)
    kernel = SINC_CUTOFF * np.sinc(SINC_CUTOFF * x) * window
    idx = taps + SINC_HALF_LENGTH
    valid = (idx >= 0) & (idx < out.shape[1])
    for b in range(nb):
        np.add.at(out[b], idx[valid], (kernel * g[:, b:b + 1])[valid])
    return out[:, SINC_HALF_LENGTH:SINC_HALF_LENGTH + length]
