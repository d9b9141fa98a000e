#!/usr/bin/env python3
"""Draws the application icon, the brand logo and the contact image of Tavik Oculo.

The images are committed under src/assets/; this script exists so that they can
be redrawn after a design change. It uses the standard library only, so every
developer machine can run it without installing an imaging package.

    python3 scripts/draw-icons.py [output-folder [file-name ...]]
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# PNG output


def write_png(path, width, height, rgba):
    """Writes 8-bit RGBA pixels (a bytes-like of width*height*4) as a PNG."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = width * 4
    raw = bytearray()
    previous = bytes(stride)
    for y in range(height):
        row = bytes(rgba[y * stride:(y + 1) * stride])
        # The "up" filter turns the large flat areas of both images into runs of
        # zeros, which keeps the files small without an adaptive filter search.
        raw.append(2)
        raw.extend((row[i] - previous[i]) & 0xFF for i in range(stride))
        previous = row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------
# Canvas: straight-alpha colour layers composed with "over"; shapes are given
# as signed distance functions so that every edge is anti-aliased.


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        # Premultiplied floats, one list per channel, for cheap "over".
        self.r = [0.0] * (width * height)
        self.g = [0.0] * (width * height)
        self.b = [0.0] * (width * height)
        self.a = [0.0] * (width * height)

    def blend(self, index, colour, coverage):
        if coverage <= 0.0:
            return
        cr, cg, cb, ca = colour
        alpha = ca * min(coverage, 1.0)
        keep = 1.0 - alpha
        self.r[index] = cr * alpha + self.r[index] * keep
        self.g[index] = cg * alpha + self.g[index] * keep
        self.b[index] = cb * alpha + self.b[index] * keep
        self.a[index] = alpha + self.a[index] * keep

    def fill(self, sdf, colour, box=None):
        """Paints colour where sdf(x, y) < 0; colour may be a function of (x, y)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0) - 2), max(0, int(y0) - 2)
        x1, y1 = min(self.width, int(x1) + 3), min(self.height, int(y1) + 3)
        for y in range(y0, y1):
            py = y + 0.5
            base = y * self.width
            for x in range(x0, x1):
                px = x + 0.5
                d = sdf(px, py)
                if d < 0.5:
                    c = colour(px, py) if callable(colour) else colour
                    self.blend(base + x, c, 0.5 - d)

    def paint_mask(self, mask, colour):
        """Paints colour with the coverage held in mask (one float per pixel)."""
        for i, m in enumerate(mask):
            if m > 0.0:
                self.blend(i, colour, m)

    def reduced(self, width, height):
        """A smaller copy: each new pixel is the average of the area of this
        canvas that it covers (premultiplied, so that transparent pixels do
        not darken the edges)."""

        def taps(old, new):
            # For each new pixel along one axis: (old index, weight) pairs
            # whose weights sum to 1.
            scale = old / new
            result = []
            for i in range(new):
                start, end = i * scale, (i + 1) * scale
                pairs = []
                j = int(start)
                while j < end and j < old:
                    overlap = min(end, j + 1) - max(start, j)
                    if overlap > 0.0:
                        pairs.append((j, overlap / scale))
                    j += 1
                result.append(pairs)
            return result

        across, down = taps(self.width, width), taps(self.height, height)
        out = Canvas(width, height)
        for name in ("r", "g", "b", "a"):
            source, target = getattr(self, name), getattr(out, name)
            rows = []
            for y in range(self.height):
                base = y * self.width
                rows.append([sum(source[base + j] * w for j, w in pairs) for pairs in across])
            for y, pairs in enumerate(down):
                base = y * width
                for x in range(width):
                    target[base + x] = sum(rows[j][x] * w for j, w in pairs)
        return out

    def to_rgba(self):
        out = bytearray(self.width * self.height * 4)
        for i in range(self.width * self.height):
            a = self.a[i]
            if a <= 0.0:
                continue
            o = i * 4
            out[o] = min(255, int(self.r[i] / a * 255 + 0.5))
            out[o + 1] = min(255, int(self.g[i] / a * 255 + 0.5))
            out[o + 2] = min(255, int(self.b[i] / a * 255 + 0.5))
            out[o + 3] = min(255, int(a * 255 + 0.5))
        return out


class StrokeMask:
    """Coverage of a set of round-capped line strokes, combined by maximum so
    that overlapping strokes of one glyph do not darken their joints."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.cover = [0.0] * (width * height)

    def segment(self, ax, ay, bx, by, half_width):
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        x0 = max(0, int(min(ax, bx) - half_width) - 2)
        x1 = min(self.width, int(max(ax, bx) + half_width) + 3)
        y0 = max(0, int(min(ay, by) - half_width) - 2)
        y1 = min(self.height, int(max(ay, by) + half_width) + 3)
        for y in range(y0, y1):
            py = y + 0.5
            base = y * self.width
            for x in range(x0, x1):
                px = x + 0.5
                if length2 == 0.0:
                    t = 0.0
                else:
                    t = ((px - ax) * dx + (py - ay) * dy) / length2
                    t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
                qx, qy = ax + t * dx - px, ay + t * dy - py
                c = 0.5 - (math.sqrt(qx * qx + qy * qy) - half_width)
                if c > 0.0:
                    c = 1.0 if c > 1.0 else c
                    if c > self.cover[base + x]:
                        self.cover[base + x] = c

    def polyline(self, points, half_width):
        if len(points) == 1:
            self.segment(points[0][0], points[0][1], points[0][0], points[0][1], half_width)
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            self.segment(ax, ay, bx, by, half_width)


