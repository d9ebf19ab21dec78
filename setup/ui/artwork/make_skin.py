#!/usr/bin/env python3
"""Draws the setup's built-in skin pictures, its icon, fonts.xml and the
resource script that embeds them, into the given output folder.

Usage: make_skin.py <output folder> <font folder>

Every picture is drawn at 4x and reduced, so edges are smooth; pictures with
display-scale variants are drawn again at 125 % and 200 % ("Name.x125.png",
"Name.x200.png"). The hit map Form2Mask.png is drawn without smoothing: its
pixels are colour codes (red caption, white body, cyan corners, magenta top
and bottom edges, yellow left and right edges).
"""
import os
import sys

from PIL import Image, ImageDraw

SS = 4  # supersampling factor

BLUE = (0x28, 0x8D, 0xEA, 255)
BLUE_HOT = (0x4A, 0xA2, 0xF0, 255)
BLUE_DOWN = (0x1B, 0x6C, 0xBA, 255)
BLUE_OFF = (0x9D, 0xB8, 0xD3, 255)
LTGRAY = (0xE9, 0xE9, 0xE9, 255)
LTGRAY_HOT = (0xDA, 0xDA, 0xDA, 255)
GRAY_EDGE = (0xC4, 0xC4, 0xC4, 255)
TEXT = (0x51, 0x51, 0x51, 255)
WHITE = (255, 255, 255, 255)
CAPTION_ACTIVE = (0x2E, 0x3B, 0x4E, 255)
CAPTION_INACTIVE = (0x5A, 0x60, 0x68, 255)
BODY = (0xF7, 0xF7, 0xF7, 255)
CLEAR = (0, 0, 0, 0)


def canvas(w, h, s):
    img = Image.new("RGBA", (round(w * s) * SS, round(h * s) * SS), CLEAR)
    return img, ImageDraw.Draw(img), s * SS


