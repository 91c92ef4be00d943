#!/usr/bin/env python3
"""Draws the pictures of Vexilor's skin and its desktop icons.

Everything is drawn from shapes with signed distances, so edges come out
anti-aliased at any size, and written as PNG with the standard library
alone. Run from anywhere: python3 tools/drawskin.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIN = os.path.join(ROOT, "resources", "skin")
ICONS = os.path.join(ROOT, "resources", "icons", "hicolor")

BLUE = (0x2F, 0x7F, 0xDF)
BLUE_DARK = (0x1F, 0x5F, 0xB0)
BLUE_LIGHT = (0x5A, 0x9C, 0xEC)
GREEN = (0x2E, 0xAD, 0x5B)
GREY = (0x9A, 0xA5, 0xB1)
WHITE = (0xFF, 0xFF, 0xFF)


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def shape(self, distance, colour, alpha=1.0):
        """Paints where distance(x, y) < 0; colour is an RGB tuple or a
        function of (x, y) giving one."""
        for y in range(self.h):
            for x in range(self.w):
                d = distance(x + 0.5, y + 0.5)
                cover = min(1.0, max(0.0, 0.5 - d)) * alpha
                if cover <= 0:
                    continue
                c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
                p = self.px[y * self.w + x]
                out_a = cover + p[3] * (1 - cover)
                for i in range(3):
                    p[i] = (c[i] * cover + p[i] * p[3] * (1 - cover)) / out_a
                p[3] = out_a

    def save(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                raw.extend(int(round(max(0, min(255, v)))) for v in p[:3])
                raw.append(int(round(p[3] * 255)))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)


# Signed distances -----------------------------------------------------------

def rounded_rect(l, t, r, b, radius):
    cx, cy = (l + r) / 2, (t + b) / 2
    hx, hy = (r - l) / 2 - radius, (b - t) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - radius
    return d


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - width / 2


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        h = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * h, py - vy * h) - width / 2
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def polyline(points, width):
    return union(*(segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)))


def vertical(top_colour, bottom_colour, top, bottom):
    def colour(x, y):
        t = max(0.0, min(1.0, (y - top) / max(1.0, bottom - top)))
        return tuple(a + (b - a) * t for a, b in zip(top_colour, bottom_colour))
    return colour


def check_mark(l, t, size, width):
    pts = [(l + 0.22 * size, t + 0.52 * size), (l + 0.43 * size, t + 0.72 * size), (l + 0.78 * size, t + 0.3 * size)]
    return polyline(pts, width)


# The pictures ------------------------------------------------------------------

def check_boxes():
    sel = Canvas(16, 16)
    sel.shape(rounded_rect(0.5, 0.5, 15.5, 15.5, 3), BLUE)
    sel.shape(check_mark(0, 0, 16, 2.0), WHITE)
    sel.save(os.path.join(SKIN, "sel.png"))
    unsel = Canvas(16, 16)
    unsel.shape(rounded_rect(0.5, 0.5, 15.5, 15.5, 3), GREY)
    unsel.shape(rounded_rect(1.5, 1.5, 14.5, 14.5, 2), WHITE)
    unsel.save(os.path.join(SKIN, "unsel.png"))


def status_pictures():
    # Busy: a clock face; drawn into 77 x 75 by the window.
    busy = Canvas(77, 75)
    cx, cy, r = 38.5, 37.5, 33
    busy.shape(circle(cx, cy, r), (0xE8, 0xF1, 0xFC))
    busy.shape(ring(cx, cy, r - 2, 4), BLUE)
    for i in range(12):
        a = i * math.pi / 6
        inner = r - 9 if i % 3 == 0 else r - 7
        busy.shape(segment(cx + math.sin(a) * inner, cy - math.cos(a) * inner,
                           cx + math.sin(a) * (r - 5), cy - math.cos(a) * (r - 5), 2), BLUE_DARK)
    busy.shape(segment(cx, cy, cx, cy - 20, 3.5), BLUE_DARK)
    busy.shape(segment(cx, cy, cx + 14, cy + 6, 3), BLUE)
    busy.shape(circle(cx, cy, 3.5), BLUE_DARK)
    busy.save(os.path.join(SKIN, "time.png"))
    # Done: a green disc with a tick; drawn into 67 x 67.
    done = Canvas(67, 67)
    done.shape(circle(33.5, 33.5, 32), vertical((0x45, 0xC4, 0x72), (0x24, 0x96, 0x4C), 1, 66))
    done.shape(check_mark(6, 6, 55, 6.5), WHITE)
    done.save(os.path.join(SKIN, "finish.png"))


def buttons():
    # The large action buttons (one-click, scan) at their drawn size.
    looks = {
        "normal": ((0x4A, 0x95, 0xEE), (0x23, 0x6E, 0xD0)),
        "hot": ((0x62, 0xA6, 0xF5), (0x33, 0x7F, 0xE0)),
        "pushed": ((0x1E, 0x62, 0xBE), (0x1A, 0x55, 0xA8)),
        "disabled": ((0xC4, 0xCB, 0xD3), (0xAE, 0xB6, 0xC0)),
    }
    for size_name, (w, h, radius) in {"btn": (160, 44, 8), "btnsmall": (72, 28, 6)}.items():
        for look, (top, bottom) in looks.items():
            c = Canvas(w, h)
            c.shape(rounded_rect(0.5, 0.5, w - 0.5, h - 0.5, radius), vertical(top, bottom, 0, h))
            c.save(os.path.join(SKIN, f"{size_name}_{look}.png"))


def tabs():
    # Page tabs on the blue title bar: a lighter plate with a white bar
    # under the chosen one, a faint plate under the pointer.
    w, h = 120, 40
    hot = Canvas(w, h)
    hot.shape(rounded_rect(2, 4, w - 2, h + 6, 6), WHITE, 0.14)
    hot.save(os.path.join(SKIN, "tab_hot.png"))
    sel = Canvas(w, h)
    sel.shape(rounded_rect(2, 4, w - 2, h + 6, 6), WHITE, 0.24)
    sel.shape(rounded_rect(20, h - 4, w - 20, h + 2, 2), WHITE)
    sel.save(os.path.join(SKIN, "tab_sel.png"))


def caption_buttons():
    s = 36
    for name, glyph in {"min": segment(12.5, 18.5, 23.5, 18.5, 1.6),
                        "close": union(segment(12.5, 12.5, 23.5, 23.5, 1.6), segment(23.5, 12.5, 12.5, 23.5, 1.6))}.items():
        normal = Canvas(s, s)
        normal.shape(glyph, WHITE)
        normal.save(os.path.join(SKIN, f"{name}_normal.png"))
        hot = Canvas(s, s)
        if name == "close":
            hot.shape(lambda x, y: -1, (0xE8, 0x4A, 0x4A))
        else:
            hot.shape(lambda x, y: -1, WHITE, 0.18)
        hot.shape(glyph, WHITE)
        hot.save(os.path.join(SKIN, f"{name}_hot.png"))


def logo(size):
    """The program's mark: a blue tile with a white V whose right stroke
    ends in a green tick."""
    c = Canvas(size, size)
    k = size / 64
    c.shape(rounded_rect(2 * k, 2 * k, 62 * k, 62 * k, 13 * k), vertical((0x4A, 0x95, 0xEE), (0x1C, 0x58, 0xB4), 2 * k, 62 * k))
    c.shape(polyline([(17 * k, 17 * k), (32 * k, 47 * k), (47 * k, 17 * k)], 7.5 * k), WHITE)
    c.shape(circle(47 * k, 47 * k, 10 * k), GREEN)
    c.shape(check_mark(37 * k, 37 * k, 20 * k, 3 * k), WHITE)
    return c


def main():
    check_boxes()
    status_pictures()
    buttons()
    tabs()
    caption_buttons()
    logo(24).save(os.path.join(SKIN, "logo.png"))
    logo(96).save(os.path.join(SKIN, "logo_large.png"))
    for size in (16, 32, 48, 64, 128, 256):
        logo(size).save(os.path.join(ICONS, f"{size}x{size}", "apps", "vexilor.png"))


if __name__ == "__main__":
    main()