def arc(cx, cy, rx, ry, start_deg, end_deg, steps=24):
    """Points along an elliptic arc; angles in degrees, 0 = right, 90 = down."""
    pts = []
    for i in range(steps + 1):
        t = math.radians(start_deg + (end_deg - start_deg) * i / steps)
        pts.append((cx + rx * math.cos(t), cy + ry * math.sin(t)))
    return pts


# ---------------------------------------------------------------------------
# Signed distance helpers


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def sd_round_box(cx, cy, hw, hh, radius):
    def f(x, y):
        qx = abs(x - cx) - hw + radius
        qy = abs(y - cy) - hh + radius
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return f


def sd_lens(cx, cy, half_width, half_height):
    """An almond (the intersection of two discs) pointing left and right."""
    # Circle radius and centre offset that meet at (±half_width, 0) and reach
    # ±half_height on the vertical axis.
    radius = (half_width ** 2 + half_height ** 2) / (2 * half_height)
    offset = radius - half_height

    def f(x, y):
        d1 = math.hypot(x - cx, y - (cy + offset)) - radius
        d2 = math.hypot(x - cx, y - (cy - offset)) - radius
        return max(d1, d2)
    return f


def sd_outline(sdf, width):
    return lambda x, y: abs(sdf(x, y)) - width / 2


def sd_sparkle(cx, cy, reach, waist):
    """A four-pointed star: the points lie on the axes at distance reach, the
    concave sides pass at distance waist from the centre on the diagonals."""
    pts = []
    for k in range(8):
        angle = math.radians(k * 45 - 90)
        r = reach if k % 2 == 0 else waist
        pts.append((cx + r * math.cos(angle), cy + r * math.sin(angle)))
    return sd_polygon(pts)


