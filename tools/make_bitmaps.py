#!/usr/bin/env python3
"""Draws the program's pictures and its icon (standard library only).

    python3 tools/make_bitmaps.py                  # rewrites src/ui/pictures/bitmaps/*.dib
                                                   # and src/ui/pictures/icons/trelmont-<size>.png
    python3 tools/make_bitmaps.py --preview DIR    # also writes DIR/<id>.png and DIR/<id>.bmp

The pictures are stored in the resource form the picture reader takes (40-byte information
header, full colour table, rows bottom-up): 102 is the splash (520 x 317, 16 colours), the others
are 256-colour pictures sized for their picture controls. One theme runs through all of them: old
folders and files (muted taupe) turning new (warm gold) through a patch (teal); success is green
with a check mark, failure is red with a cross.
"""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_kit import (Canvas, arc_band, bmp_file, dib_resource, ellipse, indices_to_pixels,  # noqa: E402
                         median_cut, mix, png, rgb, rotate, rounded_rect, star4, thick_line,
                         to_indices, translate)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The theme's colours.
WHITE = rgb("ffffff")
INK = rgb("0e2f4d")
BLUE_TOP, BLUE_MID, BLUE_BOTTOM = rgb("123e63"), rgb("1f6596"), rgb("3b95c4")
GREEN_TOP, GREEN_BOTTOM = rgb("0f4d3a"), rgb("3fae78")
RED_TOP, RED_BOTTOM = rgb("4d1420"), rgb("c2493d")
TAUPE_LIGHT, TAUPE, TAUPE_DARK = rgb("d6cdbd"), rgb("b3a893"), rgb("7f7463")
GOLD_LIGHT, GOLD, GOLD_DARK = rgb("ffe083"), rgb("f5b83a"), rgb("c9871a")
TEAL_LIGHT, TEAL, TEAL_DARK = rgb("5fe0c2"), rgb("2fbf9f"), rgb("1a8a78")
PAPER, PAPER_LINE = rgb("ffffff"), rgb("a9bfd3")
OLD_PAPER, OLD_LINE = rgb("ebe4d4"), rgb("bdb29b")
OK_GREEN, OK_DARK = rgb("37b86a"), rgb("22844a")
BAD_RED, BAD_DARK = rgb("e0483a"), rgb("9e2a22")


# ---------------------------------------------------------------------------------------------
# Scenery.

def backdrop(c, top, bottom, rays_from=None):
    c.vertical_gradient([(0.0, top), (1.0, bottom)])
    w, h = c.width, c.height
    # Soft light rays from a point above the picture and two faint rings: texture, not noise.
    ox, oy = rays_from or (w * 0.5, -h * 0.35)
    reach = math.hypot(w, h) * 1.6
    for i in range(9):
        a = math.radians(35 + i * 14)
        spread = math.radians(3.2)
        c.fill([(ox, oy), (ox + reach * math.cos(a - spread), oy + reach * math.sin(a - spread)),
                (ox + reach * math.cos(a + spread), oy + reach * math.sin(a + spread))],
               WHITE, 0.045)
    r = max(w, h)
    c.fill(arc_band(w * 0.85, h * 1.05, r * 0.55, r * 0.58, 180, 360, 80), WHITE, 0.06)
    c.fill(arc_band(w * 0.85, h * 1.05, r * 0.72, r * 0.74, 180, 360, 80), WHITE, 0.04)


def ground_shadow(c, cx, cy, rx, ry, opacity=0.28):
    c.fill(ellipse(cx, cy, rx, ry), INK, opacity)
    c.fill(ellipse(cx, cy, rx * 0.7, ry * 0.7), INK, opacity * 0.6)


