#!/usr/bin/env python3
"""Draws the setup's own mouse cursors as .cur files and writes the
resource script that links them into a program, into the given folder.

Usage: make_cursors.py <output folder>

Cursors by id (32758..32767 without 32761) and by name (PICKUP.CUR,
ZOOM_IN.CUR, ZOOM_OUT.CUR, CROSS_IM.CUR), 32 x 32 pixels and monochrome
unless noted: the two hands use 16 colours, the thin cross-hair comes in
128, 96, 64, 48 and 32 pixels. Each picture is drawn with Debian's
python3-pil into a palette image whose index 0 is transparent, 1 black,
2 white (further indices: the 16-colour palette below), and written as
CUR by hand (AND and XOR masks after a BITMAPINFOHEADER).
"""
import os
import struct
import sys

from PIL import Image, ImageDraw

CLEAR, BLACK, WHITE = 0, 1, 2
# The 16-colour cursors: index n of the picture is palette entry n - 1.
VGA = [(0, 0, 0), (255, 255, 255), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128),
       (128, 0, 128), (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0),
       (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255)]
SKIN = 13  # picture index of yellow, the hands' fill


def picture(size=32):
    img = Image.new("P", (size, size), CLEAR)
    return img, ImageDraw.Draw(img)


def arrow(d, x=0, y=0):
    points = [(0, 0), (0, 15), (4, 11), (7, 17), (9, 16), (6, 10), (11, 10)]
    d.polygon([(x + px, y + py) for px, py in points], fill=WHITE, outline=BLACK)


def page(d, x, y, w=9, h=11):
    d.rectangle([x, y, x + w, y + h], fill=WHITE, outline=BLACK)


def empty():
    return picture()[0], (0, 0)


def drag():
    img, d = picture()
    page(d, 10, 16)
    arrow(d)
    return img, (0, 0)


def multi_drag():
    img, d = picture()
    page(d, 14, 12)
    page(d, 12, 14)
    page(d, 10, 16)
    arrow(d)
    return img, (0, 0)


def no_drop():
    img, d = picture()
    d.ellipse([2, 2, 22, 22], outline=BLACK, width=3)
    d.line([6, 18, 18, 6], fill=BLACK, width=3)
    return img, (2, 2)


def split(vertical):
    img, d = picture()
    if vertical:  # up and down arrows between two bars
        d.rectangle([4, 10, 24, 11], fill=BLACK)
        d.rectangle([4, 14, 24, 15], fill=BLACK)
        d.polygon([(14, 2), (9, 7), (19, 7)], fill=BLACK)
        d.polygon([(14, 23), (9, 18), (19, 18)], fill=BLACK)
        d.line([14, 7, 14, 9], fill=BLACK)
        d.line([14, 16, 14, 18], fill=BLACK)
        return img, (14, 12)
    d.rectangle([14, 4, 15, 24], fill=BLACK)
    d.rectangle([18, 4, 19, 24], fill=BLACK)
    d.polygon([(6, 14), (11, 9), (11, 19)], fill=BLACK)
    d.polygon([(27, 14), (22, 9), (22, 19)], fill=BLACK)
    return img, (16, 14)


