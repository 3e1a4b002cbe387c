#!/usr/bin/env python3
"""Independent evaluation of the display shader's fragment formula, written
from its description, for the expected values in display_shader_test.cpp.

Prints one C++ initialiser per shader: the RGB bytes of a 3x2 source frame
shaded onto a 7x5 destination with the default percentages, and once
more with brightness 150 and saturation 50."""
import math
import struct

SRC_W, SRC_H = 3, 2
OUT_W, OUT_H = 7, 5
SRC = [[(40 + 50 * x + 13 * y + 7 * c) for c in range(3)] for y in range(SRC_H) for x in range(SRC_W)]
PARAMS = dict(scanline=24, mask=22, grid=26, vignette=8, brightness=100, saturation=100)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def uniforms(shader, params):
    crt = shader in ("crt", "crt-mask")
    settings = [1.0 if crt else 0.0, 1.0 if shader == "smooth" else 0.0, 1.0 if shader == "lcd" else 0.0,
                1.0 if shader == "mono" else 2.0 if shader == "crt-mask" else 0.0]
    effects = [f32(f32(params[k]) / f32(100)) for k in ("scanline", "mask", "grid", "vignette")]
    color = [f32(f32(params["brightness"]) / f32(100)), f32(f32(params["saturation"]) / f32(100)), 0.0, 0.0]
    return settings, effects, color


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def fract(v):
    return v - math.floor(v)


def texel(x, y):
    x = clamp(x, 0, SRC_W - 1)
    y = clamp(y, 0, SRC_H - 1)
    return [v / 255.0 for v in SRC[y * SRC_W + x]]


def sample_linear(tx, ty):
    # tx, ty in texel units measured from texel centres.
    x0, y0 = math.floor(tx), math.floor(ty)
    ax, ay = tx - x0, ty - y0
    out = []
    for c in range(3):
        top = texel(x0, y0)[c] * (1 - ax) + texel(x0 + 1, y0)[c] * ax
        bottom = texel(x0, y0 + 1)[c] * (1 - ax) + texel(x0 + 1, y0 + 1)[c] * ax
        out.append(top * (1 - ay) + bottom * ay)
    return out


def shade(shader, params=PARAMS):
    settings, effects, color = uniforms(shader, params)
    size = (SRC_W, SRC_H)
    out = []
    for j in range(OUT_H):
        for i in range(OUT_W):
            uv = ((i + 0.5) / OUT_W, (j + 0.5) / OUT_H)
            p = [uv[k] * size[k] - 0.5 for k in range(2)]
            # dp/dx_screen: size.x / OUT_W per output pixel horizontally, no cross terms.
            footprint = [clamp(SRC_W / OUT_W, 1 / 256, 1), clamp(SRC_H / OUT_H, 1 / 256, 1)]
            f = [fract(v) for v in p]
            if settings[1] > 0.5:
                w = [smoothstep(0, 1, v) for v in f]
            else:
                w = [clamp((f[k] - 0.5) / footprint[k] + 0.5, 0, 1) for k in range(2)]
            rgb = sample_linear(math.floor(p[0]) + w[0], math.floor(p[1]) + w[1])
            if settings[0] > 0.5:
                scan = (1 - smoothstep(0.35, 0.75, footprint[1])) * effects[0]
                wave = 0.5 * math.cos(2 * math.pi * p[1])
                d = [uv[k] * 2 - 1 for k in range(2)]
                vig = clamp(1 - effects[3] * (d[0] ** 4 + d[1] ** 4), 0, 1)
                rgb = [v * (1 - scan * (0.5 - wave)) * vig for v in rgb]
            if settings[2] > 0.5:
                g = [abs(fract(uv[k] * size[k]) - 0.5) for k in range(2)]
                edge = [smoothstep(0.28, 0.5, v) for v in g]
                grid = (1 - smoothstep(0.25, 0.75, max(footprint))) * effects[2]
                rgb = [v * (1 - grid * max(edge)) for v in rgb]
            if settings[3] == 1:
                luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
                rgb = [luma] * 3
            elif settings[3] == 2:
                column = uv[0] / max(1 / OUT_W, 1e-8)
                phase = math.floor(fract(column / 3) * 3)
                rgb = [v if c == phase else v * (1 - effects[1]) for c, v in enumerate(rgb)]
            luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
            rgb = [clamp((luma + (v - luma) * color[1]) * color[0], 0, 1) for v in rgb]
            out.extend(int(math.floor(v * 255 + 0.5)) for v in rgb)
    return out


for name in ("sharp", "crt", "smooth", "lcd", "mono", "crt-mask"):
    print('{"%s", {%s}},' % (name, ", ".join(str(v) for v in shade(name))))
# Brightness 150 % and saturation 50 % on the sharp shader.
print('{"sharp-color", {%s}},' % ", ".join(str(v) for v in shade("sharp", dict(PARAMS, brightness=150, saturation=50))))