def document(c, x, y, w, h, old=False, tilt=0.0, band=None, text_end=0.9):
    """A sheet with a folded corner and lines of text down to `text_end` of its height; `band`
    colours a header strip."""
    paper = OLD_PAPER if old else PAPER
    line = OLD_LINE if old else PAPER_LINE
    f = w * 0.26
    cx, cy = x + w / 2, y + h / 2

    def t(points):
        return rotate(points, cx, cy, tilt) if tilt else points

    c.fill(t([(x + 1.5, y + 2), (x + w - f + 1.5, y + 2), (x + w + 1.5, y + f + 2), (x + w + 1.5, y + h + 2),
              (x + 1.5, y + h + 2)]), INK, 0.25)
    c.fill(t([(x, y), (x + w - f, y), (x + w, y + f), (x + w, y + h), (x, y + h)]), paper)
    c.fill(t([(x + w - f, y), (x + w - f, y + f), (x + w, y + f)]), mix(paper, INK, 0.18))
    top = y + h * 0.16
    if band is not None:
        c.fill(t([(x, y + f * 1.15), (x + w, y + f * 1.15), (x + w, y + f * 1.15 + h * 0.16),
                  (x, y + f * 1.15 + h * 0.16)]), band)
        top = y + f * 1.15 + h * 0.22
    lh = max(1.2, h * 0.038)
    n = 0
    yy = top if band is not None else y + f * 1.2
    while yy + lh < y + h * text_end:
        length = w * (0.72 if n % 3 == 2 else 0.82 - 0.08 * (n % 2))
        if yy < y + f and band is None:
            length = min(length, w - f - w * 0.2)
        c.fill(t(rounded_rect(x + w * 0.1, yy, x + w * 0.1 + length * 0.95, yy + lh, lh / 2, 3)), line)
        yy += lh * 2.4
        n += 1


def folder(c, x, y, w, h, new=True, papers=True, sparkle=False):
    """A folder with its tab, papers peeking out and a front flap."""
    light, mid, dark = (GOLD_LIGHT, GOLD, GOLD_DARK) if new else (TAUPE_LIGHT, TAUPE, TAUPE_DARK)
    ground_shadow(c, x + w / 2, y + h + h * 0.05, w * 0.55, h * 0.09)
    r = max(1.5, w * 0.05)
    # Back with tab.
    c.fill(rounded_rect(x, y, x + w * 0.42, y + h * 0.3, r), dark)
    c.fill(rounded_rect(x, y + h * 0.12, x + w, y + h, r), dark)
    if papers:
        document(c, x + w * 0.12, y + h * 0.02, w * 0.48, h * 0.62, old=not new, tilt=-7)
        document(c, x + w * 0.38, y - h * 0.04, w * 0.48, h * 0.62, old=not new, tilt=6)
    # Front flap, leaning forward a little.
    flap = [(x - w * 0.02, y + h * 0.34), (x + w * 1.02, y + h * 0.34), (x + w * 0.985, y + h),
            (x + w * 0.015, y + h)]
    c.fill(flap, None, gradient=(y + h * 0.34, y + h, [(0, light), (1, mid)]))
    c.fill([(x - w * 0.02, y + h * 0.34), (x + w * 1.02, y + h * 0.34), (x + w * 1.017, y + h * 0.39),
            (x - w * 0.017, y + h * 0.39)], mix(light, WHITE, 0.45))
    if not new:
        # A crease across an old folder's flap.
        c.fill([(x + w * 0.62, y + h * 0.34), (x + w * 0.7, y + h * 0.34), (x + w * 0.56, y + h),
                (x + w * 0.5, y + h)], mix(mid, WHITE, 0.18))
    if sparkle:
        sparkles(c, [(x + w * 0.95, y + h * 0.05, w * 0.13), (x + w * 1.08, y + h * 0.3, w * 0.07),
                     (x - w * 0.05, y + h * 0.12, w * 0.06)])


def sparkles(c, spots, colour=WHITE):
    for x, y, r in spots:
        c.fill(ellipse(x, y, r * 0.5, r * 0.5), colour, 0.18)
        c.fill(star4(x, y, r), colour)


