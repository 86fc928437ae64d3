#!/usr/bin/python3
"""Generate Corvel's logo (corvel.svg) and window background (new-bg.png).

Both files are drawn from numbers in this script, so a rerun reproduces them
byte for byte.

The wordmark is built from geometric pieces: every letter is cut by two thin
horizontal slices, the way a sample gets cut into slices, and each letter sits
on its own short bar, like a region on a timeline. Every piece is one plain
filled path, with no strokes, groups or transforms, so JUCE's SVG parser draws
it exactly.

The background is near-black with a warm tint. Only its top and bottom bands
show in the app (a black panel covers the middle), so the faint gold detail
lives there.

Needs the Debian bookworm packages python3-numpy and python3-pil.

Usage:  /usr/bin/python3 scripts/make-artwork.py [OUTPUT_DIR]   (default: assets/)
"""

import math
import os
import sys

import numpy as np
from PIL import Image

GOLD = "#D9C186"

# ---------------------------------------------------------------- logo ----

VIEW_W, VIEW_H = 759, 231
CAP_H = 160.0        # letter height
STROKE = 32.0        # stem and bar weight
SLICE = 7.0          # height of the two slice gaps
RULE_GAP = 10.0      # space between the letters and their bars
RULE_H = 5.0         # bar thickness

TOP = (VIEW_H - (CAP_H + RULE_GAP + RULE_H)) / 2.0
BOTTOM = TOP + CAP_H
# The slices fall between the E's arms so every arm survives whole.
Y1 = TOP + 44.5      # end of the upper band
Y2 = Y1 + SLICE      # start of the middle band
Y3 = TOP + 108.5     # end of the middle band
Y4 = Y3 + SLICE      # start of the lower band