def sql_wait():
    img, d = picture()
    d.polygon([(2, 1), (16, 1), (9, 9)], fill=WHITE, outline=BLACK)
    d.polygon([(2, 17), (16, 17), (9, 9)], fill=WHITE, outline=BLACK)
    glyphs = {"S": ["111", "100", "111", "001", "111"], "Q": ["111", "101", "101", "111", "011"],
              "L": ["100", "100", "100", "100", "111"]}
    for n, letter in enumerate("SQL"):
        for row, bits in enumerate(glyphs[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    d.rectangle([2 + n * 5 + col, 21 + row, 2 + n * 5 + col, 21 + row], fill=BLACK)
    return img, (0, 0)


def hand(closed):
    img, d = picture()
    if closed:
        d.rounded_rectangle([3, 6, 17, 18], radius=3, fill=SKIN, outline=BLACK)
        for x in (6, 9, 12):
            d.line([x, 6, x, 9], fill=BLACK)
        return img, (8, 6)
    for n, x in enumerate((3, 6, 9, 12)):
        d.rounded_rectangle([x, 1 + (n % 2), x + 3, 11], radius=1, fill=SKIN, outline=BLACK)
    d.rounded_rectangle([3, 8, 15, 18], radius=3, fill=SKIN, outline=BLACK)
    d.polygon([(15, 12), (19, 8), (20, 10), (16, 16)], fill=SKIN, outline=BLACK)
    return img, (8, 1)


def pickup():
    img, d = picture()
    d.line([8, 23, 18, 13], fill=BLACK, width=3)
    d.line([9, 22, 17, 14], fill=WHITE)
    d.ellipse([16, 5, 25, 14], fill=BLACK)
    return img, (8, 23)


def zoom(plus):
    img, d = picture()
    d.line([15, 15, 23, 23], fill=BLACK, width=3)
    d.ellipse([0, 0, 13, 13], fill=WHITE, outline=BLACK, width=2)
    d.line([4, 6, 9, 6], fill=BLACK)
    if plus:
        d.line([6, 4, 6, 9], fill=BLACK)
    return img, (6, 6)


def cross_image(size):
    img, d = picture(size)
    c = size // 2
    gap = max(2, size // 16)
    d.line([0, c, c - gap, c], fill=BLACK)
    d.line([c + gap, c, size - 1, c], fill=BLACK)
    d.line([c - 1, 0, c - 1, c - gap], fill=BLACK)
    d.line([c - 1, c + gap, c - 1, size - 1], fill=BLACK)
    return img, (c - 1, c)


def image_entry(img, colours16):
    """The BITMAPINFOHEADER, palette, XOR and AND masks of one cursor image."""
    w, h = img.size
    px = img.load()
    bits = 4 if colours16 else 1
    palette = VGA if colours16 else [(0, 0, 0), (255, 255, 255)]
    xor_stride = ((w * bits + 31) // 32) * 4
    and_stride = ((w + 31) // 32) * 4
    xor_rows, and_rows = [], []
    for y in range(h - 1, -1, -1):  # bottom-up
        xor, mask = bytearray(xor_stride), bytearray(and_stride)
        for x in range(w):
            v = px[x, y]
            if v == CLEAR:
                mask[x // 8] |= 0x80 >> (x % 8)
                continue
            index = v - 1 if colours16 else (1 if v == WHITE else 0)
            if colours16:
                xor[x // 2] |= index << (4 if x % 2 == 0 else 0)
            elif index:
                xor[x // 8] |= 0x80 >> (x % 8)
        xor_rows.append(bytes(xor))
        and_rows.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, bits, 0,
                         (xor_stride + and_stride) * h, 0, 0, len(palette), 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colours + b"".join(xor_rows) + b"".join(and_rows), len(palette)


def write_cur(path, images, colours16=False):
    """images: (picture, hot spot) pairs, one per size."""
    entries = [image_entry(img, colours16) for img, _ in images]
    data = struct.pack("<HHH", 0, 2, len(images))
    offset = 6 + 16 * len(images)
    for (img, (hx, hy)), (blob, ncolours) in zip(images, entries):
        w, h = img.size
        data += struct.pack("<BBBBHHII", w % 256, h % 256, ncolours % 256, 0, hx, hy,
                            len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for blob, _ in entries)
    with open(path, "wb") as f:
        f.write(data)


BY_ID = {
    32760: (empty, False),
    32766: (drag, False),
    32767: (no_drop, False),
    32765: (lambda: split(False), False),
    32764: (lambda: split(True), False),
    32763: (multi_drag, False),
    32762: (sql_wait, False),
    32759: (lambda: hand(False), True),
    32758: (lambda: hand(True), True),
}
BY_NAME = {
    "PICKUP.CUR": pickup,
    "ZOOM_IN.CUR": lambda: zoom(True),
    "ZOOM_OUT.CUR": lambda: zoom(False),
}


def main():
    folder = sys.argv[1]
    cursors = os.path.join(folder, "cursors")
    os.makedirs(cursors, exist_ok=True)
    lines = []

    def emit(name, path):
        lines.append('%s CURSOR "%s"' % (name, path.replace("\\", "/")))

    for ident, (draw, colours16) in BY_ID.items():
        path = os.path.join(cursors, "%d.cur" % ident)
        write_cur(path, [draw()], colours16)
        emit(str(ident), path)
    for name, draw in BY_NAME.items():
        path = os.path.join(cursors, name.lower())
        write_cur(path, [draw()])
        emit(name, path)
    path = os.path.join(cursors, "cross_im.cur")
    write_cur(path, [cross_image(s) for s in (128, 96, 64, 48, 32)])
    emit("CROSS_IM.CUR", path)
    with open(os.path.join(folder, "SetupCursors.rc"), "w") as rc:
        rc.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