def arrow(c, x0, y, x1, thickness, colour_light=TEAL_LIGHT, colour=TEAL, broken=False):
    """A fat arrow pointing right; `broken` snaps its shaft in two with a jagged gap."""
    head = thickness * 1.9
    t = thickness / 2
    grad = (y - thickness * 1.15, y + thickness * 1.15, [(0, colour_light), (1, colour)])
    if not broken:
        pieces = [[(x0, y - t), (x1 - head, y - t), (x1 - head, y - thickness * 1.15), (x1, y),
                   (x1 - head, y + thickness * 1.15), (x1 - head, y + t), (x0, y + t)]]
    else:
        mid = (x0 + x1 - head) / 2
        g = thickness * 0.45
        z = thickness * 0.35
        pieces = [[(x0, y - t), (mid - g + z, y - t), (mid - g - z, y), (mid - g + z * 0.5, y + t * 0.2),
                   (mid - g, y + t), (x0, y + t)],
                  [(mid + g + z, y - t), (x1 - head, y - t), (x1 - head, y - thickness * 1.15), (x1, y),
                   (x1 - head, y + thickness * 1.15), (x1 - head, y + t), (mid + g, y + t),
                   (mid + g + z * 0.5, y + t * 0.2), (mid + g - z, y)]]
    for piece in pieces:
        c.fill(translate(piece, 1.5, 2), INK, 0.3)
    for piece in pieces:
        c.fill(piece, None, gradient=grad)


def curved_arrow(c, cx, cy, r, a0, a1, width, colour=TEAL, light=TEAL_LIGHT):
    """An arrow along a circle from angle a0 to a1 (degrees, clockwise), head at a1."""
    direction = 1 if a1 > a0 else -1
    head_angle = a1 - direction * math.degrees(width * 1.6 / r)
    c.fill(arc_band(cx + 1.5, cy + 2, r - width / 2, r + width / 2, a0, head_angle), INK, 0.25)
    c.fill(arc_band(cx, cy, r - width / 2, r + width / 2, a0, head_angle), None,
           gradient=(cy - r, cy + r, [(0, light), (1, colour)]))
    ha = math.radians(head_angle)
    ta = math.radians(a1)
    bx, by = cx + r * math.cos(ha), cy + r * math.sin(ha)
    nx, ny = math.cos(ha), math.sin(ha)
    tip = (cx + r * math.cos(ta), cy + r * math.sin(ta))
    c.fill([(bx + nx * width * 1.15, by + ny * width * 1.15), tip,
            (bx - nx * width * 1.15, by - ny * width * 1.15)], colour)


def patch_file(c, x, y, w, h):
    """The patch: a sheet with a teal band and the old-to-new mark on it."""
    ground_shadow(c, x + w / 2, y + h + h * 0.04, w * 0.6, h * 0.06)
    document(c, x, y, w, h, band=TEAL, text_end=0.64)
    # Old square turning into a new one.
    s = w * 0.2
    yy = y + h * 0.7
    c.fill(rounded_rect(x + w * 0.14, yy, x + w * 0.14 + s, yy + s, s * 0.2), TAUPE)
    c.fill(rounded_rect(x + w * 0.66, yy, x + w * 0.66 + s, yy + s, s * 0.2), GOLD)
    arrow(c, x + w * 0.38, yy + s / 2, x + w * 0.62, s * 0.28)


def badge(c, cx, cy, r, good):
    fill, dark = (OK_GREEN, OK_DARK) if good else (BAD_RED, BAD_DARK)
    c.fill(ellipse(cx + r * 0.06, cy + r * 0.1, r * 1.02, r * 1.02), INK, 0.3)
    c.fill(ellipse(cx, cy, r, r), WHITE)
    c.fill(ellipse(cx, cy, r * 0.86, r * 0.86), None, gradient=(cy - r, cy + r, [(0, fill), (1, dark)]))
    c.fill(ellipse(cx - r * 0.2, cy - r * 0.35, r * 0.5, r * 0.28), WHITE, 0.15)
    if good:
        c.fill_all(thick_line([(cx - r * 0.42, cy + r * 0.02), (cx - r * 0.12, cy + r * 0.34),
                               (cx + r * 0.45, cy - r * 0.32)], r * 0.2), WHITE)
    else:
        c.fill_all(thick_line([(cx - r * 0.34, cy - r * 0.34), (cx + r * 0.34, cy + r * 0.34)], r * 0.2), WHITE)
        c.fill_all(thick_line([(cx + r * 0.34, cy - r * 0.34), (cx - r * 0.34, cy + r * 0.34)], r * 0.2), WHITE)


