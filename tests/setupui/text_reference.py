#!/usr/bin/python3
"""Reference rendering of a line of text with the Linux builds of the same
libraries the drawing library uses: HarfBuzz (through ctypes, over
FreeType's face) shapes it, FreeType renders each glyph unhinted at its
subpixel position, and the coverages are combined as an "over" of opaque
black. The line's top-left origin is (x, y); its baseline lies
round(-top) below, top being -bbox.yMax scaled to the size.

Usage: text_reference.py FONT SIZE TEXT_FILE X Y WIDTH HEIGHT OUT
OUT receives WIDTH * HEIGHT alpha bytes, row by row.
"""
import ctypes
import math
import sys

import freetype

font_path, size, text_path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
x0, y0 = float(sys.argv[4]), float(sys.argv[5])
width, height, out_path = int(sys.argv[6]), int(sys.argv[7]), sys.argv[8]
text = open(text_path, "rb").read()

FT_LOAD_NO_HINTING = 0x2
FT_LOAD_NO_BITMAP = 0x8

hb = ctypes.CDLL("libharfbuzz.so.0")
hb.hb_ft_font_create_referenced.restype = ctypes.c_void_p
hb.hb_ft_font_create_referenced.argtypes = [ctypes.c_void_p]
hb.hb_ft_font_set_load_flags.argtypes = [ctypes.c_void_p, ctypes.c_int]
hb.hb_buffer_create.restype = ctypes.c_void_p
hb.hb_buffer_clear_contents.argtypes = [ctypes.c_void_p]
hb.hb_buffer_add_utf8.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_int]
hb.hb_buffer_set_direction.argtypes = [ctypes.c_void_p, ctypes.c_int]
hb.hb_buffer_set_script.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
hb.hb_buffer_set_cluster_level.argtypes = [ctypes.c_void_p, ctypes.c_int]
hb.hb_shape.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint]
hb.hb_unicode_funcs_get_default.restype = ctypes.c_void_p
hb.hb_unicode_script.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
hb.hb_unicode_script.restype = ctypes.c_uint32


class GlyphInfo(ctypes.Structure):
    _fields_ = [("codepoint", ctypes.c_uint32), ("mask", ctypes.c_uint32), ("cluster", ctypes.c_uint32),
                ("var1", ctypes.c_uint32), ("var2", ctypes.c_uint32)]


class GlyphPosition(ctypes.Structure):
    _fields_ = [("x_advance", ctypes.c_int32), ("y_advance", ctypes.c_int32), ("x_offset", ctypes.c_int32),
                ("y_offset", ctypes.c_int32), ("var", ctypes.c_uint32)]


hb.hb_buffer_get_glyph_infos.restype = ctypes.POINTER(GlyphInfo)
hb.hb_buffer_get_glyph_infos.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint)]
hb.hb_buffer_get_glyph_positions.restype = ctypes.POINTER(GlyphPosition)
hb.hb_buffer_get_glyph_positions.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint)]


def tag(s):
    return (ord(s[0]) << 24) | (ord(s[1]) << 16) | (ord(s[2]) << 8) | ord(s[3])


COMMON, INHERITED, UNKNOWN, LATIN = tag("Zyyy"), tag("Zinh"), tag("Zzzz"), tag("Latn")

face = freetype.Face(font_path)
face.set_char_size(0, int(round(size * 64)), 72, 72)
font = hb.hb_ft_font_create_referenced(ctypes.cast(face._FT_Face, ctypes.c_void_p))
hb.hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING)
buffer = hb.hb_buffer_create()
unicode_funcs = hb.hb_unicode_funcs_get_default()

# Script runs over byte offsets; neutral characters join the run before.
runs = []
decoded = text.decode("utf-8")
pos = 0
for ch in decoded:
    n = len(ch.encode("utf-8"))
    script = hb.hb_unicode_script(unicode_funcs, ord(ch))
    neutral = script in (COMMON, INHERITED, UNKNOWN)
    if runs and (neutral or runs[-1][2] == script or runs[-1][2] == COMMON):
        runs[-1][1] = pos + n
        if not neutral:
            runs[-1][2] = script
    else:
        runs.append([pos, pos + n, COMMON if neutral else script])
    pos += n

top = -face.bbox.yMax * size / face.units_per_EM
baseline = y0 + round(-top)
pen = x0
glyphs = []
for start, end, script in runs:
    hb.hb_buffer_clear_contents(buffer)
    hb.hb_buffer_add_utf8(buffer, text, len(text), start, end - start)
    hb.hb_buffer_set_direction(buffer, 4)  # left to right
    hb.hb_buffer_set_script(buffer, LATIN if script == COMMON else script)
    hb.hb_buffer_set_cluster_level(buffer, 1)
    hb.hb_shape(font, buffer, None, 0)
    count = ctypes.c_uint()
    infos = hb.hb_buffer_get_glyph_infos(buffer, ctypes.byref(count))
    positions = hb.hb_buffer_get_glyph_positions(buffer, None)
    for i in range(count.value):
        glyphs.append((infos[i].codepoint, pen + positions[i].x_offset / 64.0,
                       baseline - positions[i].y_offset / 64.0))
        pen += positions[i].x_advance / 64.0

alpha = bytearray(width * height)
for gid, gx, gy in glyphs:
    fx, fy = math.floor(gx), math.floor(gy)
    delta = freetype.Vector(int(round((gx - fx) * 64)), -int(round((gy - fy) * 64)))
    face.set_transform(freetype.Matrix(65536, 0, 0, 65536), delta)
    face.load_glyph(gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)
    slot = face.glyph
    slot.render(freetype.FT_RENDER_MODE_NORMAL)
    bitmap = slot.bitmap
    left, top_row = fx + slot.bitmap_left, fy - slot.bitmap_top
    for row in range(bitmap.rows):
        for col in range(bitmap.width):
            a = bitmap.buffer[row * bitmap.pitch + col]
            x, y = left + col, top_row + row
            if a == 0 or not (0 <= x < width and 0 <= y < height):
                continue
            old = alpha[y * width + x]
            t = old * (255 - a) + 0x80
            alpha[y * width + x] = a + ((t + (t >> 8)) >> 8)

with open(out_path, "wb") as f:
    f.write(bytes(alpha))