def fmt(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


class PathData:
    """Collects absolute M/L/A/Z commands for one closed outline."""

    def __init__(self, x, y):
        self.commands = ["M%s %s" % (fmt(x), fmt(y))]
        self.x, self.y = x, y

    def line(self, x, y):
        if abs(x - self.x) > 1e-9 or abs(y - self.y) > 1e-9:
            self.commands.append("L%s %s" % (fmt(x), fmt(y)))
        self.x, self.y = x, y
        return self

    def arc(self, cx, cy, r, a0, a1):
        """Circle arc around (cx, cy) from angle a0 to a1 (y axis points down,
        so increasing angles run clockwise on screen)."""
        if abs(a1 - a0) < 1e-9:
            return self
        x, y = cx + r * math.cos(a1), cy + r * math.sin(a1)
        large = 1 if abs(a1 - a0) > math.pi else 0
        sweep = 1 if a1 > a0 else 0
        self.commands.append("A%s %s 0 %d %d %s %s"
                          % (fmt(r), fmt(r), large, sweep, fmt(x), fmt(y)))
        self.x, self.y = x, y
        return self

    def close(self):
        return " ".join(self.commands) + " Z"


def polygon(points):
    p = PathData(*points[0])
    for x, y in points[1:]:
        p.line(x, y)
    return p.close()


def rect(x0, y0, x1, y1):
    return polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


class Stadium:
    """A tall capsule: two half circles joined by straight sides.

    Its outline is walked clockwise from the left end of the top half circle:
    segment 0 is the top arc, 1 the right side, 2 the bottom arc, 3 the left
    side. A position on it is a float: segment index plus fraction."""

    def __init__(self, x0, y0, width, height):
        self.r = width / 2.0
        self.cx = x0 + self.r
        self.cy_top = y0 + self.r
        self.cy_bot = y0 + height - self.r

    def position(self, side, y):
        r, straight = self.r, self.cy_bot - self.cy_top
        if y < self.cy_top:
            s = math.asin(max(-1.0, (y - self.cy_top) / r))
            return 1.0 + s / math.pi if side > 0 else -s / math.pi
        if y > self.cy_bot:
            s = math.asin(min(1.0, (y - self.cy_bot) / r))
            return 2.0 + s / math.pi if side > 0 else 3.0 - s / math.pi
        if straight <= 0:
            return 1.0 if side > 0 else 3.0
        if side > 0:
            return 1.0 + (y - self.cy_top) / straight
        return 3.0 + (self.cy_bot - y) / straight

    def point(self, t):
        seg = math.floor(t)
        f = t - seg
        seg %= 4
        if seg == 0:
            a = -math.pi + f * math.pi
            return self.cx + self.r * math.cos(a), self.cy_top + self.r * math.sin(a)
        if seg == 1:
            return self.cx + self.r, self.cy_top + f * (self.cy_bot - self.cy_top)
        if seg == 2:
            a = f * math.pi
            return self.cx + self.r * math.cos(a), self.cy_bot + self.r * math.sin(a)
        return self.cx - self.r, self.cy_bot - f * (self.cy_bot - self.cy_top)

    def walk(self, path, t0, t1, clockwise):
        """Append the outline from t0 to t1 (the path is already at t0)."""
        if clockwise:
            while t1 < t0:
                t1 += 4.0
        else:
            while t1 > t0:
                t1 -= 4.0
        t = t0
        while abs(t1 - t) > 1e-9:
            seg = math.floor(t + 1e-9) if clockwise else math.ceil(t - 1e-9) - 1
            end = min(t1, seg + 1.0) if clockwise else max(t1, float(seg))
            self._segment(path, seg % 4, t - seg, end - seg)
            t = end

    def _segment(self, path, seg, f0, f1):
        if seg in (1, 3):
            x, y = self.point(seg + f1)
            path.line(x, y)
        elif seg == 0:
            path.arc(self.cx, self.cy_top, self.r,
                     -math.pi + f0 * math.pi, -math.pi + f1 * math.pi)
        else:
            path.arc(self.cx, self.cy_bot, self.r, f0 * math.pi, f1 * math.pi)


def ring_piece(outer, inner, start, end):
    """The stretch of a stadium ring between two cuts, walked clockwise on the
    outer outline from start to end and back on the inner one.

    A cut is either (side, y) for a horizontal cut at height y on the left
    (-1) or right (+1), or a bare outline position for a radial cut (the two
    outlines share their arc centres, so one position serves both)."""

    def positions(cut):
        if isinstance(cut, tuple):
            return outer.position(*cut), inner.position(*cut)
        return cut, cut

    t0, u0 = positions(start)
    t1, u1 = positions(end)
    p = PathData(*outer.point(t0))
    outer.walk(p, t0, t1, True)
    p.line(*inner.point(u1))
    inner.walk(p, u1, u0, False)
    return p.close()


def stadium_pair(x0, width):
    outer = Stadium(x0, TOP, width, CAP_H)
    inner = Stadium(x0 + STROKE, TOP + STROKE, width - 2 * STROKE, CAP_H - 2 * STROKE)
    return outer, inner


# The C's ends are cut radially this far above and below the horizontal, so
# its mouth opens wider than the O's slice gaps.
C_TERMINAL_ANGLE = math.radians(38.0)


def letter_c(x0, width):
    outer, inner = stadium_pair(x0, width)
    top_end = 1.0 - C_TERMINAL_ANGLE / math.pi
    bottom_start = 2.0 + C_TERMINAL_ANGLE / math.pi
    return [
        ring_piece(outer, inner, (-1, Y1), top_end),        # top arch
        ring_piece(outer, inner, (-1, Y3), (-1, Y2)),       # left side
        ring_piece(outer, inner, bottom_start, (-1, Y4)),   # bottom bowl
    ]


def letter_o(x0, width):
    outer, inner = stadium_pair(x0, width)
    return [
        ring_piece(outer, inner, (-1, Y1), (+1, Y1)),
        ring_piece(outer, inner, (-1, Y3), (-1, Y2)),
        ring_piece(outer, inner, (+1, Y2), (+1, Y3)),
        ring_piece(outer, inner, (+1, Y4), (-1, Y4)),
    ]


def letter_r(x0, width):
    bowl_h = Y3 - TOP
    rb = bowl_h / 2.0
    ri = rb - STROKE
    cy = TOP + rb
    xb = x0 + width - 6.0 - rb        # bowl stops short of the leg's foot
    stem_r = x0 + STROKE

    def ang(r, y):
        return math.asin((y - cy) / r)

    top = PathData(x0, TOP).line(xb, TOP)
    top.arc(xb, cy, rb, -math.pi / 2, ang(rb, Y1))
    top.line(xb + math.sqrt(ri * ri - (Y1 - cy) ** 2), Y1)
    top.arc(xb, cy, ri, ang(ri, Y1), -math.pi / 2)
    top.line(stem_r, TOP + STROKE).line(stem_r, Y1).line(x0, Y1)

    mid = PathData(x0, Y2).line(stem_r, Y2).line(stem_r, Y3 - STROKE).line(xb, Y3 - STROKE)
    mid.arc(xb, cy, ri, math.pi / 2, ang(ri, Y2))
    mid.line(xb + math.sqrt(rb * rb - (Y2 - cy) ** 2), Y2)
    mid.arc(xb, cy, rb, ang(rb, Y2), math.pi / 2)
    mid.line(x0, Y3)

    # The leg runs from the bowl's foot to the letter's right edge; only the
    # stretch inside the lower band is drawn.
    leg_w = 38.0
    foot_x = x0 + width - leg_w
    head_x = x0 + 42.0
    shift = (Y4 - Y3) / (BOTTOM - Y3) * (foot_x - head_x)
    leg = polygon([(head_x + shift, Y4), (head_x + shift + leg_w, Y4),
                   (foot_x + leg_w, BOTTOM), (foot_x, BOTTOM)])
    return [top.close(), mid.close(), rect(x0, Y4, stem_r, BOTTOM), leg]


# The V's arms are a little lighter than the stems, as diagonals read heavier.
V_ARM_W = 31.0


def v_width():
    """Width at which the V's inner edges meet in the middle of the lower
    slice gap, so the vertex itself is hidden by the cut."""
    f = ((Y3 + Y4) / 2.0 - TOP) / CAP_H
    half = V_ARM_W * (1.0 - f / 2.0) / (1.0 - f)
    return 2.0 * half


def letter_v(x0, width):
    arm_w = V_ARM_W
    xm = x0 + width / 2.0
    x1 = x0 + width

    def left_out(y):
        return x0 + (xm - arm_w / 2 - x0) * (y - TOP) / CAP_H

    def left_in(y):
        return left_out(y) + arm_w

    def right_in(y):
        return 2 * xm - left_in(y)

    def right_out(y):
        return 2 * xm - left_out(y)

    return [
        polygon([(x0, TOP), (x0 + arm_w, TOP), (left_in(Y1), Y1), (left_out(Y1), Y1)]),
        polygon([(x1 - arm_w, TOP), (x1, TOP), (right_out(Y1), Y1), (right_in(Y1), Y1)]),
        polygon([(left_out(Y2), Y2), (left_in(Y2), Y2), (left_in(Y3), Y3), (left_out(Y3), Y3)]),
        polygon([(right_in(Y2), Y2), (right_out(Y2), Y2), (right_out(Y3), Y3), (right_in(Y3), Y3)]),
        polygon([(left_out(Y4), Y4), (right_out(Y4), Y4),
                 (xm + arm_w / 2, BOTTOM), (xm - arm_w / 2, BOTTOM)]),
    ]


def letter_e(x0, width):
    stem_r = x0 + STROKE
    mid_top = TOP + (CAP_H - STROKE) / 2.0
    return [
        polygon([(x0, TOP), (x0 + width, TOP), (x0 + width, TOP + STROKE),
                 (stem_r, TOP + STROKE), (stem_r, Y1), (x0, Y1)]),
        polygon([(x0, Y2), (stem_r, Y2), (stem_r, mid_top), (x0 + width - 8.0, mid_top),
                 (x0 + width - 8.0, mid_top + STROKE), (stem_r, mid_top + STROKE),
                 (stem_r, Y3), (x0, Y3)]),
        polygon([(x0, Y4), (stem_r, Y4), (stem_r, BOTTOM - STROKE),
                 (x0 + width, BOTTOM - STROKE), (x0 + width, BOTTOM), (x0, BOTTOM)]),
    ]


def letter_l(x0, width):
    stem_r = x0 + STROKE
    return [
        rect(x0, TOP, stem_r, Y1),
        rect(x0, Y2, stem_r, Y3),
        polygon([(x0, Y4), (stem_r, Y4), (stem_r, BOTTOM - STROKE),
                 (x0 + width, BOTTOM - STROKE), (x0 + width, BOTTOM), (x0, BOTTOM)]),
    ]


# (drawing function, width, space after the letter)
LETTERS = [
    (letter_c, 116.0, 18.0),
    (letter_o, 120.0, 18.0),
    (letter_r, 106.0, 12.0),
    (letter_v, v_width(), 12.0),
    (letter_e, 88.0, 18.0),
    (letter_l, 82.0, 0.0),
]

# The app draws the logo as exactly this many gold paths; catch a layout
# change that adds or drops one.
PATH_COUNT = 28


def logo_svg():
    total = sum(w + gap for _, w, gap in LETTERS)
    x = (VIEW_W - total) / 2.0
    paths, bars = [], []
    for draw, width, gap in LETTERS:
        paths += draw(x, width)
        bars.append(rect(x, BOTTOM + RULE_GAP, x + width, BOTTOM + RULE_GAP + RULE_H))
        x += width + gap
    paths += bars
    if len(paths) != PATH_COUNT:
        raise SystemExit("logo has %d pieces, expected %d" % (len(paths), PATH_COUNT))

    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d" width="%d" height="%d">'
             % (VIEW_W, VIEW_H, VIEW_W, VIEW_H)]
    for d in paths:
        lines.append('  <path fill="%s" d="%s"/>' % (GOLD, d))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------- background ----

