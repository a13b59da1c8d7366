#!/usr/bin/env python3
"""Draws the images of the windowed programs: the Quelbench splash image, the
program icon and the forms' "apply" arrow, and Plexbench's logo, icon and
"edit" pencil, as PNG files. Plain Python (zlib), no image library.

    make-images.py OUTPUT_DIR
"""
import struct
import sys
import zlib
from pathlib import Path

# 5x7 letters for the splash caption.
FONT = {
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, w, h, colour):
        self.w, self.h = w, h
        self.px = [[colour] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            row = self.px[y]
            for x in range(max(0, x0), min(self.w, x1)):
                row[x] = c

    def text(self, s, x, y, scale, c):
        for ch in s:
            for r, bits in enumerate(FONT[ch]):
                for k, b in enumerate(bits):
                    if b == "1":
                        self.rect(x + k * scale, y + r * scale, x + (k + 1) * scale, y + (r + 1) * scale, c)
            x += 6 * scale

    def png(self, path):
        # RGB, or RGBA when the pixels carry an alpha value.
        alpha = len(self.px[0][0]) == 4
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        head = struct.pack(">IIBBBBB", self.w, self.h, 8, 6 if alpha else 2, 0, 0, 0)
        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        # An unchanged image keeps its time stamp: the build does not redo it.
        path = Path(path)
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)


def square_wave(c, x0, x1, y_high, y_low, period, thick, colour):
    """A digital trace: high and low halves joined by vertical edges."""
    x = x0
    high = True
    while x < x1:
        y = y_high if high else y_low
        c.rect(x, y, min(x + period // 2, x1), y + thick, colour)
        nx = x + period // 2
        if nx < x1:
            c.rect(nx, min(y_high, y_low), nx + thick, max(y_high, y_low) + thick, colour)
        x = nx
        high = not high


def splash(path):
    w, h = 1200, 800
    c = Canvas(w, h, (0, 0, 0))
    for y in range(h):  # dark blue, lighter toward the bottom
        t = y / h
        c.rect(0, y, w, y + 1, (int(14 + 20 * t), int(32 + 40 * t), int(58 + 70 * t)))
    grid = (40, 70, 110)
    for x in range(0, w, 60):
        c.rect(x, 0, x + 1, h, grid)
    for y in range(0, h, 60):
        c.rect(0, y, w, y + 1, grid)
    square_wave(c, 60, w - 60, 470, 560, 160, 6, (90, 220, 160))
    square_wave(c, 60, w - 60, 610, 680, 100, 4, (240, 190, 80))
    c.text("QUELBENCH", 123, 170, 18, (235, 240, 250))
    c.text("KORVANE", 456, 360, 7, (150, 190, 230))
    c.png(path)


def icon(path):
    s = 64
    c = Canvas(s, s, (30, 60, 110))
    c.rect(0, 0, s, 3, (70, 120, 190))
    square_wave(c, 6, s - 6, 20, 40, 18, 3, (90, 220, 160))
    c.text("Q", 25, 46, 2, (235, 240, 250))
    c.png(path)


def redo(path):
    """A clockwise arrow on a clear background: the forms' apply buttons."""
    s = 36  # drawn at twice the size, then halved with averaging
    big = [[(0, 0, 0, 0)] * s for _ in range(s)]
    colour = (40, 110, 200, 255)
    cx, cy, r_out, r_in = 18, 20, 13, 8
    for y in range(s):
        for x in range(s):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            d2 = dx * dx + dy * dy
            # three quarters of a ring, open at the upper right
            if r_in * r_in <= d2 <= r_out * r_out and not (dx > 0 and dy < 0):
                big[y][x] = colour
    for y in range(0, 14):  # arrow head at the ring's open end, pointing down
        for x in range(18 + y // 2, 36 - y // 2 - 4):
            if 0 <= x < s and 0 <= 6 + y < s:
                big[6 + y][x] = colour
    c = Canvas(18, 18, (0, 0, 0, 0))
    for y in range(18):
        for x in range(18):
            px = [big[2 * y + j][2 * x + i] for j in (0, 1) for i in (0, 1)]
            c.px[y][x] = tuple(sum(p[k] for p in px) // 4 for k in range(4))
    c.png(path)


def hub_logo(path):
    """The hub window's title strip: a hub with four ports, then the name."""
    c = Canvas(444, 35, (0, 0, 0, 0))
    blue = (30, 60, 110, 255)
    c.rect(4, 8, 40, 27, blue)
    for i in range(4):
        c.rect(8 + 8 * i, 12, 13 + 8 * i, 17, (90, 220, 160, 255))
    c.text("PLEXBENCH", 52, 7, 3, blue)
    c.text("KORVANE", 232, 14, 2, (90, 120, 160, 255))
    c.png(path)


def hub_icon(path):
    s = 64
    c = Canvas(s, s, (30, 60, 110))
    c.rect(0, 0, s, 3, (70, 120, 190))
    for i in range(4):  # four ports
        c.rect(8 + 13 * i, 14, 16 + 13 * i, 24, (90, 220, 160))
    c.text("P", 25, 38, 2, (235, 240, 250))
    c.png(path)


def pencil(path):
    """A slanted pencil on a clear background: the name labels' edit icon."""
    s = 30
    c = Canvas(s, s, (0, 0, 0, 0))
    for k in range(4, 24):  # body from upper right to lower left
        for w in range(-3, 4):
            c.put(s - k + w, k + w, (230, 160, 40, 255) if k > 8 else (200, 90, 90, 255))
    for k in range(24, 28):  # the point
        c.put(s - k, k, (40, 40, 40, 255))
        c.put(s - k + 1, k, (40, 40, 40, 255))
    c.png(path)


if __name__ == "__main__":
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    splash(out / "Quelbench_Splash.png")
    icon(out / "Quelbench.png")
    redo(out / "redo.png")
    hub_logo(out / "Plexbench_logo.png")
    hub_icon(out / "Plexbench.png")
    pencil(out / "edit.png")
