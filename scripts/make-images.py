#!/usr/bin/env python3
"""Draws the program's images into images/: the program's icon in the sizes of the desktop's icon
theme, the toolbar and browser icons (PNG) and the animated "connecting" spinner (GIF). Standard
library only; the output is deterministic, so re-running the script reproduces the committed files
byte for byte.

    python3 scripts/make-images.py [output-directory]
"""
import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4  # samples per pixel side, for smooth edges


# --- shapes: each is a function (x, y) -> bool, in pixel coordinates -------------------------

def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def _segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py)


def line(points, width, closed=False):
    """A stroked poly-line with round joins and caps."""
    segments = list(zip(points, points[1:] + (points[:1] if closed else [])))
    half = width / 2.0
    # Pixels outside the line's box are turned away at once: the large icons would take long.
    x0, x1 = min(p[0] for p in points) - half, max(p[0] for p in points) + half
    y0, y1 = min(p[1] for p in points) - half, max(p[1] for p in points) + half

    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        return any(_segment_distance(x, y, ax, ay, bx, by) <= half for (ax, ay), (bx, by) in segments)
    return inside


def arc(cx, cy, r, width, start_deg, end_deg):
    """A ring segment from start to end angle (degrees, clockwise on screen, 0 = east)."""
    half = width / 2.0

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > half:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (a - start_deg) % 360 <= (end_deg - start_deg) % 360
    return inside


# --- canvas ------------------------------------------------------------------------------------

class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]

    def fill(self, shape, color, opacity=1.0):
        """Paints `shape` in `color` (r, g, b in 0..255) over what is there."""
        n = SUPERSAMPLE
        r, g, b = (c / 255.0 for c in color)
        for py in range(self.height):
            for px in range(self.width):
                hits = sum(1 for sy in range(n) for sx in range(n)
                           if shape(px + (sx + 0.5) / n, py + (sy + 0.5) / n))
                if not hits:
                    continue
                a = opacity * hits / (n * n)
                dr, dg, db, da = self.pixels[py][px]
                out_a = a + da * (1 - a)
                if out_a == 0:
                    continue
                blend = lambda s, d: (s * a + d * da * (1 - a)) / out_a
                self.pixels[py][px] = (blend(r, dr), blend(g, dg), blend(b, db), out_a)

    def rgba_rows(self):
        for row in self.pixels:
            yield bytes(int(round(v * 255)) for p in row for v in p)


# --- file writers --------------------------------------------------------------------------------

