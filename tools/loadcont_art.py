#!/usr/bin/env python3
"""Draws the loading-screen Continue prompt's four pictures into data/: the keyboard's [ENTER]
CONTINUE, and a pad button followed by CONTINUE for the Xbox, PS2 and GameCube styles. Flat
shapes and block capitals of the launcher's letter set (tools/launcher_art.py), drawn at four
times the size they show at on a 480-line screen, on a transparent background, so that the
pictures are the project's own and a test can tell each part by its colour. Run by hand after a
change; the PNGs are committed.

    python3 tools/loadcont_art.py [output folder, default data/]
"""
import os
import sys

from launcher_art import GLYPHS, Picture

BRACKETS = {'[': "01110 01000 01000 01000 01000 01000 01110", ']': "01110 00010 00010 00010 00010 00010 01110"}
YELLOW = (255, 214, 0)
XBOX_GREEN = (40, 170, 60)
PS2_DARK = (40, 40, 48)
PS2_BLUE = (70, 120, 230)
CUBE_GREEN = (60, 200, 120)
CUBE_RIM = (20, 110, 60)
WHITE = (250, 250, 250)


class Clear(Picture):
    """A picture whose background is transparent black."""

    def __init__(self, width, height):
        super().__init__(width, height, (0, 0, 0))
        self.rows = [bytearray(width * 4) for _ in range(height)]

    def words(self, x, y, text, dx, dy, colour):
        """Block capitals of dx x dy dots, six dots a letter."""
        for ch in text:
            for r, line in enumerate((BRACKETS.get(ch) or GLYPHS[ch]).split()):
                for c, bit in enumerate(line):
                    if bit == '1':
                        self.fill(x + c * dx, y + r * dy, dx, dy, colour)
            x += 6 * dx
        return x

    def disc(self, cx, cy, radius, colour):
        for row in range(cy - radius, cy + radius + 1):
            for col in range(cx - radius, cx + radius + 1):
                if (col - cx) ** 2 + (row - cy) ** 2 <= radius * radius:
                    self.fill(col, row, 1, 1, colour)


def keyboard():
    p = Clear(612, 96)
    x = p.words(6, 6, "[ENTER]", 6, 12, YELLOW)
    p.words(x + 24, 6, "CONTINUE", 6, 12, YELLOW)
    return p


def pad(width, button):
    p = Clear(width, 112)
    button(p, 56, 56)
    p.words(124, 14, "CONTINUE", 6, 12, YELLOW)
    return p


def xbox_a(p, cx, cy):
    p.disc(cx, cy, 52, XBOX_GREEN)
    p.words(cx - 20, cy - 28, "A", 8, 8, WHITE)


def ps2_cross(p, cx, cy):
    p.disc(cx, cy, 52, PS2_DARK)
    for i in range(-30, 31):
        p.fill(cx + i - 5, cy + i - 5, 10, 10, PS2_BLUE)
        p.fill(cx + i - 5, cy - i - 5, 10, 10, PS2_BLUE)


def cube_a(p, cx, cy):
    p.disc(cx, cy, 54, CUBE_RIM)
    p.disc(cx, cy, 46, CUBE_GREEN)
    p.words(cx - 20, cy - 28, "A", 8, 8, WHITE)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'data')
    pictures = {
        'loadcont_keys.png': keyboard(),
        'loadcont_xbox.png': pad(448, xbox_a),
        'loadcont_ps2.png': pad(460, ps2_cross),
        'loadcont_gamecube.png': pad(460, cube_a),
    }
    for name, picture in pictures.items():
        picture.save(os.path.join(out, name))


if __name__ == '__main__':
    main()
