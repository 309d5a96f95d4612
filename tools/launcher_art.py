#!/usr/bin/env python3
"""Draws the launcher window's six pictures into data/: the whole window, the two lit cards,
the tick, the hovered close box and the update banner, at the sizes the window composes them
at. Flat colours and a blocky letter set of our own, so that the pictures are the project's own
and a test can tell each part by its colour. Run by hand after a change; the PNGs are committed. It also draws the stand-in host's
icon (standin/host/quorbell.ico), which the launcher's class and the start-up dialog show.

    python3 tools/launcher_art.py [output folder, default data/]
"""
import os
import struct
import sys
import zlib

# A 5 x 7 letter set: one row of five dots a string, top row first.
GLYPHS = {
    'A': "01110 10001 10001 11111 10001 10001 10001", 'B': "11110 10001 10001 11110 10001 10001 11110",
    'C': "01110 10001 10000 10000 10000 10001 01110", 'D': "11110 10001 10001 10001 10001 10001 11110",
    'E': "11111 10000 10000 11110 10000 10000 11111", 'F': "11111 10000 10000 11110 10000 10000 10000",
    'G': "01110 10001 10000 10111 10001 10001 01111", 'H': "10001 10001 10001 11111 10001 10001 10001",
    'I': "01110 00100 00100 00100 00100 00100 01110", 'J': "00111 00010 00010 00010 00010 10010 01100",
    'K': "10001 10010 10100 11000 10100 10010 10001", 'L': "10000 10000 10000 10000 10000 10000 11111",
    'M': "10001 11011 10101 10101 10001 10001 10001", 'N': "10001 10001 11001 10101 10011 10001 10001",
    'O': "01110 10001 10001 10001 10001 10001 01110", 'P': "11110 10001 10001 11110 10000 10000 10000",
    'Q': "01110 10001 10001 10001 10101 10010 01101", 'R': "11110 10001 10001 11110 10100 10010 10001",
    'S': "01111 10000 10000 01110 00001 00001 11110", 'T': "11111 00100 00100 00100 00100 00100 00100",
    'U': "10001 10001 10001 10001 10001 10001 01110", 'V': "10001 10001 10001 10001 10001 01010 00100",
    'W': "10001 10001 10001 10101 10101 10101 01010", 'X': "10001 10001 01010 00100 01010 10001 10001",
    'Y': "10001 10001 01010 00100 00100 00100 00100", 'Z': "11111 00001 00010 00100 01000 10000 11111",
    "'": "00100 00100 01000 00000 00000 00000 00000", ',': "00000 00000 00000 00000 01100 00100 01000",
    '.': "00000 00000 00000 00000 00000 01100 01100", ':': "00000 01100 01100 00000 01100 01100 00000",
    '?': "01110 10001 00001 00010 00100 00000 00100", '-': "00000 00000 00000 11111 00000 00000 00000",
    ' ': "00000 00000 00000 00000 00000 00000 00000",
}

BACKGROUND = (28, 32, 40)
CARD = (44, 50, 62)
CARD_EDGE = (70, 78, 94)
LIT = (38, 92, 170)
LIT_EDGE = (120, 170, 240)
TEXT = (236, 238, 242)
DIM_TEXT = (170, 176, 188)
CLOSE_HOVER = (200, 50, 50)
BANNER = (240, 190, 90)
BANNER_EDGE = (150, 100, 30)

CARDS = [("VELTRA", ["PLAY WITH THE MOD'S FIXES, RESTORATIONS", "AND ENHANCEMENTS."]),
         ("ORIGINAL GAME", ["PLAY THE GAME AS IT SHIPPED. VELTRA STAYS OFF", "UNTIL YOU NEXT START THE GAME."])]