def write_png(path, canvas):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in canvas.rgba_rows())
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def lzw_encode(indices, min_code_size=8):
    """GIF flavour of LZW: variable-width codes packed least significant bit first."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    bit_buffer, bit_count = 0, 0

    def emit(code, width):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def reset():
        return {(None, i): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    prefix = None
    for index in indices:
        if (prefix, index) in table:
            prefix = table[(prefix, index)]
            continue
        emit(prefix, width)
        table[(prefix, index)] = next_code
        next_code += 1
        if next_code > (1 << width) and width < 12:
            width += 1
        if next_code >= 4093:  # table nearly full: start afresh
            emit(clear, width)
            table, next_code, width = reset()
        prefix = table[(None, index)]
    if prefix is not None:
        emit(prefix, width)
    emit(end, width)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def write_gif(path, width, height, palette, frames, delay_cs):
    """An endlessly looping animation; `palette` has 256 (r, g, b) entries, each frame is a list of
    palette indices, row by row."""
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)  # global table of 256 colours
    for r, g, b in palette:
        data += bytes((r, g, b))
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for frame in frames:
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)  # keep previous frame
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        data += b"\x08"
        encoded = lzw_encode(frame)
        for i in range(0, len(encoded), 255):
            block = encoded[i:i + 255]
            data += bytes((len(block),)) + block
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


# --- the images ----------------------------------------------------------------------------------

S = 32  # icon size
DARK = (60, 60, 60)


def warning():
    c = Canvas(S, S)
    triangle = [(16, 3), (30, 28), (2, 28)]
    c.fill(polygon(triangle), (245, 190, 30))
    c.fill(line(triangle, 2.0, closed=True), (150, 95, 0))
    c.fill(line([(16, 11), (16, 19)], 3.2), DARK)
    c.fill(circle(16, 24, 1.8), DARK)
    return c


def folder():
    c = Canvas(S, S)
    c.fill(rect(3, 6, 14, 12, 1.5), (200, 150, 50))
    c.fill(rect(3, 9, 29, 27, 2), (200, 150, 50))
    c.fill(polygon([(6, 13), (30, 13), (27, 27), (3, 27)]), (240, 195, 90))
    c.fill(line([(6, 13), (30, 13), (27, 27), (3, 27)], 1.0, closed=True), (170, 120, 30))
    return c


def file_icon():
    c = Canvas(S, S)
    page = [(7, 3), (20, 3), (26, 9), (26, 29), (7, 29)]
    c.fill(polygon(page), (252, 252, 252))
    c.fill(line(page, 1.5, closed=True), (110, 110, 120))
    c.fill(polygon([(20, 3), (20, 9), (26, 9)]), (200, 200, 210))
    c.fill(line([(20, 3), (20, 9), (26, 9)], 1.2), (110, 110, 120))
    for y in (14, 18, 22):
        c.fill(line([(11, y), (22, y)], 1.4), (150, 160, 185))
    return c


def refresh():
    c = Canvas(S, S)
    green = (40, 140, 70)
    c.fill(arc(16, 16, 10, 4, 300, 240), green)
    # arrow head at the arc's start (upper right), pointing along the turn
    c.fill(polygon([(17, 2), (27, 7), (18, 14)]), green)
    return c


def download():
    c = Canvas(S, S)
    blue = (40, 100, 190)
    c.fill(line([(16, 3), (16, 17)], 5), blue)
    c.fill(polygon([(7, 14), (25, 14), (16, 24)]), blue)
    c.fill(line([(5, 22), (5, 28), (27, 28), (27, 22)], 2.5), DARK)
    return c


def select_all():
    c = Canvas(S, S)
    for (x, y) in ((10, 2), (2, 10)):
        c.fill(rect(x, y, x + 19, y + 19, 2.5), (110, 110, 120))
        c.fill(rect(x + 1.5, y + 1.5, x + 17.5, y + 17.5, 1.5), (252, 252, 252))
    c.fill(line([(6, 19), (10, 24), (18, 13)], 3.2), (40, 140, 70))
    return c


def up():
    c = Canvas(S, S)
    green = (40, 140, 70)
    c.fill(polygon([(16, 3), (28, 16), (20, 16), (20, 29), (12, 29), (12, 16), (4, 16)]), green)
    c.fill(line([(16, 3), (28, 16), (20, 16), (20, 29), (12, 29), (12, 16), (4, 16)], 1.0, closed=True), (25, 95, 45))
    return c


# The program's own icon (desktop entry, window): a seismogram on a dark tile. Drawn on a 64-unit
# grid and scaled, so that every size shows the same picture.
PROGRAM_ICON_SIZES = (48, 64, 128, 256)


def program_icon(size):
    k = size / 64.0
    scaled = lambda pts: [(x * k, y * k) for x, y in pts]
    c = Canvas(size, size)
    c.fill(rect(2 * k, 2 * k, 62 * k, 62 * k, 10 * k), (30, 55, 95))
    for y in (18, 32, 46):
        c.fill(line(scaled([(9, y), (55, y)]), 0.8 * k), (90, 120, 165))
    trace = [(7, 32), (15, 32), (18, 30), (21, 34), (24, 31), (27, 12), (30, 52), (33, 17), (36, 45), (39, 24),
             (42, 38), (45, 29), (48, 34), (51, 31), (57, 32)]
    c.fill(line(scaled(trace), 3.2 * k), (250, 200, 60))
    return c


def spinner_frames(size=48, dots=12):
    """Twelve dots on a circle; the bright one moves a step clockwise each frame, trailing a fade.
    Pixels are palette indices: 0 is the background, 255 the full dot colour."""
    centre, radius, dot = size / 2.0, size / 2.0 - 6, 3.6
    coverage = []
    for k in range(dots):
        angle = 2 * math.pi * k / dots - math.pi / 2
        canvas = Canvas(size, size)
        canvas.fill(circle(centre + radius * math.cos(angle), centre + radius * math.sin(angle), dot), (0, 0, 0))
        coverage.append([[p[3] for p in row] for row in canvas.pixels])
    frames = []
    for step in range(dots):
        frame = []
        for y in range(size):
            for x in range(size):
                level = 0.0
                for k in range(dots):
                    behind = (step - k) % dots
                    strength = max(0.15, 1.0 - behind / (dots - 1) * 1.1)
                    level = max(level, coverage[k][y][x] * strength)
                frame.append(int(round(level * 255)))
        frames.append(frame)
    return size, frames


def spinner_palette():
    background, colour = (239, 239, 239), (40, 90, 170)
    return [tuple(int(round(bg + (fg - bg) * i / 255)) for bg, fg in zip(background, colour)) for i in range(256)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "images")
    os.makedirs(out, exist_ok=True)
    icons = {"warning.png": warning, "folder.png": folder, "file.png": file_icon, "refresh.png": refresh,
             "download.png": download, "select_all.png": select_all, "up.png": up}
    for name, draw in icons.items():
        write_png(os.path.join(out, name), draw())
    for size in PROGRAM_ICON_SIZES:
        write_png(os.path.join(out, "morvel-control-%d.png" % size), program_icon(size))
    size, frames = spinner_frames()
    write_gif(os.path.join(out, "712.GIF"), size, size, spinner_palette(), frames, 8)


if __name__ == "__main__":
    main()
