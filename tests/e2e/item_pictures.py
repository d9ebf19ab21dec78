r"""Item pictures of the local game site's content package, made when the
site starts (no picture file is kept in the sources): single-colour 24 x 24
pictures as PNG and GIF, so that a test finds their exact colour among the
pixels of the window that draws them.

  PICTURES    {package path: bytes} under "images/data/artifacts/", where
              the client's content cache keeps the game's item pictures
  png(rgb), gif(rgb)   one picture of that colour (0xRRGGBB)

Run alone, it writes the pictures into the folder given:
  python3 item_pictures.py <folder>"""
import os
import struct
import sys
import zlib

SIZE = 24
FOLDER = "images/data/artifacts/"
# The colours the tests look for (0xRRGGBB).
RED, BLUE, GREEN = 0xE61414, 0x1414E6, 0x14C814


def rgb_bytes(rgb):
    return bytes(((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF))


def png(rgb, size=SIZE):
    """An 8-bit RGB PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + rgb_bytes(rgb) * size for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def lzw(indices, min_code_size):
    """GIF's variable-width LZW of the colour indices, as data sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width, next_code = min_code_size + 1, end + 1
    table = {bytes([i]): i for i in range(clear)}
    bits = bitcount = 0
    out = bytearray()

    def emit(code):
        nonlocal bits, bitcount
        bits |= code << bitcount
        bitcount += width
        while bitcount >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            bitcount -= 8
    emit(clear)
    prefix = b""
    for index in indices:
        grown = prefix + bytes([index])
        if grown in table:
            prefix = grown
            continue
        emit(table[prefix])
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            # The decoder widens its codes one code later than the table grows.
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            width, next_code = min_code_size + 1, end + 1
        prefix = bytes([index])
    if prefix:
        emit(table[prefix])
    emit(end)
    if bitcount:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for start in range(0, len(out), 255):
        piece = out[start:start + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes(blocks) + b"\0"


def gif(rgb, size=SIZE):
    """A GIF89a of one colour: a two-entry global palette, index 0 everywhere."""
    screen = struct.pack("<HHBBB", size, size, 0x80, 0, 0)  # global table of 2 entries
    palette = rgb_bytes(rgb) + b"\0\0\0"
    image = b"," + struct.pack("<HHHHB", 0, 0, size, size, 0)
    return b"GIF89a" + screen + palette + image + bytes([2]) + lzw([0] * (size * size), 2) + b";"


PICTURES = {
    FOLDER + "helm.png": png(RED),
    FOLDER + "boots.gif": gif(BLUE),
    FOLDER + "ring.png": png(GREEN),
}


def main():
    folder = sys.argv[1]
    for path, body in PICTURES.items():
        target = os.path.join(folder, os.path.basename(path))
        with open(target, "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()
