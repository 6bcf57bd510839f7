#!/usr/bin/python3
"""Renders the room impulse responses from the room descriptions.

    /usr/bin/python3 tools/ir/make_room_irs.py              # all rooms -> resources/<stem>.wav
    /usr/bin/python3 tools/ir/make_room_irs.py cafe-restroom
    /usr/bin/python3 tools/ir/make_room_irs.py --check      # measure the files in resources/ only

Early part: image sources of the shoebox up to the end of the crossfade, each filtered by its
walls' octave-band reflection factors and the air on its path, and placed at its exact arrival
time with a windowed sinc, separately for each receiver. Late part: octave-band noise decaying
at the room's Eyring decay times, crossfaded in from the mixing time on and partly decorrelated
between the channels. The absorption of the materials listed under "fit" in the room file is
scaled until the T30 measured on the finished file (mean of 500 Hz and 1 kHz) equals the room's
decay time.
"""

import argparse
import math
import os
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import image_source  # noqa: E402
import late_tail  # noqa: E402
import measure  # noqa: E402
import wav24  # noqa: E402
from octave_bands import BandSplitter  # noqa: E402
from room_model import BANDS, FACES, Room  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

LEAD_IN_SECONDS = 0.001        # silence kept before the first direct sound
CALIBRATION_SECONDS = 0.040    # image energy after the mixing time that sets the tail's level
END_FADE_SECONDS = 0.020
HIGH_PASS_HZ = 30.0
PEAK = 10.0 ** (-1.0 / 20.0) * 0.9999
MAX_FIT_STEPS = 16
FIT_PRECISION = 0.001          # relative; the fit stops below this T30 error


class Renderer:
    def __init__(self, room):
        self.room = room
        fs = room.sample_rate
        self.fs = fs
        self.length = room.frames
        direct = [np.linalg.norm(room.source - r["position"]) / room.c for r in room.receivers]
        self.t_direct = min(direct)
        self.shift = self.t_direct - LEAD_IN_SECONDS
        self.t_mix = room.mixing_time()
        self.t1 = self.t_direct + self.t_mix
        self.crossfade = max(3.0 * self.t_mix, 0.008)
        self.t2 = self.t1 + self.crossfade
        self.splitter = BandSplitter(BANDS, self.length, fs)

        # Below the lowest axial mode a room has no reverberant field to speak of.
        self.lowest_mode = room.c / (2.0 * float(np.max(room.size)))
        below_modes = signal.butter(2, self.lowest_mode, btype="highpass", fs=fs, output="sos")
        rng = np.random.default_rng(room.seed)
        self.excitations = []
        for _ in range(2):
            e = late_tail.excitation(rng, self.length, self.shift, fs, room.c, room.volume)
            self.excitations.append(self.splitter.split(signal.sosfilt(below_modes, e)))
        pair = room.data["receiverPair"]
        self.coherence = late_tail.pair_coherence(BANDS, pair["spacing"], pair["splayDegrees"],
                                                  room.receivers[0]["pattern"], room.c)
        self.high_pass = signal.butter(2, HIGH_PASS_HZ, btype="highpass", fs=fs, output="sos")

        t = self.shift + np.arange(self.length) / fs
        u = np.clip((t - self.t1) / self.crossfade, 0.0, 1.0)
        self.fade_early = np.cos(0.5 * math.pi * u)
        self.fade_late = np.sin(0.5 * math.pi * u)
        n_end = int(round(END_FADE_SECONDS * fs))
        self.end_fade = np.ones(self.length)
        self.end_fade[-n_end:] = 0.5 + 0.5 * np.cos(math.pi * (np.arange(1, n_end + 1) / n_end))

    def render(self, fit_scale):
        room = self.room
        fs = self.fs
        alpha = room.face_absorption(fit_scale)
        rt60 = room.eyring_rt60(fit_scale)
        kernel_time = (image_source.SINC_HALF_LENGTH + 1) / fs
        horizon = max(self.t2 + kernel_time, self.t1 + CALIBRATION_SECONDS)
        early = []
        levels = []
        self.images = []
        for rec in room.receivers:
            images = image_source.ImageSet(room, rec, alpha, horizon)
            self.images.append(images)
            mask = images.time < self.t2 + kernel_time
            early.append(self.splitter.merge(image_source.render_bands(images, mask, self.shift, self.length, fs)))
            sel = images.select(self.t1, self.t1 + CALIBRATION_SECONDS)
            growth = np.exp(6.0 * math.log(10.0) * (images.time[sel, None] - self.t1) / rt60[None, :])
            energy = np.sum(images.gain[sel] ** 2 * growth, axis=0) / (CALIBRATION_SECONDS * fs)
            levels.append(np.sqrt(energy))
        start = int(round((self.t1 - self.shift) * fs))
        tail = late_tail.shaped_tail(self.splitter, self.excitations, self.coherence, np.array(levels), rt60,
                                     start, fs)
        out = np.stack(early) * self.fade_early[None, :] + tail * self.fade_late[None, :]
        out = signal.sosfilt(self.high_pass, out, axis=1) * self.end_fade[None, :]
        out *= PEAK / np.max(np.abs(out))
        self.rt60_model = rt60
        self.levels = np.array(levels)
        return np.round(out * wav24.FULL_SCALE) / wav24.FULL_SCALE


