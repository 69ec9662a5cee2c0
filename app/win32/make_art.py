#!/usr/bin/env python3
"""The window's artwork as resource files: bitmap 131 (the background) and
icon group 128, drawn in the colours of the Qt window's artwork.

    make_art.py OUTDIR     writes OUTDIR/background.bmp and OUTDIR/mendal.ico
"""
import math
import os
import struct
import sys

INK = (0x16, 0x2A, 0x43)
TEAL = (0x1F, 0x8A, 0x8A)
MINT = (0x7F, 0xD6, 0xC2)
PAPER = (0xF3, 0xF6, 0xF8)
PAPER_LOW = (0xDC, 0xE6, 0xEC)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def rounded_rect(x, y, l, t, r, b, rad):
    if x < l or x >= r or y < t or y >= b:
        return False
    cx = min(max(x, l + rad), r - rad)
    cy = min(max(y, t + rad), b - rad)
    return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def drive_pixel(x, y, l, t, w, h):
    """Colour of a flash drive lying on its side in (l, t, w, h), or None."""
    plug_w = w * 0.24
    shell_r = l + w - plug_w * 0.92
    if rounded_rect(x, y, l, t, shell_r, t + h, h * 0.22):
        cx, cy = (l + shell_r) / 2, t + h / 2
        d = h * 0.56
        dist = math.hypot(x - cx, y - cy)
        ang = math.degrees(math.atan2(cy - y, x - cx)) % 360
        if abs(dist - d / 2) <= max(1.5, d * 0.08) and 40 <= ang <= 320:
            return MINT
        return mix(mix(TEAL, (255, 255, 255), 0.25), mix(TEAL, INK, 0.4), (y - t) / h)
    if l + w - plug_w <= x < l + w and t + h * 0.28 <= y < t + h * 0.72:
        return mix((0xE4, 0xE8, 0xEC), (0x9A, 0xA4, 0xAE), (y - t - h * 0.28) / (h * 0.44))
    return None


def background(w, h):
    rows = []
    banner_h = h * 0.31
    for y in range(h):
        row = []
        for x in range(w):
            wave = banner_h * (0.85 + 0.15 * math.sin(x / w * math.pi * 1.5))
            if y < wave:
                c = mix(INK, mix(TEAL, INK, 0.13), (x / w + y / banner_h) / 2)
            else:
                c = mix(PAPER, PAPER_LOW, y / h)
            d = drive_pixel(x, y, w * 0.06, h * 0.07, w * 0.22, h * 0.12)
            row.append(d if d is not None else c)
        rows.append(row)
    return rows


def bmp_bytes(rows, alpha=False, for_icon=False):
    h, w = len(rows), len(rows[0])
    bpp = 32 if alpha else 24
    stride = (w * bpp // 8 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for px in row:
            if alpha:
                r, g, b, a = px
                line += bytes((b, g, r, a))
            else:
                r, g, b = px
                line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2 if for_icon else h, 1, bpp, 0,
                       len(pixels), 2835, 2835, 0, 0)
    if for_icon:
        mask_stride = ((w + 31) // 32) * 4
        return info + pixels + b"\0" * (mask_stride * h)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def icon(size):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = drive_pixel(x + 0.5, y + 0.5, size * 0.04, size * 0.25, size * 0.92, size * 0.5)
            row.append((*d, 255) if d is not None else (0, 0, 0, 0))
        rows.append(row)
    return bmp_bytes(rows, alpha=True, for_icon=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "background.bmp"), "wb") as f:
        f.write(bmp_bytes(background(520, 480)))
    images = [icon(16), icon(32)]
    with open(os.path.join(out, "mendal.ico"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        offset = 6 + 16 * len(images)
        for size, data in zip((16, 32), images):
            f.write(struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset))
            offset += len(data)
        for data in images:
            f.write(data)


if __name__ == "__main__":
    main()
