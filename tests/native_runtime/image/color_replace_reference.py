#!/usr/bin/env python3
"""An independent float32 reference of the colour replacement, with numpy.

  color_replace_reference.py IN.rgba WIDTH HEIGHT OUT.rgba SR SG SB TR TG TB
                             THRESHOLD SOFTNESS SMART SEEDX SEEDY PRESERVE

Reads and writes raw 8-bit RGBA rows; prints the number of changed pixels.
"""
import sys
from collections import deque

import numpy as np

f32 = np.float32


def linear_table():
    c = np.arange(256, dtype=f32) / f32(255)
    low = c / f32(12.92)
    high = np.power((c + f32(0.055)) / f32(1.055), f32(2.4), dtype=f32)
    return np.where(c <= f32(0.04045), low, high).astype(f32)


def lab_f(q):
    return np.where(q > f32(0.008856), np.cbrt(q), f32(7.787) * q + f32(0.13793103)).astype(f32)


def to_lab(rgb, table):
    r, g, b = (table[rgb[..., i]] for i in range(3))
    x = (f32(0.4124564) * r + f32(0.3575761) * g + f32(0.1804375) * b) / f32(0.95047)
    y = f32(0.2126729) * r + f32(0.7151522) * g + f32(0.072175) * b
    z = (f32(0.0193339) * r + f32(0.119192) * g + f32(0.9503041) * b) / f32(1.08883)
    fx, fy, fz = lab_f(x), lab_f(y), lab_f(z)
    return f32(116) * fy - f32(16), f32(500) * (fx - fy), f32(200) * (fy - fz)


def main(argv):
    src_path, w, h, out_path = argv[1], int(argv[2]), int(argv[3]), argv[4]
    source = np.array([int(v) for v in argv[5:8]], dtype=np.uint8)
    target = np.array([int(v) for v in argv[8:11]], dtype=f32)
    threshold, softness = f32(argv[11]), f32(argv[12])
    smart, seed_x, seed_y, preserve = argv[13] == "1", int(argv[14]), int(argv[15]), argv[16] == "1"

    pixels = np.frombuffer(open(src_path, "rb").read(), dtype=np.uint8).reshape(h * w, 4).copy()
    table = linear_table()
    sl, sa, sb = to_lab(source.reshape(1, 3), table)
    l, a, b = to_lab(pixels[:, :3], table)
    d = np.sqrt((l - sl) ** 2 + (a - sa) ** 2 + (b - sb) ** 2).astype(f32)

    mask = (pixels[:, 3] != 0) & (d <= threshold)
    weight = np.ones(h * w, dtype=f32)
    if softness > 0:
        band = max(softness * threshold / f32(100), f32(0.25))
        inner = max(threshold - band, f32(0))
        t = np.clip((threshold - d) / band, f32(0), f32(1)).astype(f32)
        soft = (t * t * (f32(3) - f32(2) * t)).astype(f32)
        weight = np.where(d <= inner, f32(1), soft).astype(f32)
        mask &= weight > 0

    if smart:
        seed = seed_y * w + seed_x
        region = np.zeros(h * w, dtype=bool)
        if mask[seed]:
            region[seed] = True
            queue = deque([seed])
            while queue:
                k = queue.popleft()
                x, y = k % w, k // w
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        nx, ny = x + dx, y + dy
                        if (dx or dy) and 0 <= nx < w and 0 <= ny < h:
                            n = ny * w + nx
                            if mask[n] and not region[n]:
                                region[n] = True
                                queue.append(n)
        mask = region

    def luminance(rgb):
        rgb = rgb.astype(f32)
        return f32(0.2126) * rgb[..., 0] + f32(0.7152) * rgb[..., 1] + f32(0.0722) * rgb[..., 2]

    offset = (luminance(pixels[:, :3]) - luminance(source)) if preserve else np.zeros(h * w, dtype=f32)
    c = pixels[:, :3].astype(f32)
    moved = c + (target[None, :] + offset[:, None] - c) * weight[:, None]
    rounded = np.sign(moved) * np.floor(np.abs(moved) + f32(0.5))  # half away from zero
    new = np.clip(rounded, 0, 255).astype(np.uint8)
    pixels[mask, :3] = new[mask]
    open(out_path, "wb").write(pixels.tobytes())
    print(int(mask.sum()))


if __name__ == "__main__":
    main(sys.argv)
