#!/usr/bin/env python3
"""Draws the program's icon (a white "T" on the accent blue, rounded) into a
Windows .ico file with 16, 32 and 48 pixel images.

    make_icon.py OUT.ico
"""
import struct
import sys

ACCENT = (0x3B, 0x82, 0xF6)


def pixel(size, x, y):
    """RGBA of one pixel: a rounded square with a "T" in it."""
    r = size * 0.28  # corner radius
    cx = min(max(x + 0.5, r), size - r)
    cy = min(max(y + 0.5, r), size - r)
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
    alpha = max(0.0, min(1.0, r - d + 0.5)) if d > r - 1 else 1.0
    if alpha <= 0:
        return (0, 0, 0, 0)
    u, v = (x + 0.5) / size, (y + 0.5) / size
    bar = 0.24 <= u <= 0.76 and 0.22 <= v <= 0.36
    stem = 0.42 <= u <= 0.58 and 0.22 <= v <= 0.80
    rgb = (255, 255, 255) if bar or stem else ACCENT
    return rgb + (int(alpha * 255),)


def image(size):
    """A 32-bit DIB (bottom-up) with its AND mask, as icons store them."""
    rows = []
    for y in range(size - 1, -1, -1):
        rows.append(b"".join(struct.pack("BBBB", p[2], p[1], p[0], p[3])
                             for p in (pixel(size, x, y) for x in range(size))))
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\0" * (mask_stride * size)


def main():
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