BG_W, BG_H = 2800, 1216
SEED = 20240611

# Rows that stay visible in the app; the black panel covers the rest.
TOP_BAND_END = 276
BOTTOM_BAND_START = 1096


def bayer(n):
    """n x n ordered-dither thresholds in [-0.5, 0.5)."""
    m = np.zeros((1, 1))
    while m.shape[0] < n:
        m = np.block([[4 * m, 4 * m + 2], [4 * m + 3, 4 * m + 1]])
    return (m + 0.5) / m.size - 0.5


def waveform_peaks(rng, width):
    """Per-column peak levels of a made-up one-bar drum loop: kicks, a snare
    and hats, each a sharp attack with its own decay, so the overview looks
    like real audio rather than a regular pattern."""
    x = np.arange(width, dtype=np.float64)
    step = width / 16.0
    env = np.zeros(width)
    #           step, level, decay (in steps), roughness
    pattern = [(0, 1.00, 0.9, 0.25), (3, 0.55, 0.5, 0.25), (6, 0.70, 0.6, 0.3),
               (8, 0.95, 0.9, 0.25), (10, 0.50, 0.45, 0.3), (12, 0.85, 1.3, 0.6),
               (14, 0.45, 0.4, 0.3)]
    for i in range(16):
        pattern.append((i + 0.5, 0.26, 0.18, 0.8))     # off-beat hats
    for pos, level, decay, rough in pattern:
        t = x - (pos * step + rng.uniform(-2.0, 2.0))
        attack = np.clip(t / 6.0, 0.0, 1.0)
        hit = attack * np.exp(-np.maximum(t, 0.0) / (decay * step))
        # A little wobble in the tail, as a drum's body rings and beats.
        wobble = 1.0 + rough * 0.35 * np.sin(t / rng.uniform(9.0, 23.0))
        env = np.maximum(env, level * hit * wobble)
    env = np.maximum(env, 0.05)
    jitter = np.abs(rng.normal(0.0, 1.0, width)) * 0.22 + 0.7
    return np.clip(env * jitter, 0.0, 1.0)


