#!/usr/bin/env python3
"""Draws Ambrel's icon strip and program icon as PNG files (standard library only).

resources/icons.png: ten 16x16 pictures side by side (160x16), magenta (255,0,255) as the
transparent colour: 0 floppy, 1 hard disk, 2 removable disk, 3 CD-ROM, 4 memory chip,
5 network drive, 6 recycle bin, 7 green up arrow, 8 yellow folder, 9 document.
resources/icons@2x.png: the same pictures at 32x32 (320x32) for screens at twice the
density: the pixel art enlarged by Scale2x, which smooths its diagonals and curves
instead of doubling every pixel, and the disc drawn again at the finer grid.
resources/ambrel-16.png ... ambrel-256.png: the program icon (a folder with size bars) in
the hicolor sizes 16, 32, 48, 64, 128 and 256, with real transparency.
Run: python3 scripts/make_icons.py (writes into resources/).
"""
import math
import os
import struct
import zlib

PALETTE = {
    '.': (255, 0, 255),   # transparent
    'k': (0, 0, 0),
    'w': (255, 255, 255),
    'g': (192, 192, 192),
    'd': (128, 128, 128),
    'y': (255, 224, 96),
    'o': (192, 144, 32),
    'G': (0, 160, 0),
    'L': (96, 224, 96),
    'b': (0, 64, 192),
    'B': (128, 160, 255),
    'r': (224, 32, 32),
    'c': (96, 208, 224),
    'p': (192, 64, 192),
}

FLOPPY = """
................
.kkkkkkkkkkkkkk.
.kbbwwwwwwwwbbk.
.kbbwwwwwwwwbbk.
.kbbwddddddwbbk.
.kbbwwwwwwwwbbk.
.kbbwddddddwbbk.
.kbbwwwwwwwwbbk.
.kbbbbbbbbbbbbk.
.kbbbbbbbbbbbbk.
.kbbbggggggbbbk.
.kbbbgddggggbbk.
.kbbbgddggggbbk.
.kbbbggggggbbbk.
.kkkkkkkkkkkkkk.
................
"""

HARDDISK = """
................
................
................
................
...kkkkkkkkkkkk.
..kwwwwwwwwwwdk.
.kwwwwwwwwwwdgk.
.kkkkkkkkkkkkgk.
.kggggggggggkgk.
.kggggggggggkgk.
.kggggggGGggkk..
.kddddddddddk...
.kkkkkkkkkkkk...
................
................
................
"""

REMOVABLE = """
................
................
................
....kkkkkkkk....
....kBBBBBBk....
....kBwwwwBk....
.kkkkkkkkkkkkkk.
.kwwwwwwwwwwwwk.
.kggggggggggggk.
.kgkkkkkkkkkkgk.
.kggggggggggggk.
.kggggggggggrgk.
.kddddddddddddk.
.kkkkkkkkkkkkkk.
................
................
"""

MEMORY = """
................
................
................
..g.g.g.g.g.g...
..g.g.g.g.g.g...
.kkkkkkkkkkkkkk.
.kGGGGGGGGGGGGk.
.kGkkkGkkkGkkkk.
.kGkkkGkkkGkkkk.
.kGGGGGGGGGGGGk.
.kkkkkkkkkkkkkk.
..g.g.g.g.g.g...
..g.g.g.g.g.g...
................
................
................
"""

NETWORK = """
................
..kkkkkkkkkkkk..
.kwwwwwwwwwwwdk.
.kkkkkkkkkkkkkk.
.kggggggggggggk.
.kgggggggggGggk.
.kddddddddddddk.
.kkkkkkkkkkkkkk.
.......kk.......
.......kk.......
.......kk.......
..kkkkkkkkkkkk..
..k..........k..
.kkk........kkk.
.kBk........kBk.
.kkk........kkk.
"""

TRASH = """
................
......kkkk......
..kkkkkkkkkkkk..
..kggggggggggk..
..kkkkkkkkkkkk..
...kwgwgwgwgk...
...kwgwgwgwgk...
...kwgwgwgwgk...
...kwgwgwgwgk...
...kwgwgwgwgk...
...kwgwgwgwgk...
...kwgwgwgwgk...
...kwgwgwgwgk...
...kkkkkkkkkk...
................
................
"""

UPARROW = """
................
.......kk.......
......kGGk......
.....kGLLGk.....
....kGLLLLGk....
...kGLLLLLLGk...
..kGLLLLLLLLGk..
.kkkkkLLLLkkkkk.
.....kLLLLk.....
.....kLLLLk.....
.....kLLLLk.....
.....kLLLLk.....
.....kGGGGk.....
.....kkkkkk.....
................
................
"""

FOLDER = """
................
................
..kkkkk.........
.kyyyyyk........
.kyyyyyykkkkkkk.
.kyyyyyyyyyyyyk.
.kkkkkkkkkkkkkok
.kyyyyyyyyyyyyok
.kyyyyyyyyyyyyok
.kyyyyyyyyyyyyok
.kyyyyyyyyyyyyok
.kyyyyyyyyyyyyok
.kyyyyyyyyyyyyok
.kkkkkkkkkkkkkkk
................
................
"""