def magnifier(c, cx, cy, r):
    c.fill_all(thick_line([(cx + r * 0.7, cy + r * 0.7), (cx + r * 1.55, cy + r * 1.55)], r * 0.38), TAUPE_DARK)
    c.fill(ellipse(cx, cy, r, r), WHITE, 0.35)
    c.fill(arc_band(cx, cy, r * 0.82, r * 1.05, 0, 360, 72), rgb("e8eef4"))
    c.fill(arc_band(cx, cy, r * 0.5, r * 0.62, 200, 260, 16), WHITE, 0.8)


# ---------------------------------------------------------------------------------------------
# A stroke font for the splash's name (capitals of the name and the version).

GLYPHS = {
    "T": (0.78, [[(0, 0), (0.78, 0)], [(0.39, 0), (0.39, 1)]]),
    "R": (0.7, [[(0, 1), (0, 0), (0.4, 0)] + [(0.4 + 0.25 * math.cos(math.radians(a)),
                                                 0.25 + 0.25 * math.sin(math.radians(a)))
                                                for a in range(-90, 91, 15)] + [(0, 0.5)],
                [(0.36, 0.5), (0.7, 1)]]),
    "E": (0.6, [[(0.6, 0), (0, 0), (0, 1), (0.6, 1)], [(0, 0.5), (0.5, 0.5)]]),
    "L": (0.56, [[(0, 0), (0, 1), (0.56, 1)]]),
    "M": (0.9, [[(0, 1), (0, 0), (0.45, 0.62), (0.9, 0), (0.9, 1)]]),
    "O": (0.92, [[(0.46 + 0.46 * math.cos(math.radians(a)), 0.5 + 0.5 * math.sin(math.radians(a)))
                  for a in range(0, 361, 10)]]),
    "N": (0.74, [[(0, 1), (0, 0), (0.74, 1), (0.74, 0)]]),
    "1": (0.3, [[(0, 0.22), (0.3, 0), (0.3, 1)]]),
    ".": (0.0, [[(0, 1), (0, 1)]]),
    "3": (0.55, [[(0.3 + 0.25 * math.cos(math.radians(a)), 0.25 + 0.25 * math.sin(math.radians(a)))
                  for a in range(-160, 91, 15)] +
                 [(0.3 + 0.27 * math.cos(math.radians(a)), 0.73 + 0.27 * math.sin(math.radians(a)))
                  for a in range(-90, 161, 15)]]),
}


def text_width(text, size, gap):
    return sum(GLYPHS[ch][0] * size + gap for ch in text) - gap


def draw_text(c, text, x, y, size, stroke, colour, gap=None, shadow=True):
    gap = size * 0.32 if gap is None else gap
    for pass_colour, dx, dy, opacity in ((INK, 2, 3, 0.35), (colour, 0, 0, 1.0)):
        if pass_colour is INK and not shadow:
            continue
        xx = x
        for ch in text:
            width, strokes = GLYPHS[ch]
            for line in strokes:
                pts = [(xx + px * size + dx, y + py * size + dy) for px, py in line]
                c.fill_all(thick_line(pts, stroke, 6), pass_colour, opacity)
            xx += width * size + gap


# ---------------------------------------------------------------------------------------------
# The pictures.