class Picture:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(colour + (255,)) * width) for _ in range(height)]

    def fill(self, x, y, w, h, colour):
        pixel = bytes(colour + (255,))
        for row in range(max(0, y), min(self.height, y + h)):
            left, right = max(0, x), min(self.width, x + w)
            if right > left:
                self.rows[row][left * 4:right * 4] = pixel * (right - left)

    def frame(self, x, y, w, h, colour, edge):
        self.fill(x, y, w, edge, colour)
        self.fill(x, y + h - edge, w, edge, colour)
        self.fill(x, y, edge, h, colour)
        self.fill(x + w - edge, y, edge, h, colour)

    def text(self, x, y, words, dot, colour):
        for ch in words:
            rows = GLYPHS[ch].split()
            for r, line in enumerate(rows):
                for c, bit in enumerate(line):
                    if bit == '1':
                        self.fill(x + c * dot, y + r * dot, dot, dot, colour)
            x += 6 * dot

    def line(self, x0, y0, x1, y1, thickness, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0))
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i // steps
            y = y0 + (y1 - y0) * i // steps
            self.fill(x - thickness // 2, y - thickness // 2, thickness, thickness, colour)

    def save(self, path):
        raw = b''.join(b'\x00' + bytes(r) for r in self.rows)

        def chunk(kind, data):
            return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

        header = struct.pack('>IIBBBBB', self.width, self.height, 8, 6, 0, 0, 0)
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) +
                    chunk(b'IEND', b''))


def save_icon(picture, path):
    """A one-image .ico: 32-bit colour, bottom-up, with an all-opaque mask."""
    w, h = picture.width, picture.height
    pixels = b''.join(bytes((picture.rows[y][x * 4 + 2], picture.rows[y][x * 4 + 1], picture.rows[y][x * 4],
                             picture.rows[y][x * 4 + 3])) for y in reversed(range(h)) for x in range(w))
    mask = bytes(((w + 31) // 32 * 4) * h)
    info = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    with open(path, 'wb') as f:
        f.write(struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 0, 0, 1, 32, len(image), 22) + image)


def card(picture, x, y, index, fill, edge, title_colour, text_colour):
    picture.fill(x, y, 1208, 168, fill)
    picture.frame(x, y, 1208, 168, edge, 4)
    title, lines = CARDS[index]
    picture.text(x + 40, y + 24, title, 6, title_colour)
    for n, words in enumerate(lines):
        picture.text(x + 40, y + 88 + n * 30, words, 3, text_colour)


def close_cross(picture, x, y, colour):
    picture.line(x + 20, y + 20, x + 40, y + 40, 4, colour)
    picture.line(x + 40, y + 20, x + 20, y + 40, 4, colour)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'data')
    base = Picture(1320, 1056, BACKGROUND)
    base.text(56, 40, "THE QUORBELL: SKARROW", 4, DIM_TEXT)
    base.text(56, 300, "HOW DO YOU WANT TO PLAY?", 8, TEXT)
    close_cross(base, 1244, 16, DIM_TEXT)
    card(base, 56, 504, 0, CARD, CARD_EDGE, TEXT, DIM_TEXT)
    card(base, 56, 696, 1, CARD, CARD_EDGE, TEXT, DIM_TEXT)
    base.frame(56, 900, 40, 40, DIM_TEXT, 3)
    base.text(116, 910, "REMEMBER MY CHOICE", 3, TEXT)
    base.save(os.path.join(out, 'launch_base.png'))

    for index in (0, 1):
        lit = Picture(1208, 168, LIT)
        card(lit, 0, 0, index, LIT, LIT_EDGE, TEXT, TEXT)
        lit.save(os.path.join(out, 'launch_sel%d.png' % index))

    tick = Picture(40, 40, LIT_EDGE)
    tick.line(9, 21, 17, 29, 5, TEXT)
    tick.line(17, 29, 31, 11, 5, TEXT)
    tick.save(os.path.join(out, 'launch_check.png'))

    close = Picture(60, 60, CLOSE_HOVER)
    close_cross(close, 0, 0, TEXT)
    close.save(os.path.join(out, 'launch_close.png'))

    banner = Picture(1312, 72, BANNER)
    banner.frame(0, 0, 1312, 72, BANNER_EDGE, 3)
    banner.save(os.path.join(out, 'launch_update.png'))


    icon = Picture(32, 32, LIT)
    icon.frame(0, 0, 32, 32, LIT_EDGE, 2)
    icon.text(4, 9, "Q", 2, TEXT)
    icon.text(16, 9, "S", 2, TEXT)
    save_icon(icon, os.path.join(os.path.dirname(__file__), '..', 'standin', 'host', 'quorbell.ico'))


if __name__ == '__main__':
    main()
