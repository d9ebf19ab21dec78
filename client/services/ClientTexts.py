#!/usr/bin/env python3
"""Generates the client's text table from its data file.

    ClientTexts.py <ClientTexts.txt> <output .inc>

Data file: one text per line, '<id> <language code> "<text>"', ids 0-728,
codes of the 17 languages; inside the quotes \\" \\\\ \\r \\n \\t are escapes.
Lines that are empty or start with '#' are skipped. Every id must have its
Russian text (the last fallback). The output defines every distinct text
once and the flat table ClientTextTable of 17 x 729 entries (row by row per
language, nullptr where a language has no text)."""
import re
import sys

LANGUAGES = ["ru", "en", "de", "es", "fr", "it", "pl", "tr", "cn",
             "ko", "ja", "ar", "th", "br", "tw", "id", "vi"]
ID_COUNT = 729
LINE = re.compile(r'^(\d+)\s+([a-z]{2})\s+"((?:[^"\\]|\\.)*)"\s*$')
ESCAPES = {'"': '"', "\\": "\\", "r": "\r", "n": "\n", "t": "\t"}


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
                sys.exit("%s: bad escape" % where)
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_texts(path):
    texts = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            m = LINE.match(line)
            if not m:
                sys.exit("%s: not '<id> <code> \"<text>\"'" % where)
            ident, code = int(m.group(1)), m.group(2)
            if ident >= ID_COUNT or code not in LANGUAGES:
                sys.exit("%s: id or language out of range" % where)
            if (ident, code) in texts:
                sys.exit("%s: second text for %d %s" % (where, ident, code))
            text = unescape(m.group(3), where)
            if not text:
                sys.exit("%s: empty text (leave the line out)" % where)
            texts[(ident, code)] = text
    missing = [i for i in range(ID_COUNT) if (i, "ru") not in texts]
    if missing:
        sys.exit("%s: no Russian text for ids %s" % (path, missing[:20]))
    return texts


def literal(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\r":
            out.append("\\r")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif 0x20 <= ord(c) < 0x7F:
            out.append(c)
        elif ord(c) <= 0xFFFF:
            out.append("\\u%04X" % ord(c))
        else:
            out.append("\\U%08X" % ord(c))
    return 'L"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    texts = read_texts(sys.argv[1])
    names, lines = {}, []
    lines.append("// Generated from ClientTexts.txt by ClientTexts.py; do not edit.")
    for key in sorted(texts):
        text = texts[key]
        if text not in names:
            names[text] = "ClientText%d" % len(names)
            lines.append("static const wchar_t %s[] = %s;" % (names[text], literal(text)))
    lines.append("const wchar_t* const ClientTextTable[%d] = {" % (len(LANGUAGES) * ID_COUNT))
    for code in LANGUAGES:
        lines.append("    // %s" % code)
        for ident in range(ID_COUNT):
            text = texts.get((ident, code))
            lines.append("    %s," % (names[text] if text else "nullptr"))
    lines.append("};")
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
