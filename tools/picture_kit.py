"""Drawing kit for the program's pictures: a small supersampled polygon rasteriser, colour
quantisation and writers for the BMP layouts the program reads and for PNG (standard library only).

Shapes are polygons (ellipses, rounded rectangles, thick lines and arcs are turned into polygons);
a canvas is drawn at `scale` times the output size and averaged down, which smooths the edges.
"""

import math
import struct
import zlib


def rgb(hex_text):
    hex_text = hex_text.lstrip("#")
    return int(hex_text, 16)


def split(c):
    return (c >> 16) & 255, (c >> 8) & 255, c & 255


def join(r, g, b):
    return (int(r) << 16) | (int(g) << 8) | int(b)


def mix(c0, c1, t):
    t = max(0.0, min(1.0, t))
    r0, g0, b0 = split(c0)
    r1, g1, b1 = split(c1)
    return join(round(r0 + (r1 - r0) * t), round(g0 + (g1 - g0) * t), round(b0 + (b1 - b0) * t))


# ---------------------------------------------------------------------------------------------
# Shapes as point lists (output units; the canvas scales them).

def ellipse(cx, cy, rx, ry, steps=72):
    return [(cx + rx * math.cos(2 * math.pi * i / steps), cy + ry * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]


def rounded_rect(x0, y0, x1, y1, r, steps=8):
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
    pts = []
    corners = [(x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)]
    for cx, cy, start in corners:
        for i in range(steps + 1):
            a = math.radians(start + 90 * i / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def thick_line(points, width, steps=10):
    """A polyline stroked with round caps and joins, as a list of polygons (one per segment and
    one disc per joint), which are filled one after another in the same colour."""
    r = width / 2
    polys = []
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        dx, dy = bx - ax, by - ay
        length = math.hypot(dx, dy) or 1
        nx, ny = -dy / length * r, dx / length * r
        polys.append([(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)])
    for x, y in points:
        polys.append(ellipse(x, y, r, r, steps * 2))
    return polys


def arc_band(cx, cy, r_in, r_out, a0, a1, steps=40):
    """A ring segment from angle a0 to a1 (degrees, clockwise on screen)."""
    outer = [(cx + r_out * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
              cy + r_out * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]
    inner = [(cx + r_in * math.cos(math.radians(a1 - (a1 - a0) * i / steps)),
              cy + r_in * math.sin(math.radians(a1 - (a1 - a0) * i / steps))) for i in range(steps + 1)]
    return outer + inner


def star4(cx, cy, r, inner=0.28):
    pts = []
    for i in range(8):
        a = math.pi / 2 * (i // 2) + (math.pi / 4 if i % 2 else 0) - math.pi / 2
        rr = r if i % 2 == 0 else r * inner
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    return pts


def translate(points, dx, dy):
    return [(x + dx, y + dy) for x, y in points]


def rotate(points, cx, cy, degrees):
    a = math.radians(degrees)
    ca, sa = math.cos(a), math.sin(a)
    return [(cx + (x - cx) * ca - (y - cy) * sa, cy + (x - cx) * sa + (y - cy) * ca) for x, y in points]


# ---------------------------------------------------------------------------------------------

class Canvas:
    """RGB (optionally with alpha) pixels at `scale` times the output size."""

    def __init__(self, width, height, scale=3, alpha=False):
        self.width, self.height, self.scale = width, height, scale
        self.w, self.h = width * scale, height * scale
        self.alpha = alpha
        self.rows = [[0] * self.w for _ in range(self.h)]
        self.cover = [[0] * self.w for _ in range(self.h)] if alpha else None

    def vertical_gradient(self, stops):
        """Fills the canvas; stops are (t, colour) with t from 0 (top) to 1 (bottom)."""
        for y in range(self.h):
            t = (y + 0.5) / self.h
            self.rows[y][:] = [gradient_at(stops, t)] * self.w
            if self.alpha:
                self.cover[y][:] = [1] * self.w

    def fill(self, polygon, colour, opacity=1.0, gradient=None):
        """Fills a polygon (even-odd). `colour` is a colour, or None with `gradient` =
        (y0, y1, stops) for a vertical gradient across the shape in output units."""
        s = self.scale
        pts = [(x * s, y * s) for x, y in polygon]
        ys = [p[1] for p in pts]
        top = max(0, int(math.floor(min(ys))))
        bottom = min(self.h - 1, int(math.ceil(max(ys))))
        edges = list(zip(pts, pts[1:] + pts[:1]))
        for y in range(top, bottom + 1):
            yc = y + 0.5
            xs = []
            for (x0, y0), (x1, y1) in edges:
                if (y0 <= yc < y1) or (y1 <= yc < y0):
                    xs.append(x0 + (yc - y0) * (x1 - x0) / (y1 - y0))
            if len(xs) < 2:
                continue
            xs.sort()
            c = colour
            if gradient is not None:
                g0, g1, stops = gradient
                c = gradient_at(stops, (yc / s - g0) / max(1e-6, g1 - g0))
            row = self.rows[y]
            for i in range(0, len(xs) - 1, 2):
                a = max(0, int(math.floor(xs[i] + 0.5)))
                b = min(self.w, int(math.floor(xs[i + 1] + 0.5)))
                if b <= a:
                    continue
                if opacity >= 1.0:
                    row[a:b] = [c] * (b - a)
                elif self.alpha:
                    # A see-through shape only tints what is there already.
                    cov = self.cover[y]
                    row[a:b] = [mix(p, c, opacity) if cov[a + i] else p for i, p in enumerate(row[a:b])]
                else:
                    row[a:b] = [mix(p, c, opacity) for p in row[a:b]]
                if self.alpha and opacity >= 1.0:
                    self.cover[y][a:b] = [1] * (b - a)

    def fill_all(self, polygons, colour, opacity=1.0):
        for p in polygons:
            self.fill(p, colour, opacity)

    def downsample(self):
        """The picture at output size: a list of rows of colours (and of alphas 0..255)."""
        s = self.scale
        n = s * s
        out, out_alpha = [], []
        for oy in range(self.height):
            src = self.rows[oy * s:(oy + 1) * s]
            cov = self.cover[oy * s:(oy + 1) * s] if self.alpha else None
            row, arow = [], []
            for ox in range(self.width):
                r = g = b = k = 0
                for yy in range(s):
                    line = src[yy]
                    cl = cov[yy] if cov else None
                    for xx in range(ox * s, ox * s + s):
                        if cl is not None and not cl[xx]:
                            continue
                        c = line[xx]
                        r += c >> 16
                        g += (c >> 8) & 255
                        b += c & 255
                        k += 1
                if k:
                    row.append(join(r / k + 0.5, g / k + 0.5, b / k + 0.5))
                else:
                    row.append(0)
                arow.append(round(255 * k / n))
            out.append(row)
            out_alpha.append(arow)
        return out, (out_alpha if self.alpha else None)


def gradient_at(stops, t):
    t = max(0.0, min(1.0, t))
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / max(1e-9, t1 - t0))
    return stops[-1][1]


# ---------------------------------------------------------------------------------------------
# Colour reduction.

def median_cut(pixels, count):
    """A palette of at most `count` colours for the pixels (rows of colours)."""
    histogram = {}
    for row in pixels:
        for c in row:
            histogram[c] = histogram.get(c, 0) + 1
    colours = list(histogram.items())
    if len(colours) <= count:
        return [c for c, _ in colours]
    boxes = [colours]
    while len(boxes) < count:
        # Split the box with the widest channel range, weighted by its pixel count.
        best, best_score, best_channel = None, -1, 0
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            weight = sum(n for _, n in box)
            for ch, shift in enumerate((16, 8, 0)):
                values = [(c >> shift) & 255 for c, _ in box]
                score = (max(values) - min(values)) * math.sqrt(weight)
                if score > best_score:
                    best, best_score, best_channel = i, score, ch
        if best is None:
            break
        box = boxes.pop(best)
        shift = (16, 8, 0)[best_channel]
        box.sort(key=lambda item: (item[0] >> shift) & 255)
        total = sum(n for _, n in box)
        acc, cut = 0, 1
        for j, (_, n) in enumerate(box):
            acc += n
            if acc >= total / 2:
                cut = max(1, min(len(box) - 1, j + 1))
                break
        boxes.append(box[:cut])
        boxes.append(box[cut:])
    palette = []
    for box in boxes:
        weight = sum(n for _, n in box)
        r = sum((c >> 16) * n for c, n in box) / weight
        g = sum(((c >> 8) & 255) * n for c, n in box) / weight
        b = sum((c & 255) * n for c, n in box) / weight
        palette.append(join(r + 0.5, g + 0.5, b + 0.5))
    return palette


def nearest_index(palette, c, cache):
    hit = cache.get(c)
    if hit is not None:
        return hit
    r, g, b = split(c)
    best, best_d = 0, 1 << 30
    for i, p in enumerate(palette):
        pr, pg, pb = split(p)
        d = 3 * (r - pr) ** 2 + 4 * (g - pg) ** 2 + 2 * (b - pb) ** 2
        if d < best_d:
            best, best_d = i, d
    cache[c] = best
    return best


BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def to_indices(pixels, palette, dither=0.0):
    """Maps every pixel to its nearest palette entry; `dither` (0..1) adds ordered dithering of
    that many palette steps, which keeps gradients smooth in a small palette."""
    cache = {}
    out = []
    for y, row in enumerate(pixels):
        line = []
        for x, c in enumerate(row):
            if dither:
                d = (BAYER4[y % 4][x % 4] / 16.0 - 0.5) * dither * 34
                r, g, b = split(c)
                c = join(min(255, max(0, r + d)), min(255, max(0, g + d)), min(255, max(0, b + d)))
            line.append(nearest_index(palette, c, cache))
        out.append(line)
    return out


# ---------------------------------------------------------------------------------------------
# Writers.

def dib_resource(indices, palette, bits):
    """The resource form: 40-byte information header, full colour table (2**bits entries), then
    the pixel rows bottom-up, each padded to 4 bytes."""
    height = len(indices)
    width = len(indices[0])
    entries = 1 << bits
    table = b"".join(struct.pack("<BBBB", c & 255, (c >> 8) & 255, c >> 16, 0)
                     for c in (palette + [0] * entries)[:entries])
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for row in reversed(indices):
        if bits == 8:
            data = bytes(row)
        elif bits == 4:
            padded = row + [0] * (len(row) % 2)
            data = bytes((padded[i] << 4) | padded[i + 1] for i in range(0, len(padded), 2))
        else:
            raise ValueError("unsupported depth")
        rows.append(data + b"\0" * (stride - len(data)))
    pixels = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                         entries, 0)
    return header + table + pixels


def bmp_file(resource):
    """The file form of resource-form data: the 14-byte file header in front."""
    colours = struct.unpack_from("<I", resource, 32)[0] or (1 << struct.unpack_from("<H", resource, 14)[0])
    offset = 14 + 40 + 4 * colours
    return struct.pack("<HIHHI", 0x4D42, 14 + len(resource), 0, 0, offset) + resource


def png(pixels, alpha=None):
    height = len(pixels)
    width = len(pixels[0])
    raw = bytearray()
    for y, row in enumerate(pixels):
        raw.append(0)
        for x, c in enumerate(row):
            raw += bytes(split(c))
            if alpha is not None:
                raw.append(alpha[y][x])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    colour_type = 6 if alpha is not None else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def indices_to_pixels(indices, palette):
    return [[palette[i] for i in row] for row in indices]
