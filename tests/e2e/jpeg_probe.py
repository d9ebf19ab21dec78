#!/usr/bin/env python3
"""Prints what the screenshot test needs of a JPEG file: its format, width,
height, how many of its pixels are near the game page's green block
(rgb(0, 160, 80)) and the colour at a point.

usage: jpeg_probe.py FILE X Y
"""
import sys

from PIL import Image


def near_block(pixel):
    r, g, b = pixel[:3]
    return r <= 40 and 130 <= g <= 190 and 50 <= b <= 110


def main():
    path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with Image.open(path) as image:
        image.load()
        rgb = image.convert("RGB")
        green = sum(1 for pixel in rgb.getdata() if near_block(pixel))
        at = rgb.getpixel((x, y)) if x < rgb.width and y < rgb.height else (-1, -1, -1)
        print(image.format, rgb.width, rgb.height, green, *at)


if __name__ == "__main__":
    main()
