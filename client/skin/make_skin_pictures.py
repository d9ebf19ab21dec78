#!/usr/bin/env python3
"""Draws the client's placeholder skin pictures (simple shapes of our own)
as 24-bit BMP files and writes the resource script that embeds them as
BITMAP resources named after the pictures:
    make_skin_pictures.py <output folder>
The output folder receives one <Name>.bmp per picture and
VelClientSkin.rc. Image lists are one strip of equal frames side by side.
Only the standard library is used."""
import math
import os
import struct
import sys

# Colours as (red, green, blue).
BACK = (0xF0, 0xF0, 0xF0)
INK = (0x30, 0x38, 0x48)
ACCENT = (0x2A, 0x6F, 0xB8)
RED = (0xC8, 0x30, 0x30)
GREEN = (0x3C, 0x9A, 0x48)
GOLD = (0xD8, 0xA8, 0x30)
WHITE = (0xFF, 0xFF, 0xFF)
MAGENTA = (0xFF, 0x00, 0xFF)  # transparent key of the splash's shape


class Picture:
    def __init__(self, width, height, fill=BACK):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[y][x] = colour

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0 + 1, colour)
        self.rect(x0, y1 - 1, x1, y1, colour)
        self.rect(x0, y0, x0 + 1, y1, colour)
        self.rect(x1 - 1, y0, x1, y1, colour)

    def line(self, x0, y0, x1, y1, colour, thick=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            for dx in range(thick):
                for dy in range(thick):
                    self.put(int(round(x)) + dx, int(round(y)) + dy, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def ring(self, cx, cy, r, colour, thick=1.2):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if abs(math.hypot(x - cx, y - cy) - r) <= thick / 2:
                    self.put(x, y, colour)

    def triangle(self, points, colour):
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            xs = []
            for i in range(3):
                (xa, ya), (xb, yb) = points[i], points[(i + 1) % 3]
                if ya != yb and min(ya, yb) <= y + 0.5 < max(ya, yb):
                    xs.append(xa + (y + 0.5 - ya) * (xb - xa) / (yb - ya))
            if len(xs) == 2:
                for x in range(int(round(min(xs))), int(round(max(xs)))):
                    self.put(x, y, colour)

    def bmp(self):
        row = (self.width * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.height - 1, -1, -1):
            line = bytearray()
            for r, g, b in self.pixels[y]:
                line += bytes((b, g, r))
            data += line + b"\0" * (row - len(line))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(data),
                           2835, 2835, 0, 0)
        return header + info + bytes(data)


def cross(p, colour, margin=3, thick=2):
    p.line(margin, margin, p.width - margin - thick, p.height - margin - thick, colour, thick)
    p.line(p.width - margin - thick, margin, margin, p.height - margin - thick, colour, thick)
    return p


def arrow(p, direction, colour):
    w, h = p.width, p.height
    cx, cy = w / 2, h / 2
    s = min(w, h) * 0.32
    if direction == "left":
        p.triangle([(cx - s, cy), (cx, cy - s), (cx, cy + s)], colour)
        p.rect(int(cx), int(cy - s / 3), int(cx + s), int(cy + s / 3) + 1, colour)
    elif direction == "right":
        p.triangle([(cx + s, cy), (cx, cy - s), (cx, cy + s)], colour)
        p.rect(int(cx - s), int(cy - s / 3), int(cx), int(cy + s / 3) + 1, colour)
    elif direction == "up":
        p.triangle([(cx, cy - s), (cx - s, cy), (cx + s, cy)], colour)
        p.rect(int(cx - s / 3), int(cy), int(cx + s / 3) + 1, int(cy + s), colour)
    else:
        p.triangle([(cx, cy + s), (cx - s, cy), (cx + s, cy)], colour)
        p.rect(int(cx - s / 3), int(cy - s), int(cx + s / 3) + 1, int(cy), colour)
    return p


def badge(w, h, colour, mark):
    """A rounded badge with a mark: the tool and chat pictures."""
    p = Picture(w, h)
    p.disc(h / 2 - 0.5, h / 2 - 0.5, h / 2 - 2, colour)
    if mark == "plus":
        p.rect(h // 2 - 5, h // 2 - 1, h // 2 + 4, h // 2 + 1, WHITE)
        p.rect(h // 2 - 1, h // 2 - 5, h // 2 + 1, h // 2 + 4, WHITE)
    elif mark == "minus":
        p.rect(h // 2 - 5, h // 2 - 1, h // 2 + 4, h // 2 + 1, WHITE)
    elif mark == "dot":
        p.disc(h / 2 - 0.5, h / 2 - 0.5, 3, WHITE)
    elif mark == "ring":
        p.ring(h / 2 - 0.5, h / 2 - 0.5, 5, WHITE, 2)
    elif mark == "bar":
        p.rect(h // 2 - 1, h // 2 - 6, h // 2 + 1, h // 2 + 5, WHITE)
    if w > h:  # the chat buttons: a label strip right of the badge
        for i in range(3):
            p.rect(h + 2, 6 + i * 5, w - 4 - i * 4, 8 + i * 5, colour)
    return p


def splash_background():
    p = Picture(480, 258, (0x1E, 0x2A, 0x3C))
    for y in range(258):
        shade = int(0x1E + 0x30 * y / 258)
        p.rect(0, y, 480, y + 1, (shade, shade + 12, shade + 30))
    p.frame(0, 0, 480, 258, GOLD)
    p.frame(44, 60, 436, 214, (0x50, 0x60, 0x78))
    p.rect(44, 196, 436, 216, (0x10, 0x18, 0x24))
    return p


def splash_progress():
    p = Picture(397, 20)
    for x in range(397):
        shade = 0x60 + (x * 0x80) // 397
        p.rect(x, 0, x + 1, 20, (0x20, shade, 0x40))
    return p


def tray(colour, mark):
    p = Picture(16, 16, MAGENTA)
    p.disc(7.5, 7.5, 7, colour)
    if mark == "bolt":
        p.line(9, 2, 5, 8, WHITE, 2)
        p.line(5, 8, 10, 8, WHITE, 2)
        p.line(10, 8, 6, 13, WHITE, 2)
    elif mark == "mail":
        p.rect(3, 5, 13, 11, WHITE)
        p.line(3, 5, 8, 9, colour)
        p.line(12, 5, 8, 9, colour)
    else:
        p.ring(7.5, 7.5, 4, WHITE, 2)
    return p


def strip(frames):
    w, h = frames[0].width, frames[0].height
    p = Picture(w * len(frames), h)
    for i, f in enumerate(frames):
        for y in range(h):
            p.pixels[y][i * w:(i + 1) * w] = f.pixels[y]
    return p


def status_frames(colours):
    frames = []
    for colour in colours:
        f = Picture(16, 16)
        f.disc(7.5, 7.5, 6, colour)
        frames.append(f)
    return frames


def quality_frames():
    frames = []
    for level in range(5):
        f = Picture(16, 16)
        for bar in range(4):
            colour = GREEN if bar < level else (0xB0, 0xB0, 0xB0)
            f.rect(1 + bar * 4, 13 - bar * 3, 4 + bar * 4, 15, colour)
        frames.append(f)
    return frames


def pictures():
    out = {
        "CloseFormImage": cross(Picture(12, 12), INK, 2, 2),
        "MinimizeFormImage": Picture(12, 12),
        "MaximizeFormImage": Picture(12, 12),
        "CloseTabImage": cross(Picture(14, 14), (0x80, 0x80, 0x80), 3, 2),
        "CloseTabActiveImage": cross(Picture(14, 14), RED, 3, 2),
        "EventTrayIcon": tray(GOLD, "bolt"),
        "MessageTrayIcon": tray(ACCENT, "mail"),
        "TrayIcon": tray(GREEN, "ring"),
        "iEmpty": Picture(60, 60, (0xE4, 0xE4, 0xE4)),
        "iRemoveItem": cross(Picture(24, 24), RED, 5, 3),
        "iRemoveDress": badge(24, 24, RED, "minus"),
        "FullScreenOnImage": Picture(24, 24),
        "FullScreenOffImage": Picture(24, 24),
        "UpdateSplashStopActiveImageru": Picture(180, 30, (0xA0, 0x38, 0x30)),
        "UpdateSplashStopActiveImageen": Picture(180, 30, (0xA0, 0x38, 0x30)),
        "UpdateSplashBackgroundImageru": splash_background(),
        "UpdateSplashBackgroundImageen": splash_background(),
        "UpdateSplashProgressImage": splash_progress(),
        "MinimizeToTrayActiveImage": arrow(Picture(35, 30, (0x30, 0x40, 0x58)), "down", GOLD),
        "ClientFormStatusImageList": strip(status_frames([GREEN, GOLD, RED, (0x90, 0x90, 0x90)])),
        "ConnQualityImageList": strip(quality_frames()),
    }
    out["MinimizeFormImage"].rect(2, 8, 10, 10, INK)
    out["MaximizeFormImage"].frame(2, 2, 10, 10, INK)
    out["MaximizeFormImage"].rect(2, 2, 10, 4, INK)
    for name, inward in (("FullScreenOnImage", False), ("FullScreenOffImage", True)):
        p = out[name]
        p.frame(3, 5, 21, 19, INK)
        if inward:
            p.rect(8, 9, 16, 15, ACCENT)
        else:
            p.rect(5, 7, 19, 17, ACCENT)
    for i in range(4):
        p = badge(24, 24, RED if i % 2 == 0 else (0x90, 0x20, 0x20), "dot")
        out["ScreenCam%dFrameImage" % (i + 1)] = p
    tools = {
        "NotepadSearchImage": (ACCENT, "ring"), "NotepadCreateImage": (GREEN, "plus"),
        "NotepadDeleteImage": (RED, "minus"), "ReminderCreateImage": (GREEN, "plus"),
        "ReminderEditImage": (GOLD, "bar"), "ReminderDeleteImage": (RED, "minus"),
        "ChatOpenFileImage": (ACCENT, "plus"), "ChatSaveFileImage": (GREEN, "bar"),
        "ChatClearLogImage": (RED, "minus"),
    }
    for name, (colour, mark) in tools.items():
        out[name] = badge(24, 24, colour, mark)
    chats = ["Location", "System", "Group", "Clan", "Trade", "Private", "Mine", "TextFilter",
             "Find", "Raid", "Alliance", "King"]
    palette = [ACCENT, INK, GREEN, GOLD, (0x80, 0x50, 0x20), (0x90, 0x30, 0x90), RED,
               (0x50, 0x80, 0x80), ACCENT, (0xB0, 0x40, 0x20), (0x30, 0x60, 0x30), GOLD]
    for name, colour in zip(chats, palette):
        out["Chat%sImage" % name] = badge(48, 24, colour, "dot")
    for name, direction in (("bUpperImage", "up"), ("bUpImage", "up"), ("bDownImage", "down"),
                            ("bBottomImage", "down")):
        p = arrow(Picture(24, 25), direction, INK)
        if name in ("bUpperImage", "bBottomImage"):
            y = 3 if direction == "up" else 20
            p.rect(6, y, 18, y + 2, INK)
        out[name] = p
    # Glyphs of the main window's top panel: normal and disabled, side by side.
    glyphs = {
        "NavBackGlyph": lambda c: arrow(Picture(20, 20), "left", c),
        "NavForwardGlyph": lambda c: arrow(Picture(20, 20), "right", c),
        "NavRefreshGlyph": lambda c: refresh(Picture(20, 20), c),
        "NavGoGlyph": lambda c: arrow(Picture(20, 20), "right", c),
        "NavInfoGlyph": lambda c: info(Picture(20, 20), c),
        "PrvGlyph": lambda c: mail(Picture(20, 20), c),
    }
    for name, draw in glyphs.items():
        out[name] = strip([draw(ACCENT), draw((0xA8, 0xA8, 0xA8))])
    # The tool buttons' glyphs (a plug-in may set its own picture later):
    # normal and disabled, side by side.
    tool_glyphs = {
        "FoodGlyph": (GOLD, "dot"), "ChatGlyph": (ACCENT, "bar"), "DressGlyph": (GREEN, "ring"),
        "SlotsGlyph": ((0x80, 0x50, 0x20), "plus"), "FavoritesGlyph": (GOLD, "plus"),
        "NotepadGlyph": (INK, "bar"), "ReminderGlyph": ((0x90, 0x30, 0x90), "ring"),
        "ScreenshotsGlyph": ((0x50, 0x80, 0x80), "dot"), "RadioGlyph": (GREEN, "dot"),
        "ScreenCamGlyph": (RED, "dot"), "FullScreenGlyph": (INK, "plus"),
    }
    for name, (colour, mark) in tool_glyphs.items():
        out[name] = strip([badge(22, 22, colour, mark), badge(22, 22, (0xA8, 0xA8, 0xA8), mark)])
    return out


def refresh(p, colour):
    p.ring(9.5, 9.5, 6, colour, 2.2)
    p.rect(10, 2, 16, 7, BACK)
    p.triangle([(10, 1), (16, 4), (10, 8)], colour)
    return p


def info(p, colour):
    p.disc(9.5, 9.5, 8, colour)
    p.rect(9, 8, 11, 15, WHITE)
    p.rect(9, 4, 11, 6, WHITE)
    return p


def mail(p, colour):
    p.rect(2, 5, 18, 15, colour)
    p.line(2, 5, 9, 11, WHITE)
    p.line(17, 5, 10, 11, WHITE)
    return p


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    lines = ["// Generated by client/skin/make_skin_pictures.py: placeholder skin pictures."]
    for name, picture in sorted(pictures().items()):
        path = os.path.join(folder, name + ".bmp")
        with open(path, "wb") as f:
            f.write(picture.bmp())
        lines.append('%s BITMAP "%s"' % (name.upper(), path.replace("\\", "/")))
    with open(os.path.join(folder, "VelClientSkin.rc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