def sd_polygon(pts):
    def f(x, y):
        d = float("inf")
        inside = False
        n = len(pts)
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            d = min(d, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -d if inside else d
    return f


def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


def mix(c1, c2, t):
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


# ---------------------------------------------------------------------------
# Application icon: a watchful eye (the "oculus") in the theme's amber and
# cyan on a dark tile, with the creation sparkle above it.


def draw_app_icon():
    size = 512
    canvas = Canvas(size, size)
    top, bottom = hex_colour("#23272b"), hex_colour("#0c0d0e")
    tile = sd_round_box(256, 256, 232, 232, 104)
    canvas.fill(tile, lambda x, y: mix(top, bottom, y / size), (24, 24, 488, 488))
    canvas.fill(sd_outline(sd_round_box(256, 256, 226, 226, 98), 3),
                hex_colour("#e8ad49", 0.35), (24, 24, 488, 488))

    amber = hex_colour("#e8ad49")
    cyan = hex_colour("#77d5c8")
    lens = sd_lens(256, 282, 178, 104)
    canvas.fill(lens, hex_colour("#e8ad49", 0.08), (70, 170, 442, 394))
    canvas.fill(sd_outline(lens, 18), amber, (60, 160, 452, 404))
    canvas.fill(sd_circle(256, 282, 74), hex_colour("#77d5c8", 0.18), (176, 202, 336, 362))
    canvas.fill(sd_ring(256, 282, 66, 16), cyan, (176, 202, 336, 362))
    canvas.fill(sd_circle(256, 282, 34), hex_colour("#0c0d0e"), (216, 242, 296, 322))
    canvas.fill(sd_circle(242, 268, 11), hex_colour("#f2f1eb", 0.95), (226, 252, 258, 284))
    canvas.fill(sd_sparkle(376, 132, 46, 11), amber, (326, 82, 426, 182))
    canvas.fill(sd_sparkle(420, 190, 18, 5), hex_colour("#f2f1eb", 0.85), (398, 168, 442, 212))
    return size, size, canvas.to_rgba()


# ---------------------------------------------------------------------------
# Brand logo: the emblem, "TAVIK OCULO" and the Chinese second name, in white
# and blue on transparency (the title bar puts a dark plate behind it in the
# light theme).

CAP = 150.0      # cap height of the Latin letters
STROKE = 13.0    # half stroke width of the Latin letters


def latin_glyphs():
    """Stroke drawings of the letters used, in a box of width w and height CAP
    with the origin at the top left; returns {letter: (width, [polylines])}."""
    h = CAP
    s = STROKE
    g = {}
    g["T"] = (104, [[(s, s), (104 - s, s)], [(52, s), (52, h - s)]])
    g["A"] = (120, [[(s, h - s), (60, s), (120 - s, h - s)], [(33, h - 52), (87, h - 52)]])
    g["V"] = (120, [[(s, s), (60, h - s), (120 - s, s)]])
    g["I"] = (2 * s, [[(s, s), (s, h - s)]])
    g["K"] = (104, [[(s, s), (s, h - s)], [(104 - s, s), (s + 4, h / 2 + 6)], [(44, h / 2 - 12), (104 - s, h - s)]])
    g["O"] = (132, [arc(66, h / 2, 66 - s, h / 2 - s, 0, 360, 48)])
    g["C"] = (116, [arc(66, h / 2, 66 - s, h / 2 - s, 42, 318, 40)])
    g["U"] = (112, [[(s, s), (s, h - 56)] + arc(56, h - 56, 56 - s, 56 - s, 180, 0, 20)[1:] + [(112 - s, s)]])
    g["L"] = (92, [[(s, s), (s, h - s), (92 - s, h - s)]])
    g[" "] = (40, [])
    return g


def cjk_glyphs():
    """Stroke drawings of 澄 and 影 on a 100 x 100 grid (origin top left)."""
    cheng = [
        # 氵
        [(8, 14), (16, 21)], [(5, 37), (14, 44)], [(6, 86), (18, 60)],
        # 癶
        [(34, 8), (40, 15), (36, 23), (28, 32)], [(40, 12), (48, 19)],
        [(62, 8), (60, 14), (68, 22), (90, 32)], [(72, 12), (80, 8)], [(60, 22), (54, 30)],
        # 豆
        [(36, 38), (86, 38)], [(42, 47), (42, 62)], [(42, 47), (80, 47), (80, 62)], [(42, 62), (80, 62)],
        [(46, 70), (50, 80)], [(76, 69), (71, 81)], [(30, 88), (94, 88)],
    ]
    ying = [
        # 日
        [(10, 6), (10, 28)], [(10, 6), (48, 6), (48, 28)], [(10, 17), (48, 17)], [(10, 28), (48, 28)],
        # 亠
        [(29, 32), (29, 38)], [(6, 40), (52, 40)],
        # 口
        [(14, 48), (14, 64)], [(14, 48), (44, 48), (44, 64)], [(14, 64), (44, 64)],
        # 小
        [(29, 70), (29, 94), (24, 90)], [(18, 76), (10, 88)], [(40, 76), (48, 86)],
        # 彡
        [(84, 8), (62, 30)], [(88, 36), (60, 60)], [(94, 62), (58, 94)],
    ]
    return {"澄": cheng, "影": ying}


def draw_emblem(canvas, cx, cy, white, blue):
    canvas.fill(sd_ring(cx, cy, 196, 20), blue, (cx - 210, cy - 210, cx + 210, cy + 210))
    lens = sd_lens(cx, cy, 150, 86)
    canvas.fill(sd_outline(lens, 18), white, (cx - 165, cy - 100, cx + 165, cy + 100))
    canvas.fill(sd_circle(cx, cy, 56), blue, (cx - 60, cy - 60, cx + 60, cy + 60))
    canvas.fill(sd_circle(cx - 16, cy - 16, 14), white, (cx - 34, cy - 34, cx + 2, cy + 2))
    canvas.fill(sd_sparkle(cx + 100, cy - 100, 34, 8), white, (cx + 64, cy - 136, cx + 136, cy - 64))


def draw_brand_logo():
    """The wordmark, designed on a 1963 x 534 canvas and reduced to 522 x 142:
    three times the largest size the interface draws it at (174 x 46), which
    stays sharp on a screen of scale 3 and costs each start a fourteenth of
    the decoding of the full design."""
    width, height = 1963, 534
    canvas = Canvas(width, height)
    white = hex_colour("#ffffff")
    blue = hex_colour("#3d8bff")
    draw_emblem(canvas, 267, 267, white, blue)

    glyphs = latin_glyphs()
    latin_top = 80
    x = 548.0
    for word, colour in (("TAVIK ", white), ("OCULO", blue)):
        mask = StrokeMask(width, height)
        for letter in word:
            w, strokes = glyphs[letter]
            for line in strokes:
                mask.polyline([(x + px, latin_top + py) for px, py in line], STROKE)
            x += w + 24
        canvas.paint_mask(mask.cover, colour)

    # A blue rule under the Latin name, then the Chinese name in white.
    rule_y = latin_top + CAP + 100
    canvas.fill(sd_round_box(548 + 160, rule_y, 160, 3, 3), blue, (548, rule_y - 4, 870, rule_y + 4))
    mask = StrokeMask(width, height)
    cjk = cjk_glyphs()
    scale = 1.4
    x = 548.0 + 360
    cjk_top = rule_y - 70
    for char in "澄影":
        for line in cjk[char]:
            mask.polyline([(x + px * scale, cjk_top + py * scale) for px, py in line], 7.5)
        x += 100 * scale + 26
    canvas.paint_mask(mask.cover, white)
    small = canvas.reduced(522, 142)
    return small.width, small.height, small.to_rgba()


# ---------------------------------------------------------------------------
# Contact image of the about view: a speech bubble holding an envelope, in the
# theme's amber and cyan on a dark tile, with the creation sparkle of the icon.


def draw_contact():
    size = 240
    canvas = Canvas(size, size)
    top, bottom = hex_colour("#23272b"), hex_colour("#0c0d0e")
    canvas.fill(sd_round_box(120, 120, 116, 116, 26), lambda x, y: mix(top, bottom, y / size))
    canvas.fill(sd_outline(sd_round_box(120, 120, 115, 115, 25), 1.5), hex_colour("#ffffff", 0.08))

    amber = hex_colour("#e8ad49")
    cyan = hex_colour("#77d5c8")
    glow = hex_colour("#e8ad49", 0.10)

    # The bubble: a rounded body with a tail at its lower left, filled faintly
    # and outlined in amber.
    body = sd_round_box(120, 106, 78, 56, 18)
    tail = sd_polygon([(66, 150), (58, 192), (104, 158)])

    def bubble(x, y):
        return min(body(x, y), tail(x, y))

    canvas.fill(bubble, glow)
    canvas.fill(sd_outline(bubble, 6), amber)

    # The envelope inside the bubble: its outline and flap in cyan.
    canvas.fill(sd_outline(sd_round_box(120, 108, 40, 28, 4), 4.5), cyan, (70, 70, 170, 146))
    flap = StrokeMask(size, size)
    flap.polyline([(84, 86), (120, 114), (156, 86)], 2.4)
    canvas.paint_mask(flap.cover, cyan)

    canvas.fill(sd_sparkle(190, 52, 20, 5), hex_colour("#f2f1eb", 0.92), (166, 28, 214, 76))
    return size, size, canvas.to_rgba()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "assets")
    os.makedirs(out, exist_ok=True)
    drawings = (("app-icon.png", draw_app_icon), ("brand-logo.png", draw_brand_logo), ("contact.png", draw_contact))
    only = set(sys.argv[2:])
    for name, draw in drawings:
        if only and name not in only:
            continue
        w, h, rgba = draw()
        write_png(os.path.join(out, name), w, h, rgba)
        print(f"{name}: {w}x{h}")


if __name__ == "__main__":
    main()
