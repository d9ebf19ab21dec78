#!/usr/bin/python3
"""Makes the picture files of the decoding tests with PIL and ImageMagick,
each with the straight RGBA pixels it must decode to (<name>.rgba: width,
height as two little-endian 32-bit numbers, then the pixels R, G, B, A
row by row; animated pictures: one such block per frame).

Usage: make_image_fixtures.py OUTPUT_FOLDER
"""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


def write_reference(name, frames):
    with open(path(name + ".rgba"), "wb") as f:
        for frame in frames:
            rgba = frame.convert("RGBA")
            f.write(struct.pack("<ii", rgba.width, rgba.height))
            f.write(rgba.tobytes())


def pattern(width, height, alpha=True):
    """Colour ramps with a few translucent and transparent pixels."""
    img = Image.new("RGBA", (width, height))
    px = img.load()
    for y in range(height):
        for x in range(width):
            a = 255
            if alpha:
                a = (0, 64, 128, 200, 255, 255)[(x + 2 * y) % 6]
            px[x, y] = ((x * 37) % 256, (y * 53) % 256, ((x + y) * 29) % 256, a)
    return img


def opaque(width, height):
    return pattern(width, height, alpha=False)


def straight_equal_where_visible(img):
    """Transparent pixels carry no colour: make them (0, 0, 0, 0)."""
    px = img.load()
    for y in range(img.height):
        for x in range(img.width):
            if px[x, y][3] == 0:
                px[x, y] = (0, 0, 0, 0)
    return img


def main():
    # PNG: RGBA with translucent pixels, and a palette picture.
    rgba = straight_equal_where_visible(pattern(13, 7))
    rgba.save(path("rgba.png"))
    write_reference("rgba.png", [rgba])
    pal = opaque(9, 5).convert("P", palette=Image.ADAPTIVE, colors=16)
    pal.save(path("palette.png"))
    write_reference("palette.png", [pal])

    # JPEG: the reference is PIL's decoding (the same libjpeg-turbo line).
    photo = opaque(40, 24).convert("RGB").resize((80, 48), Image.BILINEAR)
    photo.save(path("photo.jpg"), quality=90)
    write_reference("photo.jpg", [Image.open(path("photo.jpg"))])
    photo.convert("L").save(path("grey.jpg"), quality=90)
    write_reference("grey.jpg", [Image.open(path("grey.jpg"))])

    # BMP: 24-bit and 8-bit by PIL, 32-bit with alpha by ImageMagick.
    opaque(11, 6).convert("RGB").save(path("rgb24.bmp"))
    write_reference("rgb24.bmp", [opaque(11, 6)])
    pal.save(path("pal8.bmp"))
    write_reference("pal8.bmp", [pal])
    alpha_src = straight_equal_where_visible(pattern(10, 4))
    alpha_src.save(path("alpha-src.png"))
    subprocess.run(["convert", path("alpha-src.png"), "-define", "bmp:format=bmp4",
                    path("alpha32.bmp")], check=True)
    write_reference("alpha32.bmp", [alpha_src])

    # BMP of 4, 1 and 16 (RGB565) bits a pixel by ImageMagick; the reference
    # is PIL's decoding.
    opaque(16, 16).convert("RGB").save(path("bmp-src.png"))
    for name, args in (("pal4.bmp", ["-colors", "16", "-type", "palette", "BMP3:" + path("pal4.bmp")]),
                       ("mono.bmp", ["-monochrome", "BMP3:" + path("mono.bmp")]),
                       ("rgb565.bmp", ["-define", "bmp:subtype=RGB565", path("rgb565.bmp")])):
        subprocess.run(["convert", path("bmp-src.png")] + args, check=True)
        write_reference(name, [Image.open(path(name))])

    # ICO: PNG entries (PIL) and DIB entries with AND masks (ImageMagick);
    # the largest entry is the one decoded.
    big = straight_equal_where_visible(pattern(32, 32))
    big.save(path("png-entries.ico"), sizes=[(16, 16), (32, 32)])
    write_reference("png-entries.ico", [Image.open(path("png-entries.ico")).convert("RGBA")])
    small = straight_equal_where_visible(pattern(16, 16))
    small.save(path("ico16.png"))
    big.save(path("ico32.png"))
    subprocess.run(["convert", path("ico16.png"), path("ico32.png"), path("dib-entries.ico")],
                   check=True)
    write_reference("dib-entries.ico", [big])

    # WebP: lossless still and a lossless animation of three frames.
    rgba.save(path("still.webp"), lossless=True, exact=True)
    write_reference("still.webp", [rgba])
    frames = [opaque(12, 10)]
    second = frames[0].copy()
    second.paste((0, 0, 255, 255), (2, 2, 6, 6))
    third = second.copy()
    third.paste((0, 255, 0, 255), (8, 5, 12, 10))
    frames += [second, third]
    frames[0].save(path("anim.webp"), save_all=True, append_images=frames[1:], lossless=True,
                   duration=[100, 200, 300], loop=0)
    write_reference("anim.webp", frames)

    # GIF: an animation with a transparent colour and every disposal kind,
    # made by ImageMagick; the reference is its own coalesced frames.
    subprocess.run([
        "convert", "-size", "12x10", "xc:red",
        "-dispose", "none", "-delay", "10",
        "(", "-size", "4x4", "xc:blue", "-repage", "12x10+2+2", ")",
        "-dispose", "background", "-delay", "20",
        "(", "-size", "3x3", "xc:lime", "-repage", "12x10+7+5", ")",
        "-dispose", "previous", "-delay", "30",
        "(", "-size", "5x2", "xc:yellow", "-repage", "12x10+0+8", ")",
        "-dispose", "none", "-delay", "40",
        "(", "-size", "2x2", "xc:none", "-repage", "12x10+10+0", ")",
        "-loop", "0", path("anim.gif")], check=True)
    coalesced = subprocess.run(["convert", path("anim.gif"), "-coalesce", "rgba:-"],
                               check=True, capture_output=True).stdout
    size = 12 * 10 * 4
    gif_frames = [Image.frombytes("RGBA", (12, 10), coalesced[i:i + size])
                  for i in range(0, len(coalesced), size)]
    write_reference("anim.gif", [straight_equal_where_visible(f) for f in gif_frames])

    # A PNG whose header claims 20000 x 20000 pixels (no data follows).
    ihdr = struct.pack(">IIBBBBB", 20000, 20000, 8, 6, 0, 0, 0)
    chunk = b"IHDR" + ihdr
    with open(path("huge.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(ihdr)) + chunk +
                struct.pack(">I", zlib.crc32(chunk)))

    # Not a picture.
    with open(path("garbage.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)


main()