def fit_room(room, log):
    renderer = Renderer(room)
    target = room.target_rt60
    fb = room.fit_bands
    a_all = lambda s: float(np.mean(room.absorption_area(s)[fb]))  # noqa: E731
    a_fixed = a_all(0.0)
    scale = 1.0
    best = None
    for step in range(MAX_FIT_STEPS):
        ir = renderer.render(scale)
        t30, _ = measure.room_t30(ir, room.sample_rate)
        err = t30 / target - 1.0
        log(f"  fit step {step}: scale {scale:.4f}  T30 {t30:.4f} s  ({100.0 * err:+.2f} %)")
        if best is None or abs(err) < abs(best[2]):
            best = (scale, ir, err)
        if abs(err) < FIT_PRECISION:
            break
        # Decay time goes roughly as 1 / absorption area: ask for the area that would give the target.
        a_now = a_all(scale)
        a_fit = a_now - a_fixed
        if a_fit <= 0.0:
            raise RuntimeError(f"{room.stem}: no fitted absorption to adjust")
        scale = max(0.05, (a_now * t30 / target - a_fixed) / (a_fit / scale))
    scale, ir, err = best
    if abs(err) > room.fit_tolerance:
        raise RuntimeError(f"{room.stem}: decay time fit ended {100.0 * err:+.2f} % off")
    if not np.array_equal(renderer.render(scale), ir):
        raise RuntimeError(f"{room.stem}: rendering is not repeatable")
    return renderer, scale, ir


