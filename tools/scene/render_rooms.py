#!/usr/bin/env python3
"""Makes the room pictures and the wordmark that the editor embeds.

For each room of tools/rooms/<stem>.json it renders the room with Blender's Cycles
(blender_scene.py), removes the rare firefly, settles the finest grain (one pixel, guided by the
albedo and normal passes), adds the lens's gentle vignette, and writes into resources/:
  <stem>@2x.jpg, <stem>@1x.jpg          the photo, 1920 x 1008 and 960 x 504, progressive
  <stem>-fog@2x.png, <stem>-fog@1x.png  a plume of steam over the room (RGBA)
  <stem>-glow@2x.png, <stem>-glow@1x.png warm bloom at the lower left (RGBA)
and quillfern-wordmark-white.png (the maker's name in DM Sans Bold, white on transparent).

Needs blender, python3-numpy and python3-pil (Debian packages). See README.md.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
ROOMS = ["hotel-bathroom", "cafe-restroom", "guest-bathtub"]

PHOTO_2X = (1920, 1008)
PHOTO_1X = (960, 504)
# Sizes of the animated layers at 1x (the editor places them at these logical sizes).
FOG_1X = {"cafe-restroom": (198, 102), "guest-bathtub": (158, 117), "hotel-bathroom": (219, 116)}
GLOW_1X = (300, 112)
WORDMARK = (987, 101)


# ---------------------------------------------------------------------------------------------
# Rendering

def render_room(stem, rooms_dir, work, samples, threads, reuse=False):
    out = os.path.join(work, stem)
    if reuse and glob.glob(out + "-image*.png"):
        print("  %s: using the render kept in %s" % (stem, work))
        return load_passes(out)
    cmd = ["blender", "-b", "--factory-startup", "--python", os.path.join(HERE, "blender_scene.py"),
           "--", "--room", os.path.join(rooms_dir, stem + ".json"),
           "--looks", os.path.join(HERE, "looks.json"), "--stem", stem, "--out", out,
           "--samples", str(samples), "--threads", str(threads),
           "--width", str(PHOTO_2X[0]), "--height", str(PHOTO_2X[1])]
    started = time.time()
    with open(out + ".log", "w") as log:
        subprocess.run(cmd, check=True, stdout=log, stderr=subprocess.STDOUT)
    print("  %s rendered in %.0f s" % (stem, time.time() - started))
    return load_passes(out)


def load_passes(out):
    def load(name):
        path = sorted(glob.glob(out + "-" + name + "*.png"))[-1]
        arr = np.asarray(Image.open(path).convert("RGB"))
        return arr.astype(np.float64) / 255.0

    return load("image"), load("albedo"), load("normal")


def remove_fireflies(image, threshold=0.2):
    """Replaces the rare pixel far brighter than every neighbour (a path that found the lamp by
    an unlikely route) with the median of its 3 x 3 neighbourhood."""
    h, w, _ = image.shape
    pad = np.pad(image, ((1, 1), (1, 1), (0, 0)), mode="edge")
    stack = np.stack([pad[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3)
                      if (dy, dx) != (1, 1)], axis=0)
    luma = lambda a: a[..., 0] * 0.2126 + a[..., 1] * 0.7152 + a[..., 2] * 0.0722
    brightest = luma(stack).max(axis=0)
    median = np.median(stack, axis=0)
    hot = (luma(image) - brightest) > threshold
    out = image.copy()
    out[hot] = median[hot]
    return out, int(hot.sum())


def settle_grain(image, albedo, normal, radius=1, sigma_colour=0.035, sigma_albedo=0.02,
                 sigma_normal=0.08):
    """A very light cross-bilateral pass over the sampling grain: a radius of one pixel, and
    only neighbours on the same surface (albedo and normal) and of nearly the same brightness
    count, so it takes the edge off the grain without moving or blurring any edge. The sample
    count does the real work."""
    if radius <= 0:
        return image
    h, w, _ = image.shape
    pad = radius
    img_p = np.pad(image, ((pad, pad), (pad, pad), (0, 0)), mode="edge")
    alb_p = np.pad(albedo, ((pad, pad), (pad, pad), (0, 0)), mode="edge")
    nor_p = np.pad(normal, ((pad, pad), (pad, pad), (0, 0)), mode="edge")
    acc = np.zeros_like(image)
    wsum = np.zeros((h, w, 1))
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            ys, xs = pad + dy, pad + dx
            spatial = np.exp(-(dx * dx + dy * dy) / 2.0)
            da = alb_p[ys:ys + h, xs:xs + w] - albedo
            dn = nor_p[ys:ys + h, xs:xs + w] - normal
            dc = img_p[ys:ys + h, xs:xs + w] - image
            wgt = spatial * np.exp(-(da * da).sum(2, keepdims=True) / (2 * sigma_albedo ** 2)
                                   - (dn * dn).sum(2, keepdims=True) / (2 * sigma_normal ** 2)
                                   - (dc * dc).sum(2, keepdims=True) / (2 * sigma_colour ** 2))
            acc += wgt * img_p[ys:ys + h, xs:xs + w]
            wsum += wgt
    return acc / wsum


def vignette(image, strength=0.16):
    """The gentle fall-off of a wide lens towards the corners."""
    h, w, _ = image.shape
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    r2 = ((xx - (w - 1) / 2) / (w / 2)) ** 2 + ((yy - (h - 1) / 2) / (w / 2)) ** 2
    r2 /= r2.max()
    return image * (1.0 - strength * r2 ** 1.3)[..., None]


def to_image(arr):
    return Image.fromarray((np.clip(arr, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8), "RGB")


def save_jpeg(img, path, target_kb):
    """Progressive baseline JPEG, 4:2:0, at the highest quality that stays near target_kb."""
    for q in range(92, 60, -2):
        img.save(path, "JPEG", quality=q, progressive=True, optimize=True, subsampling=2)
        if os.path.getsize(path) <= target_kb * 1024:
            break
    return q


# ---------------------------------------------------------------------------------------------
# Layers

def value_noise(shape, cell, rng):
    """Smooth random field: a coarse random grid enlarged with bicubic interpolation."""
    h, w = shape
    gh, gw = max(2, int(h / cell) + 3), max(2, int(w / cell) + 3)
    grid = rng.random((gh, gw)).astype(np.float32)
    img = Image.fromarray(grid, "F").resize((int(gw * cell), int(gh * cell)), Image.BICUBIC)
    arr = np.asarray(img)
    oy, ox = int(rng.integers(0, max(1, arr.shape[0] - h))), int(rng.integers(0, max(1, arr.shape[1] - w)))
    return arr[oy:oy + h, ox:ox + w]


def fractal(shape, base_cell, octaves, rng):
    total = np.zeros(shape, np.float32)
    amp, norm, cell = 1.0, 0.0, base_cell
    for _ in range(octaves):
        total += amp * value_noise(shape, cell, rng)
        norm += amp
        amp *= 0.55
        cell = max(2.0, cell / 2.0)
    return total / norm


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def blur(arr, radius):
    """Gaussian blur of a 0..1 field, through an 8-bit picture (ample for these soft layers)."""
    img = Image.fromarray((np.clip(arr, 0, 1) * 255 + 0.5).astype(np.uint8))
    return np.asarray(img.filter(ImageFilter.GaussianBlur(radius))).astype(np.float32) / 255.0


def fog_layer(size2x, seed):
    """Steam rising in a dense, billowing cloud with wisps at its rim: at full level it veils the
    middle of the room clearly; its outline is irregular and soft, and it thins to nothing well
    before every edge of the layer."""
    w, h = size2x
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    u = xx / (w - 1) * 2 - 1          # -1..1 across
    v = yy / (h - 1) * 2 - 1          # -1 top .. 1 bottom
    n1 = fractal((h, w), h / 2.0, 5, rng)
    n2 = fractal((h, w), h / 5.0, 4, rng)
    n3 = fractal((h, w), h / 12.0, 3, rng)
    # A broad veil of steam, thickest a little below the middle and thinning gradually outwards,
    # its rim pushed in and out by the noise so it has no outline of its own.
    sway = (n1 - 0.5) * 0.3 * (1 - v)
    r = np.sqrt(((u + sway) / 1.0) ** 2 + ((v - 0.06) / 0.95) ** 2)
    r = r + (n2 - 0.5) * 0.35
    haze = smoothstep(1.08, 0.4, r)
    billows = smoothstep(0.25, 0.75, 0.55 * n1 + 0.3 * n2 + 0.15 * n3)
    density = haze * (0.72 + 0.28 * billows)
    # Wisps: thin streaks curling up out of the veil.
    streak = smoothstep(0.6, 0.85, fractal((h, w), h / 3.0, 4, rng) + 0.2 * (n3 - 0.5))
    density = np.maximum(density, 0.45 * streak * smoothstep(1.2, 0.6, r))
    frame = (smoothstep(0.0, 0.14, (1 - np.abs(u))) * smoothstep(0.0, 0.14, (1 - np.abs(v))))
    alpha = np.clip(density * frame * 1.12, 0, 0.9)
    alpha = np.clip(blur(alpha, h / 80.0), 0, 1)
    # Lit from above: the top of each billow a little brighter, its underside a touch grey.
    shade = 0.92 + 0.08 * np.clip(n2 + (-v) * 0.15, 0, 1)
    rgba = np.zeros((h, w, 4), np.float32)
    rgba[..., 0] = 0.97 * shade
    rgba[..., 1] = 0.98 * shade
    rgba[..., 2] = 1.0 * shade
    rgba[..., 3] = alpha
    return Image.fromarray((np.clip(rgba, 0, 1) * 255 + 0.5).astype(np.uint8), "RGBA")


def glow_layer(size2x, tint, seed):
    """Warm light blooming from the lower left corner: a bright, nearly white heart, a broad
    amber halo and a soft falloff that is gone before the layer's top and right edges."""
    w, h = size2x
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    dx = (xx - w * 0.06) / (w * 0.62)
    dy = (yy - h * 1.0) / (h * 1.05)
    r = np.sqrt(dx * dx + dy * dy)
    core = np.exp(-r * r * 3.0)
    halo = np.exp(-r * 1.0)
    grain = 0.92 + 0.16 * fractal((h, w), h / 3.0, 3, rng)
    a = (0.5 * core + 1.0 * halo) * grain
    a *= smoothstep(0.0, 0.35, 1 - xx / (w - 1)) * smoothstep(0.0, 0.4, yy / (h - 1))
    a = np.clip(a, 0, 0.96)
    heat = np.clip(core * 1.2, 0, 1)[..., None]
    low = np.array(tint, np.float32)
    high = np.array([1.0, 0.95, 0.85], np.float32)
    colour = low * (1 - heat) + high * heat
    rgba = np.concatenate([colour, a[..., None]], axis=2)
    return Image.fromarray((np.clip(rgba, 0, 1) * 255 + 0.5).astype(np.uint8), "RGBA")


