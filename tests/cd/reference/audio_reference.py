#!/usr/bin/env python3
"""Independent reference values for the ADPCM and audio-output tests.

Prints the constants that tests/cd/adpcm_test.cpp, audio_output_test.cpp and
resampler_test.cpp compare against. Written from the hardware description,
not from the C++ code.
"""
import math
import struct

MASK64 = (1 << 64) - 1


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def fnv(frames, h=0xcbf29ce484222325):
    for l, r in frames:
        for b in ((l & 0xFF), (l >> 8) & 0xFF, (r & 0xFF), (r >> 8) & 0xFF):
            h = ((h ^ b) * 0x100000001b3) & MASK64
    return h


# ---- ADPCM decoder ----
STEPS = [16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143,
         157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
         1060, 1166, 1282, 1411, 1552]
MOVES = [-1, -1, -1, -1, 2, 4, 6, 8]


def decode(data):
    value, index, out = 2048, 0, []
    for byte in data:
        for code in (byte >> 4, byte & 15):
            step = STEPS[index]
            delta = step // 8 + (step // 4 if code & 1 else 0) + (step // 2 if code & 2 else 0) + (step if code & 4 else 0)
            value = (value - delta if code & 8 else value + delta) % 4096
            index = min(48, max(0, index + MOVES[code & 7]))
            out.append(value)
    return out


ADPCM_BYTES = [0x80, 0x77, 0x77, 0x07, 0xFF, 0xFF, 0xFF, 0xF8, 0x12, 0x34, 0xCD, 0xEF]
print('adpcm values', decode(ADPCM_BYTES))

# ---- kernel and resampler ----
fc = 40000.0 / 44100.0
kernel = []
for r in range(160):
    raw = []
    for j in range(64):
        x = j - 31 - r / 160.0
        if abs(x) >= 32:
            raw.append(0.0)
            continue
        t = fc * x
        s = 1.0 if t == 0.0 else math.sin(math.pi * t) / (math.pi * t)
        w = 0.42 + 0.5 * math.cos(math.pi * x / 32.0) + 0.08 * math.cos(2.0 * math.pi * x / 32.0)
        raw.append(fc * s * w)
    total = 0.0
    for v in raw:
        total += v
    taps = [int(math.floor(abs(v / total * 2**30) + 0.5)) * (1 if v >= 0 else -1) for v in raw]
    big = max(range(64), key=lambda j: (taps[j], -j))
    taps[big] += 2**30 - sum(taps)
    kernel.append(taps)
print('kernel r0 t31', kernel[0][31], 'r80 t31', kernel[80][31], 'r80 t32', kernel[80][32])
print('kernel r159 t0..3', kernel[159][:4], 'r37 t40', kernel[37][40])


def q30(s):
    q = (abs(s) + (1 << 29)) >> 30
    q = q if s >= 0 else -q
    return max(-32768, min(32767, q))


def resample(frames):
    hist = [(0, 0)] * 64
    wi = phase = 0
    out = []
    for f in frames:
        hist[wi] = f
        count = (phase + 160) // 147
        for i in range(count):
            row = kernel[phase + 13 - 147 * i]
            l = sum(row[j] * hist[(wi - j) % 64][0] for j in range(64))
            r = sum(row[j] * hist[(wi - j) % 64][1] for j in range(64))
            out.append((q30(l), q30(r)))
        phase = (phase + 160) % 147
        wi = (wi + 1) % 64
    return out


def test_input(n):
    # Deterministic pattern exercising both signs and full scale.
    return [(int(30000 * math.sin(i * 0.3)), (i * 977) % 65536 - 32768) for i in range(n)]


res = resample(test_input(300))
print('resampled count', len(res), 'hash', fnv(res), 'first', res[:3], 'at 100', res[100])

# ---- presentation filters ----
def psg_filter(sums):
    px = [0.0, 0.0]
    py = [0.0, 0.0]
    out = []
    for pair in sums:
        res_pair = []
        for s in range(2):
            x = f32(f32(pair[s]) * f32(0.5))
            y = f32(f32(x - px[s]) + f32(py[s] * f32(0.9985)))
            px[s], py[s] = x, y
            res_pair.append(int(max(-32768.0, min(32767.0, y))))
        out.append(tuple(res_pair))
    return out


def adpcm_filter(values, gains):
    px = py = z = 0.0
    g = 1.0
    out = []
    for v, gain in zip(values, gains):
        x = f32(f32(v - 2048) * f32(10.0))
        y = f32(f32(x - px) + f32(py * f32(0.997)))
        px, py = x, y
        z = f32(z + f32(f32(y - z) * f32(0.4)))
        g = f32(g + f32(f32(f32(gain) - g) * f32(0.003)))
        out.append(int(max(-32768.0, min(32767.0, f32(z * g)))))
    return out


psg_in = [(1000, -2000)] * 5 + [(65000, -65000)] * 3 + [(0, 0)] * 4 + [(123457, -7)]
print('psg filter', psg_filter(psg_in))
ad_vals = [4095] * 4 + [0] * 4 + [2048, 3000, 1000, 2500]
ad_gains = [1.0] * 6 + [0.5, 0.25, 0.0, 1.0, 0.75, 0.1]
print('adpcm filter', adpcm_filter(ad_vals, ad_gains))

# ---- ring hash ----
print('ring hash', fnv([(0, 0), (1, -1), (32767, -32768), (-2, 258)]))

# ---- ADPCM sample period ----
for rate in (15, 0, 7):
    print('period', rate, ((16 - rate) * 21477273 * 65536 + 16048) // 32100)