def describe(room, ir, log, renderer=None, scale=None):
    fs = room.sample_rate
    t30_mean, t30 = measure.room_t30(ir, fs)
    band_names = " ".join(f"{b if b < 1000 else str(b // 1000) + 'k':>6}" for b in measure.OCTAVES)
    log(f"  frames {ir.shape[1]}  channels {ir.shape[0]}  peak {20 * math.log10(np.max(np.abs(ir))):.2f} dBFS")
    log(f"  T30 (s)          {band_names}")
    for c, name in enumerate(("left", "right")):
        log(f"    {name:<14} " + " ".join(f"{v:6.3f}" for v in t30[c]))
    log(f"    {'mean':<14} " + " ".join(f"{v:6.3f}" for v in t30.mean(axis=0)))
    edt = measure.edt_per_band(ir, fs).mean(axis=0)
    log(f"    {'EDT mean':<14} " + " ".join(f"{v:6.3f}" for v in edt))
    alt = measure.t30_per_band(ir, fs, order=2, zero_phase=True).mean(axis=0)
    log(f"    {'T30 (alt.)':<14} " + " ".join(f"{v:6.3f}" for v in alt))
    log(f"    (alt.: 4th-order Butterworth octave filters run forwards and backwards)")
    err = t30_mean / room.target_rt60 - 1.0
    log(f"  T30 at 500 Hz/1 kHz: {t30_mean:.4f} s, target {room.target_rt60:.2f} s ({100.0 * err:+.2f} %)")
    zero, best = measure.late_correlation(ir, fs)
    log(f"  interchannel correlation after 50 ms: {zero:+.3f} at zero lag, max |r| {best:.3f} within 1 ms")
    times, ned = measure.echo_density(ir[0], fs)
    marks = [0.012, 0.016, 0.020, 0.030, 0.050, 0.100, 0.200]
    log("  echo density (left, 20 ms window): " +
        ", ".join(f"{1000 * m:.0f} ms {ned[np.argmin(np.abs(times - m))]:.2f}" for m in marks))
    if renderer is None:
        return
    log(f"  mixing time {1000 * renderer.t_mix:.2f} ms after the direct sound "
        f"(direct at {1000 * renderer.t_direct:.2f} ms of flight, crossfade {1000 * renderer.crossfade:.1f} ms)")
    log(f"  tail high-passed at the lowest axial mode, {renderer.lowest_mode:.1f} Hz")
    log(f"  model decay (Eyring, s, 125 Hz..16 kHz): " + " ".join(f"{v:6.3f}" for v in renderer.rt60_model))
    log(f"  tail level re 1 kHz (dB, left, 125 Hz..16 kHz): " +
        " ".join(f"{20 * math.log10(v / renderer.levels[0, 3]):+5.1f}" for v in renderer.levels[0]))
    log(f"  fitted scale on {', '.join(room.fit_materials)}: {scale:.4f}")
    for m in room.fit_materials:
        log(f"    {m:<22} " + " ".join(f"{v:6.3f}" for v in room.absorption(m, scale)[:7]))
    a = room.absorption_area(scale)[:7]
    log(f"  absorption area (m2)     " + " ".join(f"{v:6.2f}" for v in a) +
        f"   (surface {room.surface_area():.2f} m2, volume {room.volume:.2f} m3)")
    images = renderer.images[0]
    direct_gain = images.gain[0, 3]
    log("  first reflections at the left receiver (ms after direct, dB re direct at 1 kHz, walls):")
    for i in range(1, min(13, len(images.time))):
        walls = "+".join(f"{FACES[f]}" + (f"x{n}" if n > 1 else "") for f, n in enumerate(images.counts[i]) if n)
        log(f"    {1000 * (images.time[i] - images.time[0]):6.2f} ms  "
            f"{20 * math.log10(max(images.gain[i, 3], 1e-9) / direct_gain):6.1f} dB  {walls}")
    n_early = int(np.sum(images.time < renderer.t2))
    log(f"  {n_early} image sources rendered per receiver up to {1000 * (renderer.t2 - renderer.t_direct):.1f} ms "
        f"after the direct sound (highest order {int(images.order[images.time < renderer.t2].max())})")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("stems", nargs="*", help="rooms to render (default: every file in the rooms folder)")
    ap.add_argument("--rooms", default=os.path.join(REPO, "tools", "rooms"))
    ap.add_argument("--out", default=os.path.join(REPO, "resources"))
    ap.add_argument("--check", action="store_true", help="measure the existing files instead of rendering")
    args = ap.parse_args()

    stems = args.stems or sorted(f[:-5] for f in os.listdir(args.rooms) if f.endswith(".json"))
    failed = False
    for stem in stems:
        room = Room(os.path.join(args.rooms, stem + ".json"))
        path = os.path.join(args.out, room.out_file)
        print(f"{stem}:")
        if args.check:
            ir, rate = wav24.read(path)
            if rate != room.sample_rate or ir.shape != (2, room.frames):
                print(f"  {path}: {ir.shape[0]} channels, {ir.shape[1]} frames at {rate} Hz; expected 2 x {room.frames}")
                failed = True
            describe(room, ir, print)
            continue
        renderer, scale, ir = fit_room(room, print)
        written = wav24.write(path, ir, room.sample_rate)
        assert np.array_equal(written, ir)
        describe(room, ir, print, renderer, scale)
        print(f"  wrote {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