def picture_102(c):
    backdrop(c, BLUE_TOP, BLUE_BOTTOM, rays_from=(c.width * 0.2, -c.height * 0.4))
    size = 46
    total = text_width("TRELMONT", size, size * 0.32)
    x = (c.width - total) / 2
    draw_text(c, "TRELMONT", x, 34, size, 7.5, WHITE)
    draw_text(c, "1.3", x + total - text_width("1.3", 20, 7), 92, 20, 4.2, TEAL_LIGHT, gap=7, shadow=False)
    c.fill(rounded_rect(x, 96, x + total - text_width("1.3", 20, 7) - 14, 100, 2), TEAL_LIGHT)
    folder(c, 74, 160, 128, 96, new=False)
    arrow(c, 226, 212, 306, 16)
    folder(c, 328, 150, 138, 106, new=True, sparkle=True)
    document(c, 232, 150, 30, 38, old=False, tilt=-10)


def picture_130(c):
    backdrop(c, BLUE_TOP, BLUE_BOTTOM)
    folder(c, 26, 64, 94, 72, new=False)
    arrow(c, 136, 104, 188, 12)
    document(c, 142, 46, 24, 30, tilt=-10)
    folder(c, 202, 56, 100, 80, new=True, sparkle=True)


def picture_135(c):
    backdrop(c, BLUE_TOP, BLUE_BOTTOM, rays_from=(c.width * 0.5, -c.height * 0.2))
    patch_file(c, 66, 30, 68, 88)
    folder(c, 14, 178, 74, 56, new=False)
    folder(c, 112, 178, 74, 56, new=True, sparkle=True)
    curved_arrow(c, 62, 152, 44, 160, 250, 9)   # build: old folder into the patch
    curved_arrow(c, 138, 152, 44, -70, 20, 9)   # apply: the patch onto a folder


def picture_142(c):
    backdrop(c, BLUE_TOP, BLUE_BOTTOM, rays_from=(c.width * 0.5, -c.height * 0.2))
    folder(c, 30, 90, 136, 104, new=False)
    magnifier(c, 138, 186, 26)


def picture_141(c):
    backdrop(c, BLUE_TOP, BLUE_BOTTOM, rays_from=(c.width * 0.5, -c.height * 0.2))
    folder(c, 28, 100, 140, 106, new=True, sparkle=True)
    sparkles(c, [(40, 60, 9), (160, 50, 6), (100, 36, 5)])


def picture_137(c):
    backdrop(c, BLUE_TOP, BLUE_BOTTOM, rays_from=(c.width * 0.5, -c.height * 0.2))
    patch_file(c, 44, 62, 112, 146)
    sparkles(c, [(160, 60, 10), (36, 200, 6), (170, 230, 5)])


def picture_139(c):
    backdrop(c, GREEN_TOP, GREEN_BOTTOM)
    folder(c, 44, 104, 130, 100, new=True)
    badge(c, 190, 92, 50, good=True)
    sparkles(c, [(30, 60, 8), (120, 48, 10), (236, 176, 7), (22, 200, 5)])


def dashed_arrow(c, x0, y, x1, thickness, colour):
    """A faded arrow broken into dashes: the change that did not get through."""
    head = thickness * 1.9
    n = 3
    step = (x1 - head - x0) / n
    for i in range(n):
        a = x0 + i * step
        c.fill(rounded_rect(a, y - thickness / 2, a + step * 0.6, y + thickness / 2, thickness / 2, 4),
               colour, 0.85)
    c.fill([(x1 - head, y - thickness * 1.15), (x1, y), (x1 - head, y + thickness * 1.15)], colour, 0.85)


def picture_140(c):
    backdrop(c, RED_TOP, RED_BOTTOM)
    folder(c, 36, 104, 122, 96, new=False)
    dashed_arrow(c, 176, 152, 236, 11, rgb("d8d0c4"))
    badge(c, 290, 120, 50, good=False)


# id, width, height, bits, painter
PICTURES = [
    (102, 520, 317, 4, picture_102),
    (130, 320, 182, 8, picture_130),
    (135, 200, 285, 8, picture_135),
    (137, 200, 285, 8, picture_137),
    (139, 266, 256, 8, picture_139),
    (140, 363, 256, 8, picture_140),
    (141, 199, 290, 8, picture_141),
    (142, 199, 290, 8, picture_142),
]

