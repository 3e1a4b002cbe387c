#!/usr/bin/env python3
"""Independent reference renderer for the video picture tests.

Draws a picture from the display controller's static rules (map and tiles,
sprite table, priority, palette, colour conversion) with per-row scroll and
control values and palette changes that take effect at a given pixel. It
knows nothing of the raster; the test decides which row each register write
reaches. Scenes never address VRAM above word 0x7FFF.

Usage: render_reference.py SCENE OUT.ppm

Scene file, little-endian: b"KOVSCENE", u32 width, u32 height,
u16 palette[512], u16 satb[256], u16 vram[32768], u16 mwr,
height x (u16 scroll_x, u16 scroll_y, u16 cr), u32 n,
n x (u32 row, u32 column, u16 index, u16 colour), u8 grey.
"""
import struct
import sys

LEVELS = [v * 255 // 7 for v in range(8)]


def rgb(colour, grey):
    r = LEVELS[(colour >> 3) & 7]
    g = LEVELS[(colour >> 6) & 7]
    b = LEVELS[colour & 7]
    if not grey:
        return (r, g, b)
    y = 0.299 * r
    y += 0.587 * g
    y += 0.114 * b
    v = int(min(y, 255.0))
    return (v, v, v)


def background(vram, x, sx, sy, mwr):
    width = [32, 64, 128, 128][(mwr >> 4) & 3]
    px = (sx + x) % (width * 8)
    ty = (sy & (0x1F8 if mwr & 0x40 else 0xF8)) // 8
    entry = vram[ty * width + px // 8]
    two = (mwr & 3) == 3
    row = ((entry & (0xFFF if two else 0x7FF)) * 16 + sy % 8) & 0xFFFF
    b = px % 8
    lo = vram[row | 8] if two and (mwr & 0x80) else vram[row]
    colour = ((lo >> (7 - b)) & 1) | (((lo >> (15 - b)) & 1) << 1)
    if not two:
        hi = vram[row | 8]
        colour |= (((hi >> (7 - b)) & 1) << 2) | (((hi >> (15 - b)) & 1) << 3)
    return 0 if colour == 0 else (entry >> 12) * 16 + colour


def sprite_cells(satb, line, mwr):
    two = ((mwr >> 2) & 3) == 1
    cells = []
    for i in range(64):
        y, x, pattern, attr = satb[4 * i:4 * i + 4]
        code = (attr >> 12) & 3
        height = [16, 32, 64, 64][code]
        top = (y & 0x3FF) - 64
        if not (top <= line < top + height):
            continue
        row = line - top
        r = height - 1 - row if attr & 0x8000 else row
        wide = bool(attr & 0x100)
        flip = bool(attr & 0x800)
        base = ((pattern >> 1) & [1023, 1021, 1017, 1017][code]) * 64
        if wide:
            base &= ~0x40
        address = base + (r // 16) * 128 + r % 16 + (32 if two and pattern & 1 else 0)
        halves = [(x & 0x3FF) - 32]
        addresses = [address + (64 if wide and flip else 0)]
        if wide:
            halves.append((x & 0x3FF) - 16)
            addresses.append(address + (0 if flip else 64))
        for sx, a in zip(halves, addresses):
            if len(cells) == 16:
                return cells
            cells.append((sx, a & 0xFFFF, (attr & 15) * 16, flip, bool(attr & 0x80)))
    return cells


def sprite_pixel(vram, cells, x, mwr):
    planes = 2 if ((mwr >> 2) & 3) == 1 else 4
    for sx, address, palette, flip, priority in cells:
        d = x - sx
        if not 0 <= d < 16:
            continue
        bit = d if flip else 15 - d
        colour = 0
        for k in range(planes):
            colour |= ((vram[(address + 16 * k) & 0xFFFF] >> bit) & 1) << k
        if colour:
            return 256 + palette + colour, priority
    return None


def main():
    data = open(sys.argv[1], 'rb').read()
    assert data[:8] == b'KOVSCENE'
    at = 8
    width, height = struct.unpack_from('<II', data, at)
    at += 8
    palette = list(struct.unpack_from('<512H', data, at))
    at += 1024
    satb = list(struct.unpack_from('<256H', data, at))
    at += 512
    vram = list(struct.unpack_from('<32768H', data, at))
    at += 65536
    (mwr,) = struct.unpack_from('<H', data, at)
    at += 2
    rows = []
    for _ in range(height):
        rows.append(struct.unpack_from('<3H', data, at))
        at += 6
    (n,) = struct.unpack_from('<I', data, at)
    at += 4
    events = []
    for _ in range(n):
        events.append(struct.unpack_from('<IIHH', data, at))
        at += 12
    grey = data[at] != 0
    events.sort(key=lambda e: (e[0], e[1]))

    out = bytearray()
    for y in range(height):
        sx, sy, cr = rows[y]
        cells = sprite_cells(satb, y, mwr) if cr & 0x40 else []
        for x in range(width):
            while events and (events[0][0], events[0][1]) <= (y, x):
                _, _, index, colour = events.pop(0)
                palette[index] = colour
            if cr & 0xC0 == 0:
                index = 256
            else:
                index = background(vram, x, sx, sy, mwr) if cr & 0x80 else 0
                if cr & 0x40:
                    s = sprite_pixel(vram, cells, x, mwr)
                    if s and (s[1] or index & 15 == 0):
                        index = s[0]
            out += bytes(rgb(palette[index], grey))
    with open(sys.argv[2], 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        f.write(out)


if __name__ == '__main__':
    main()