def save_pair(img2x, size1x, path2x, path1x):
    img2x.save(path2x, optimize=True)
    # The 1x picture is the 2x one halved, in premultiplied form so edges stay clean.
    arr = np.asarray(img2x).astype(np.float32) / 255.0
    pm = arr.copy()
    pm[..., :3] *= pm[..., 3:4]
    small = np.stack([np.asarray(Image.fromarray(pm[..., c], "F").resize(size1x, Image.LANCZOS))
                      for c in range(4)], axis=2)
    small = np.clip(small, 0, 1)
    a = small[..., 3:4]
    rgb = np.where(a > 1e-4, small[..., :3] / np.maximum(a, 1e-4), 0)
    out = np.concatenate([np.clip(rgb, 0, 1), a], axis=2)
    Image.fromarray((out * 255 + 0.5).astype(np.uint8), "RGBA").save(path1x, optimize=True)


# ---------------------------------------------------------------------------------------------
# Wordmark

def wordmark(font_path, path):
    """"Quillfern" in DM Sans Bold, its ink fitted into the picture with a small margin."""
    W, H = WORDMARK
    scale = 4
    text = "Quillfern"
    margin = 3 * scale
    best = None
    for size in range(40 * scale, 140 * scale, scale):
        font = ImageFont.truetype(font_path, size)
        l, t, r, b = font.getbbox(text)
        if (r - l) > W * scale - 2 * margin or (b - t) > H * scale - 2 * margin:
            break
        best = (font, l, t, r, b)
    font, l, t, r, b = best
    big = Image.new("L", (W * scale, H * scale), 0)
    d = ImageDraw.Draw(big)
    ox = (W * scale - (r - l)) // 2 - l
    oy = (H * scale - (b - t)) // 2 - t
    d.text((ox, oy), text, font=font, fill=255)
    alpha = big.resize((W, H), Image.LANCZOS)
    img = Image.new("RGBA", (W, H), (255, 255, 255, 0))
    img.putalpha(alpha)
    # Fully transparent pixels keep white colour; PNG stores it as is.
    img.save(path, optimize=True)