# The splash's sixteen colours, fixed so that every part of the theme has its own.
SPLASH_PALETTE = [BLUE_TOP, BLUE_MID, BLUE_BOTTOM, WHITE, rgb("9fd0ea"), TAUPE_LIGHT, TAUPE,
                  TAUPE_DARK, GOLD_LIGHT, GOLD, GOLD_DARK, TEAL_LIGHT, TEAL_DARK, PAPER_LINE,
                  rgb("0b2740"), rgb("2a7db0")]


# ---------------------------------------------------------------------------------------------
# The application icon.

def icon_canvas(size):
    c = Canvas(size, size, scale=4, alpha=True)
    m = size * 0.04
    c.fill(rounded_rect(m, m, size - m, size - m, size * 0.2, 10), None,
           gradient=(m, size - m, [(0, BLUE_MID), (1, BLUE_BOTTOM)]))
    if size >= 32:
        c.fill(arc_band(size * 0.5, size * 1.1, size * 0.62, size * 0.66, 180, 360, 60), WHITE, 0.08)
    s = size
    # A gold folder with a teal arrow turning round over it.
    c.fill(rounded_rect(s * 0.2, s * 0.34, s * 0.46, s * 0.46, s * 0.03), GOLD_DARK)
    c.fill(rounded_rect(s * 0.2, s * 0.4, s * 0.8, s * 0.8, s * 0.04), GOLD_DARK)
    if size >= 48:
        document(c, s * 0.3, s * 0.3, s * 0.32, s * 0.36, tilt=-6)
    c.fill([(s * 0.18, s * 0.5), (s * 0.82, s * 0.5), (s * 0.8, s * 0.8), (s * 0.2, s * 0.8)], None,
           gradient=(s * 0.5, s * 0.8, [(0, GOLD_LIGHT), (1, GOLD)]))
    width = s * (0.11 if size >= 32 else 0.13)
    curved_arrow(c, s * 0.64, s * 0.38, s * 0.155, 160, 395, width)
    return c


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--preview", help="also write PNG and BMP files of every picture here")
    parser.add_argument("--only", type=int, action="append", help="draw only these picture ids")
    parser.add_argument("--no-icons", action="store_true")
    args = parser.parse_args()

    out_dir = os.path.join(ROOT, "src", "ui", "pictures", "bitmaps")
    os.makedirs(out_dir, exist_ok=True)
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
    for pid, width, height, bits, paint in PICTURES:
        if args.only and pid not in args.only:
            continue
        c = Canvas(width, height, scale=3)
        paint(c)
        pixels, _ = c.downsample()
        if bits == 4:
            palette = SPLASH_PALETTE
            indices = to_indices(pixels, palette, dither=0.55)
        else:
            palette = median_cut(pixels, 256)
            indices = to_indices(pixels, palette)
        data = dib_resource(indices, palette, bits)
        with open(os.path.join(out_dir, f"{pid}.dib"), "wb") as f:
            f.write(data)
        if args.preview:
            with open(os.path.join(args.preview, f"{pid}.png"), "wb") as f:
                f.write(png(indices_to_pixels(indices, palette)))
            with open(os.path.join(args.preview, f"{pid}.bmp"), "wb") as f:
                f.write(bmp_file(data))
        print(f"{pid}: {width}x{height}, {bits} bits, {len(data)} bytes")

    if not args.no_icons:
        icon_dir = os.path.join(ROOT, "src", "ui", "pictures", "icons")
        os.makedirs(icon_dir, exist_ok=True)
        for size in (16, 24, 32, 48, 64, 128, 256):
            pixels, alpha = icon_canvas(size).downsample()
            with open(os.path.join(icon_dir, f"trelmont-{size}.png"), "wb") as f:
                f.write(png(pixels, alpha))
            print(f"icon {size}")


if __name__ == "__main__":
    main()