DOCUMENT = """
...kkkkkkkk.....
...kwwwwwwkk....
...kwwwwwwkwk...
...kwkkkkwkkkk..
...kwwwwwwwwwk..
...kwkkkkkkkwk..
...kwwwwwwwwwk..
...kwkkkkkkkwk..
...kwwwwwwwwwk..
...kwkkkkkkkwk..
...kwwwwwwwwwk..
...kwkkkkkkkwk..
...kwwwwwwwwwk..
...kwwwwwwwwwk..
...kkkkkkkkkkk..
................
"""

APP = """
................
..kkkkk.........
.kyyyyyk........
.kyyyyyykkkkkkk.
.kyyyyyyyyyyyyk.
.kkkkkkkkkkkkkk.
.kyyyyyyyyyyyyk.
.kyykkkyyyyyyyk.
.kyykrkykkkyyyk.
.kyykrkykbkykkk.
.kyykrkykbkykGk.
.kyykrkykbkykGk.
.kyykrkykbkykGk.
.kyykkkykkkykkk.
.kkkkkkkkkkkkkk.
................
"""


def parse(art):
    rows = [r for r in art.strip('\n').split('\n')]
    assert len(rows) == 16, len(rows)
    out = []
    for r in rows:
        assert len(r) == 16, repr(r)
        out.append([PALETTE[c] for c in r])
    return out


def cdrom(size=16):
    """The disc on a size x size grid; the radii are those of the 16x16 picture, scaled."""
    k = size / 16
    img = [[PALETTE['.']] * size for _ in range(size)]
    cx = cy = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - cx, y - cy) / k
            if d > 7.3:
                continue
            if d > 7.3 - 1 / k:
                img[y][x] = PALETTE['d']
            elif d > 2.6:
                # silver with a light sheen along one diagonal
                sheen = abs((x - cx) - (y - cy)) / k < 1.6
                img[y][x] = (230, 240, 255) if sheen else ((176, 208, 232) if x + y < size - 1 else (200, 200, 216))
            elif d > 2.6 - 1 / k:
                img[y][x] = PALETTE['d']
    return img


def scale2x(img):
    """Scale2x (EPX): each pixel becomes four; a corner takes the colour of its two
    neighbours where they agree and the picture does not run on straight there."""
    h, w = len(img), len(img[0])
    out = [[None] * (2 * w) for _ in range(2 * h)]

    def at(x, y):
        return img[min(max(y, 0), h - 1)][min(max(x, 0), w - 1)]

    for y in range(h):
        for x in range(w):
            p = img[y][x]
            a, b, c, d = at(x, y - 1), at(x + 1, y), at(x - 1, y), at(x, y + 1)
            e0 = c if c == a and c != d and a != b else p
            e1 = b if a == b and a != c and b != d else p
            e2 = c if d == c and d != b and c != a else p
            e3 = b if b == d and b != a and d != c else p
            out[2 * y][2 * x], out[2 * y][2 * x + 1] = e0, e1
            out[2 * y + 1][2 * x], out[2 * y + 1][2 * x + 1] = e2, e3
    return out


def png(path, pixels, transparent=None, scale=1):
    h = len(pixels) * scale
    w = len(pixels[0]) * scale
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            r, g, b = pixels[y // scale][x // scale]
            a = 0 if transparent is not None and (r, g, b) == transparent else 255
            raw += bytes((r, g, b, a)) if transparent is not None else bytes((r, g, b))
    color_type = 6 if transparent is not None else 2

    def chunk(kind, data):
        c = struct.pack('>I', len(data)) + kind + data
        return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    data = b'\x89PNG\r\n\x1a\n'
    data += chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, color_type, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(bytes(raw), 9))
    data += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(data)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resources')
    icons = [parse(FLOPPY), parse(HARDDISK), parse(REMOVABLE), cdrom(), parse(MEMORY),
             parse(NETWORK), parse(TRASH), parse(UPARROW), parse(FOLDER), parse(DOCUMENT)]
    strip = [sum((icon[y] for icon in icons), []) for y in range(16)]
    png(os.path.join(out, 'icons.png'), strip)  # magenta stays opaque: it is the key colour
    double = [scale2x(icon) for icon in icons]
    double[3] = cdrom(32)
    strip2 = [sum((icon[y] for icon in double), []) for y in range(32)]
    png(os.path.join(out, 'icons@2x.png'), strip2)
    app = parse(APP)
    for size in (16, 32, 48, 64, 128, 256):  # the hicolor sizes the install puts in place
        png(os.path.join(out, 'ambrel-%d.png' % size), app, transparent=PALETTE['.'], scale=size // 16)


if __name__ == '__main__':
    main()
