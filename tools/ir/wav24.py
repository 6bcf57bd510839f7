"""Plain RIFF/WAVE PCM files, 24-bit, with the 44-byte canonical header."""

import struct

import numpy as np

FULL_SCALE = 8388608.0  # 2^23


def write(path, samples, sample_rate):
    """samples: channels x frames, floats in -1..1; rounded to the nearest 24-bit step."""
    channels, frames = samples.shape
    q = np.clip(np.round(samples * FULL_SCALE), -FULL_SCALE, FULL_SCALE - 1).astype(np.int32)
    inter = q.T.reshape(-1)
    raw = np.empty((inter.size, 3), dtype=np.uint8)
    u = inter.astype(np.uint32)
    raw[:, 0] = u & 0xFF
    raw[:, 1] = (u >> 8) & 0xFF
    raw[:, 2] = (u >> 16) & 0xFF
    data = raw.tobytes()
    block = channels * 3
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, sample_rate, sample_rate * block, block, 24)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)
    return q.astype(float) / FULL_SCALE


def read(path):
    """Returns (channels x frames floats, sample rate) of a 24-bit PCM file written by `write`."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    pos = 12
    fmt = None
    while pos + 8 <= len(blob):
        cid = blob[pos:pos + 4]
        size = struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            if fmt is None or fmt[0] != 1 or fmt[5] != 24:
                raise ValueError(f"{path}: expected 24-bit PCM")
            channels, rate = fmt[1], fmt[2]
            b = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
            v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
            v = np.where(v >= 1 << 23, v - (1 << 24), v)
            return (v.reshape(-1, channels).T / FULL_SCALE), rate
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")