# ---------------------------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rooms", nargs="*", default=ROOMS, help="room stems to render (default: all)")
    p.add_argument("--samples", type=int, default=256, help="Cycles samples per pixel")
    p.add_argument("--threads", type=int, default=10)
    p.add_argument("--out", default=os.path.join(REPO, "resources"))
    p.add_argument("--rooms-dir", default=os.path.join(REPO, "tools", "rooms"))
    p.add_argument("--layers-only", action="store_true", help="skip rendering; fog, glow, wordmark")
    p.add_argument("--keep", help="keep the raw renders in this folder")
    p.add_argument("--reuse", action="store_true",
                   help="with --keep: take the renders already in that folder instead of rendering")
    args = p.parse_args()

    looks = json.load(open(os.path.join(HERE, "looks.json")))["rooms"]
    os.makedirs(args.out, exist_ok=True)
    work = args.keep or tempfile.mkdtemp(prefix="tilvane-scene-")
    os.makedirs(work, exist_ok=True)
    started = time.time()
    for i, stem in enumerate(args.rooms):
        look = looks[stem]
        if not args.layers_only:
            image, albedo, normal = render_room(stem, args.rooms_dir, work, args.samples,
                                                args.threads, reuse=args.reuse)
            clean, hot = remove_fireflies(image)
            clean = settle_grain(clean, albedo, normal, **look.get("grain", {}))
            clean = vignette(clean, look.get("vignette", 0.16))
            # The photographer's curve: mid-tones a little lower, white kept white.
            clean = np.clip(clean, 0.0, 1.0) ** look.get("tone_gamma", 1.0)
            print("  %s: %d fireflies removed" % (stem, hot))
            photo = to_image(clean)
            q2 = save_jpeg(photo, os.path.join(args.out, stem + "@2x.jpg"), look.get("jpeg_kb_2x", 260))
            small = photo.resize(PHOTO_1X, Image.LANCZOS)
            q1 = save_jpeg(small, os.path.join(args.out, stem + "@1x.jpg"), look.get("jpeg_kb_1x", 90))
            print("  %s photo: JPEG quality %d (2x), %d (1x)" % (stem, q2, q1))
        fw, fh = FOG_1X[stem]
        save_pair(fog_layer((fw * 2, fh * 2), seed=101 + i), (fw, fh),
                  os.path.join(args.out, stem + "-fog@2x.png"),
                  os.path.join(args.out, stem + "-fog@1x.png"))
        gw, gh = GLOW_1X
        save_pair(glow_layer((gw * 2, gh * 2), look.get("glow_tint", [1.0, 0.72, 0.42]), seed=201 + i),
                  (gw, gh), os.path.join(args.out, stem + "-glow@2x.png"),
                  os.path.join(args.out, stem + "-glow@1x.png"))
    wordmark(os.path.join(args.out, "DMSans-Bold.ttf"),
             os.path.join(args.out, "quillfern-wordmark-white.png"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("done in %.0f s" % (time.time() - started))


if __name__ == "__main__":
    sys.exit(main())