def finish(img):
    return img.resize((img.width // SS, img.height // SS), Image.LANCZOS)


def rrect(d, k, box, r, fill, outline=None, width=1):
    x0, y0, x1, y1 = box
    d.rounded_rectangle([x0 * k, y0 * k, x1 * k - 1, y1 * k - 1], radius=r * k, fill=fill,
                        outline=outline, width=max(1, round(width * k)))


def button(fill, edge):
    def draw(s):
        img, d, k = canvas(24, 24, s)
        rrect(d, k, (0, 0, 24, 24), 3, fill, edge)
        return finish(img)
    return draw


def plain(w, h, fill, edge=None, r=0):
    def draw(s):
        img, d, k = canvas(w, h, s)
        rrect(d, k, (0, 0, w, h), r, fill, edge)
        return finish(img)
    return draw


def form_back(caption):
    def draw(s):
        img, d, k = canvas(64, 96, s)
        rrect(d, k, (1, 1, 63, 95), 4, (0, 0, 0, 40))  # soft shadow ring
        rrect(d, k, (3, 3, 61, 93), 3, BODY, (0x30, 0x30, 0x30, 255))
        d.rectangle([3 * k, 3 * k, 61 * k - 1, 41 * k - 1], fill=caption)
        d.rounded_rectangle([3 * k, 3 * k, 61 * k - 1, 12 * k], radius=3 * k, fill=caption)
        return finish(img)
    return draw


def glyph(kind, color, size=14):
    def draw(s):
        img, d, k = canvas(size, size, s)
        w = max(1, round(2 * k))
        c = size * k
        if kind == "close":
            d.line([3 * k, 3 * k, c - 3 * k, c - 3 * k], fill=color, width=w)
            d.line([3 * k, c - 3 * k, c - 3 * k, 3 * k], fill=color, width=w)
        elif kind == "minimize":
            d.line([3 * k, c - 4 * k, c - 3 * k, c - 4 * k], fill=color, width=w)
        elif kind in ("up", "down", "left", "right"):
            m, n, f = 3 * k, c / 2, c - 3 * k
            pts = {"up": [(m, f - 2 * k), (n, m + 1 * k), (f, f - 2 * k)],
                   "down": [(m, m + 2 * k), (n, f - 1 * k), (f, m + 2 * k)],
                   "left": [(f - 2 * k, m), (m + 1 * k, n), (f - 2 * k, f)],
                   "right": [(m + 2 * k, m), (f - 1 * k, n), (m + 2 * k, f)]}[kind]
            d.polygon(pts, fill=color)
        elif kind == "check":
            d.line([3 * k, c / 2, c * 0.42, c - 4 * k, c - 3 * k, 4 * k], fill=color, width=w,
                   joint="curve")
        elif kind in ("minus", "plus"):
            rrect(d, k, (1, 1, size - 1, size - 1), 2, WHITE, TEXT)
            d.line([4 * k, c / 2, c - 4 * k, c / 2], fill=TEXT, width=w // 2 or 1)
            if kind == "plus":
                d.line([c / 2, 4 * k, c / 2, c - 4 * k], fill=TEXT, width=w // 2 or 1)
        elif kind == "back":
            d.line([c - 3 * k, c / 2, 3 * k, c / 2], fill=color, width=w)
            d.line([3 * k, c / 2, c / 2, 3 * k], fill=color, width=w)
            d.line([3 * k, c / 2, c / 2, c - 3 * k], fill=color, width=w)
        elif kind == "upper":
            d.line([c / 2, c - 3 * k, c / 2, 3 * k], fill=color, width=w)
            d.line([c / 2, 3 * k, 3 * k, c / 2], fill=color, width=w)
            d.line([c / 2, 3 * k, c - 3 * k, c / 2], fill=color, width=w)
        return finish(img)
    return draw


def checkbox(checked, enabled=True):
    def draw(s):
        img, d, k = canvas(16, 16, s)
        edge = GRAY_EDGE if enabled else (0xDD, 0xDD, 0xDD, 255)
        rrect(d, k, (0, 0, 16, 16), 3, BLUE if checked else WHITE, BLUE if checked else edge)
        if checked:
            w = max(1, round(2 * k))
            d.line([4 * k, 8 * k, 7 * k, 11 * k, 12 * k, 5 * k], fill=WHITE, width=w, joint="curve")
        if not enabled:
            rrect(d, k, (0, 0, 16, 16), 3, (0xF0, 0xF0, 0xF0, 255), edge)
        return finish(img)
    return draw


def roller(horizontal):
    def draw(s):
        w, h = (24, 8) if horizontal else (8, 24)
        img, d, k = canvas(w, h, s)
        rrect(d, k, (1, 1, w - 1, h - 1), 3, (0xC1, 0xC1, 0xC1, 255))
        return finish(img)
    return draw


def arrow(side):
    def draw(s):
        w, h = (8, 16) if side in ("left", "right") else (16, 8)
        img, d, k = canvas(w, h, s)
        pts = {"left": [(w * k, 0), (0, h * k / 2), (w * k, h * k)],
               "right": [(0, 0), (w * k, h * k / 2), (0, h * k)],
               "top": [(0, h * k), (w * k / 2, 0), (w * k, h * k)],
               "bottom": [(0, 0), (w * k / 2, h * k), (w * k, 0)]}[side]
        d.polygon(pts, fill=WHITE, outline=(0xFF, 0x23, 0x23, 255))
        return finish(img)
    return draw


def balloon(s):
    img, d, k = canvas(16, 16, s)
    rrect(d, k, (0, 0, 16, 16), 2, WHITE, (0xFF, 0x23, 0x23, 255))
    return finish(img)


def hint_back(s):
    img, d, k = canvas(40, 40, s)
    rrect(d, k, (1, 1, 39, 39), 8, (0, 0, 0, 30))
    rrect(d, k, (7, 7, 33, 33), 3, (0xFF, 0xFF, 0xF0, 255), GRAY_EDGE)
    return finish(img)


def progress(fill):
    def draw(s):
        img, d, k = canvas(16, 12, s)
        rrect(d, k, (0, 0, 16, 12), 3, fill, None if fill != WHITE else GRAY_EDGE)
        return finish(img)
    return draw


def progress_anim(s):
    img, d, k = canvas(32, 12, s)
    for x in range(img.width):
        a = int(120 * (1 - abs(x / img.width * 2 - 1)))
        d.line([x, 0, x, img.height], fill=(255, 255, 255, a))
    return finish(img)


def sort_arrow(up):
    def draw(s):
        img, d, k = canvas(9, 5, s)
        pts = [(0, 5 * k), (4.5 * k, 0), (9 * k, 5 * k)] if up else [(0, 0), (4.5 * k, 5 * k), (9 * k, 0)]
        d.polygon(pts, fill=TEXT)
        return finish(img)
    return draw


def logo(s):
    """The 24 x 24 mark in the corner of every setup window."""
    img, d, k = canvas(24, 24, s)
    rrect(d, k, (1, 1, 23, 23), 5, BLUE, WHITE, 1.5)
    d.ellipse([7 * k, 7 * k, 17 * k, 17 * k], fill=WHITE)
    return finish(img)


def wizard_image(s):
    """The installer wizard's side picture on its first and last pages."""
    w, h = 200, 384
    img, d, k = canvas(w, h, s)
    for y in range(img.height):
        t = y / img.height
        d.line([0, y, img.width, y], fill=(int(0x28 + (0x1B - 0x28) * t), int(0x8D + (0x4C - 0x8D) * t),
                                         int(0xEA + (0x8A - 0xEA) * t), 255))
    d.ellipse([60 * k, 132 * k, 140 * k, 212 * k], outline=WHITE, width=round(6 * k))
    d.ellipse([84 * k, 156 * k, 116 * k, 188 * k], fill=WHITE)
    return finish(img)


def wizard_logo(s):
    """The installer wizard's mark in the top-right corner of its pages."""
    img, d, k = canvas(80, 80, s)
    rrect(d, k, (4, 4, 76, 76), 14, BLUE)
    d.ellipse([24 * k, 24 * k, 56 * k, 56 * k], fill=WHITE)
    return finish(img)


def form_mask(s):
    """The hit map, drawn pixel by pixel without smoothing (never scaled)."""
    w, h, edge, corner = 64, 96, 4, 12
    img = Image.new("RGBA", (w, h), (0xFF, 0xFF, 0xFF, 255))
    px = img.load()
    for y in range(h):
        for x in range(w):
            near_l, near_r, near_t, near_b = x < edge, x >= w - edge, y < edge, y >= h - edge
            in_corner = ((x < corner or x >= w - corner) and (y < corner or y >= h - corner)
                         and (near_l or near_r or near_t or near_b))
            if in_corner:
                px[x, y] = (0, 0xFF, 0xFF, 255)
            elif near_t or near_b:
                px[x, y] = (0xFF, 0, 0xFF, 255)
            elif near_l or near_r:
                px[x, y] = (0xFF, 0xFF, 0, 255)
            elif y < 41:
                px[x, y] = (0xFF, 0, 0, 255)
    return img


# Name -> (drawing routine, scale variants).
V = (125, 200)
PICTURES = {
    "Form2BackActive.png": (form_back(CAPTION_ACTIVE), V),
    "Form2BackInactive.png": (form_back(CAPTION_INACTIVE), V),
    "Form2Mask.png": (form_mask, ()),
    "Logo.png": (logo, V),
    "WizardImage.png": (wizard_image, V),
    "WizardLogo.png": (wizard_logo, V),
    "ButtonBlue_normal.png": (button(BLUE, None), V),
    "ButtonBlue_active.png": (button(BLUE_HOT, None), V),
    "ButtonBlue_pressed.png": (button(BLUE_DOWN, None), V),
    "ButtonBlue_disabled.png": (button(BLUE_OFF, None), V),
    "ButtonLtGray_normal.png": (button(LTGRAY, GRAY_EDGE), V),
    "ButtonLtGray_active.png": (button(LTGRAY_HOT, GRAY_EDGE), V),
    "ButtonCloseBig_normal.png": (glyph("close", WHITE), V),
    "ButtonMinimize_normal.png": (glyph("minimize", WHITE), V),
    "ButtonCombobox_normal.png": (glyph("down", TEXT, 16), ()),
    "ButtonCombobox_active.png": (glyph("down", BLUE, 16), ()),
    "go_back.png": (glyph("back", TEXT, 16), ()),
    "go_upper.png": (glyph("upper", TEXT, 16), ()),
    "ScrollbarUp_normal.png": (glyph("up", (0x8A, 0x8A, 0x8A, 255), 15), ()),
    "ScrollbarDown_normal.png": (glyph("down", (0x8A, 0x8A, 0x8A, 255), 15), ()),
    "HScrollbarLeft_normal.png": (glyph("left", (0x8A, 0x8A, 0x8A, 255), 15), ()),
    "HScrollbarRight_normal.png": (glyph("right", (0x8A, 0x8A, 0x8A, 255), 15), ()),
    "ScrollbarRoller_normal.png": (roller(False), ()),
    "HScrollbarRoller_normal.png": (roller(True), ()),
    "Checked.png": (checkbox(True), V),
    "Unchecked.png": (checkbox(False), V),
    "CheckBoxDisabled.png": (checkbox(False, False), V),
    "EditBack_Inactive.png": (plain(16, 16, WHITE, GRAY_EDGE, 1), V),
    "EditBack_Focused.png": (plain(16, 16, WHITE, BLUE, 1), V),
    "EditBack_Disabled.png": (plain(16, 16, (0xF0, 0xF0, 0xF0, 255), (0xDD, 0xDD, 0xDD, 255), 1), V),
    "Edit_Caret.png": (plain(1, 16, (0x3D, 0x3D, 0x3D, 255)), ()),
    "ComboboxListbox_back.png": (plain(16, 16, WHITE, GRAY_EDGE, 2), ()),
    "ListBox_Delimiter.png": (plain(16, 1, (0xE4, 0xE4, 0xE4, 255)), ()),
    "FolderTree_SelectedBack.png": (plain(8, 8, BLUE, BLUE_DOWN, 1), ()),
    "FolderTree_MinusBox.png": (glyph("minus", TEXT, 11), ()),
    "FolderTree_PlusBox.png": (glyph("plus", TEXT, 11), ()),
    "ChromeFrame.png": (plain(16, 16, WHITE, GRAY_EDGE, 3), ()),
    "ProgressBack.png": (progress(WHITE), ()),
    "ProgressFill.png": (progress(BLUE), ()),
    "ProgressBack_Anim0.png": (progress_anim, ()),
    "HintForm_back.png": (hint_back, ()),
    "Balloon_normal.png": (balloon, ()),
    "BalloonArrow_left.png": (arrow("left"), ()),
    "BalloonArrow_right.png": (arrow("right"), ()),
    "BalloonArrow_top.png": (arrow("top"), ()),
    "BalloonArrow_bottom.png": (arrow("bottom"), ()),
    "GridSortAsc.png": (sort_arrow(True), ()),
    "GridSortDesc.png": (sort_arrow(False), ()),
    "SelectedDataCell.png": (plain(8, 8, (0xD4, 0xE6, 0xFA, 255)), ()),
}

FONTS = [("PTSans-Reg.ttf", "PTS55F.ttf", 0), ("PTSans-Bold.ttf", "PTS75F.ttf", 1)]


def main_icon(folder):
    def draw(size):
        img, d, k = canvas(size, size, 1)
        rrect(d, k, (0, 0, size, size), size / 6, BLUE)
        d.ellipse([size * 0.28 * k, size * 0.28 * k, size * 0.72 * k, size * 0.72 * k], fill=WHITE)
        return finish(img)
    sizes = [16, 24, 32, 48, 64, 256]
    base = draw(256)
    base.save(os.path.join(folder, "MAINICON.ico"), sizes=[(s, s) for s in sizes],
              append_images=[draw(s) for s in sizes[:-1]])


def rc_line(name, path):
    # Names unquoted: adjacent quoted strings would run together.
    return '%s RCDATA "%s"' % (name.upper(), path.replace("\\", "/"))


def main():
    folder, font_folder = sys.argv[1], sys.argv[2]
    pictures = os.path.join(folder, "pictures")
    os.makedirs(pictures, exist_ok=True)
    lines = []
    names = []
    for name, (draw, variants) in PICTURES.items():
        stem = name[: name.rindex(".") + 1]
        for percent in (100,) + tuple(variants):
            file = name if percent == 100 else "%sx%d.png" % (stem, percent)
            path = os.path.join(pictures, file)
            draw(percent / 100).save(path)
            lines.append(rc_line(file, path))
        names.append(name)
    with open(os.path.join(folder, "fonts.xml"), "w", encoding="utf-8") as xml:
        xml.write('<?xml version="1.0" encoding="UTF-8"?>\n<Fonts>\n')
        for file, _, bold in FONTS:
            xml.write('  <Custom Face="PT Sans" Source="%s" Bold="%d" Italic="0"/>\n' % (file, bold))
        xml.write("</Fonts>\n")
    lines.append(rc_line("fonts.xml1", os.path.join(folder, "fonts.xml")))
    for file, source, _ in FONTS:
        lines.append(rc_line(file + "1", os.path.join(font_folder, source)))
    main_icon(folder)
    lines.append('MAINICON ICON "%s"' % os.path.join(folder, "MAINICON.ico").replace("\\", "/"))
    with open(os.path.join(folder, "SkinPictures.txt"), "w") as listing:
        listing.write("\n".join(names) + "\n")
    with open(os.path.join(folder, "BuiltinSkin.rc"), "w") as rc:
        rc.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