def background():
    rng = np.random.default_rng(SEED)
    ys, xs = np.mgrid[0:BG_H, 0:BG_W].astype(np.float32)
    u = xs / (BG_W - 1)
    v = ys / (BG_H - 1)
    gold = np.array([217.0, 193.0, 134.0], np.float32)

    # How much of each row shows: 1 in the top and bottom bands, fading to 0
    # a little way under the panel so nothing ends with a hard edge.
    visible = np.clip((TOP_BAND_END + 24.0 - ys) / 48.0, 0.0, 1.0) \
        + np.clip((ys - (BOTTOM_BAND_START - 24.0)) / 48.0, 0.0, 1.0)

    # Near-black base, warmer and a touch lighter towards the top.
    base = np.array([13.0, 11.5, 9.0], np.float32)
    lift = (1.0 - v) ** 2 * 7.0
    img = base[None, None, :] + lift[..., None] * np.array([1.0, 0.8, 0.5], np.float32)

    # A soft warm glow behind the title area (top centre) and a weaker one
    # along the bottom edge.
    glow_top = np.exp(-(((u - 0.5) / 0.40) ** 2 + ((v - 0.0) / 0.22) ** 2))
    glow_bot = np.exp(-(((u - 0.5) / 0.55) ** 2 + ((v - 1.02) / 0.12) ** 2))
    img += (glow_top * 22.0 + glow_bot * 12.0)[..., None] * (gold / 255.0)

    # Everything gold below fades out towards the left and right edges.
    fade = np.clip(np.sin(np.pi * u) * 1.25, 0.0, 1.0) ** 1.5
    ink = np.zeros((BG_H, BG_W), np.float32)

    # Hairlines framing each visible band.
    def hairline(y, strength, width=1.1):
        d = np.abs(ys - y) / width
        return np.exp(-d * d) * strength

    for y, strength in ((38, 0.16), (52, 0.07), (236, 0.09), (252, 0.20),
                        (1118, 0.20), (1134, 0.09), (1182, 0.07)):
        ink += hairline(y, strength)

    # Ruler ticks hanging off the inner hairlines, like a timeline.
    def ticks(y0, direction):
        tx = np.mod(xs - BG_W / 2 + 35.0, 70.0)
        tx_major = np.mod(xs - BG_W / 2 + 175.0, 350.0)
        minor = (np.abs(tx - 35.0) < 0.9) & (direction * (ys - y0) > 0) \
            & (direction * (ys - y0) < 10)
        major = (np.abs(tx_major - 175.0) < 1.0) & (direction * (ys - y0) > 0) \
            & (direction * (ys - y0) < 18)
        return np.where(major, 0.18, np.where(minor, 0.11, 0.0))

    ink += ticks(252.0, +1) + ticks(1118.0, -1)

    # A faint sample waveform across the top band.
    centre, half_height = 144.0, 72.0
    x0, x1 = int(BG_W * 0.06), int(BG_W * 0.94)
    peaks = np.zeros(BG_W)
    peaks[x0:x1] = waveform_peaks(rng, x1 - x0)
    amp = (peaks * half_height).astype(np.float32)[None, :]
    cover = np.clip(amp - np.abs(ys - centre) + 0.5, 0.0, 1.0)
    ink += cover * 0.04 * (ys < TOP_BAND_END)
    ink += hairline(centre, 0.06, 0.8) * (amp > 0)

    # Fine diagonal hatching, only where the picture shows.
    period = 22.0
    phase = np.mod(xs + ys, period)
    ink += np.exp(-((phase - period / 2) / 0.8) ** 2) * 0.03 * visible

    img += (ink * fade)[..., None] * (gold[None, None, :] - img)

    # Vignette towards the corners.
    r = np.sqrt(((u - 0.5) / 0.62) ** 2 + ((v - 0.5) / 0.9) ** 2)
    img *= (1.0 - 0.45 * np.clip(r - 0.45, 0.0, 1.0) ** 1.4)[..., None]

    # Light film grain where the picture shows; the covered middle stays
    # smooth, which also keeps the file small. Ordered dithering hides the
    # 8-bit steps of the dark gradients.
    grain = rng.normal(0.0, 0.9, (BG_H, BG_W)).astype(np.float32) * visible
    img += grain[..., None]
    threshold = np.tile(bayer(8), (BG_H // 8 + 1, BG_W // 8 + 1))[:BG_H, :BG_W]
    img += threshold.astype(np.float32)[..., None]

    rgb = np.clip(np.floor(img + 0.5), 0, 255).astype(np.uint8)
    alpha = np.full((BG_H, BG_W, 1), 255, np.uint8)
    return Image.fromarray(np.concatenate([rgb, alpha], axis=2), "RGBA")


def main():
    repo_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo_root, "assets")
    os.makedirs(out_dir, exist_ok=True)

    svg_path = os.path.join(out_dir, "corvel.svg")
    with open(svg_path, "w", encoding="utf-8") as fh:
        fh.write(logo_svg())
    print(svg_path)

    png_path = os.path.join(out_dir, "new-bg.png")
    background().save(png_path, "PNG", optimize=True)
    print(png_path)


if __name__ == "__main__":
    main()
