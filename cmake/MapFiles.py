#!/usr/bin/env python3
"""Writes a program's detailed map file (the format common/DebugMapUtil.h
reads) from the linker's own output:

  - the output sections and the input contributions of GNU ld's map
    (-Wl,-Map) become the segment classes and the detailed map of segments
    (one unit per object file);
  - the code symbols of the linked image (nm, demangled, static functions
    included) become the publics;
  - the image's DWARF line table (objdump --dwarf=decodedline) becomes the
    "Line numbers for" blocks.

Usage: MapFiles.py --ld-map F --image EXE --nm NM --objdump OBJDUMP --out MAP
"""
import argparse
import bisect
import os
import re
import subprocess
import sys

SECTION_RE = re.compile(r"^(\.\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)")
SECTION_NAME_ONLY_RE = re.compile(r"^(\.\S+)\s*$")
INPUT_RE = re.compile(r"^ (\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
INPUT_NAME_ONLY_RE = re.compile(r"^ (\S+)\s*$")
INPUT_REST_RE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
NOT_LOADED = (".debug", ".zdebug", ".stab", ".comment", ".endjunk")
CODE_SYMBOL_TYPES = set("TtWw")


def unit_of(path):
    """The unit (object file) name of an input path: no folder, no archive,
    no extensions."""
    member = re.search(r"\(([^()]+)\)\s*$", path)
    name = member.group(1) if member else path
    name = name.replace("\\", "/").rsplit("/", 1)[-1]
    for ext in (".obj", ".o"):
        if name.endswith(ext):
            name = name[: -len(ext)]
            break
    for ext in (".cpp", ".cc", ".cxx", ".c", ".S", ".s"):
        if name.endswith(ext):
            name = name[: -len(ext)]
            break
    return name or "?"


def class_of(name):
    if name == ".text" or name.startswith(".text"):
        return "CODE"
    if name == ".bss":
        return "BSS"
    if name == ".tls":
        return "TLS"
    return "DATA"


def read_ld_map(path):
    """Output sections [(name, start, size)] and contributions
    [(section index, start, size, unit)] of the memory map part."""
    sections, contributions = [], []
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    try:
        i = lines.index("Linker script and memory map") + 1
    except ValueError:
        sys.exit("MapFiles.py: no memory map in " + path)
    pending_section = pending_input = None
    current = -1
    for line in lines[i:]:
        if pending_section is not None:
            m = re.match(r"^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)", line)
            if m:
                sections.append((pending_section, int(m.group(1), 16), int(m.group(2), 16)))
                current = len(sections) - 1
            else:
                current = -1
            pending_section = None
            continue
        if pending_input is not None:
            m = INPUT_REST_RE.match(line)
            if m and current >= 0:
                contributions.append((current, int(m.group(1), 16), int(m.group(2), 16),
                                      unit_of(m.group(3))))
            pending_input = None
            continue
        m = SECTION_RE.match(line)
        if m:
            sections.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16)))
            current = len(sections) - 1
            continue
        m = SECTION_NAME_ONLY_RE.match(line)
        if m:
            pending_section = m.group(1)
            continue
        if current < 0 or line.startswith(" *"):
            continue
        m = INPUT_RE.match(line)
        if m:
            contributions.append((current, int(m.group(2), 16), int(m.group(3), 16),
                                  unit_of(m.group(4))))
            continue
        m = INPUT_NAME_ONLY_RE.match(line)
        if m:
            pending_input = m.group(1)
    return sections, contributions


def run(tool, *args):
    result = subprocess.run([tool, *args], check=True, capture_output=True, text=True,
                            errors="replace")
    return result.stdout


class Classes:
    """The loaded output sections as numbered segment classes."""

    def __init__(self, sections):
        loaded = [s for s in sections
                  if s[2] > 0 and not s[0].startswith(NOT_LOADED)]
        loaded.sort(key=lambda s: s[1])
        self.items = [(n + 1, name, start, size) for n, (name, start, size) in enumerate(loaded)]
        self.index_of = {}
        for n, item in enumerate(sections):
            for number, name, start, size in self.items:
                if item[0] == name and item[1] == start:
                    self.index_of[n] = number
        self.starts = [c[2] for c in self.items]

    def locate(self, address):
        """(segment number, offset) of an address, or None."""
        i = bisect.bisect_right(self.starts, address) - 1
        if i < 0:
            return None
        number, _, start, size = self.items[i]
        if address >= start + size:
            return None
        return number, address - start


def segments_of(contributions, classes):
    """Detailed segments: adjacent contributions of one unit merged."""
    result = []
    for section, start, size, unit in contributions:
        if size == 0 or section not in classes.index_of:
            continue
        where = classes.locate(start)
        if where is None:
            continue
        number, offset = where
        last = result[-1] if result else None
        if last and last[0] == number and last[3] == unit and last[1] + last[2] == offset:
            result[-1] = (number, last[1], last[2] + size, unit)
        else:
            result.append((number, offset, size, unit))
    return result


def public_name(name):
    """A demangled name as the map reader takes it: the name runs to the
    first "(" (the parameter list), so the anonymous namespace is written the
    way the compiler's own messages write it."""
    return name.replace("(anonymous namespace)", "{anonymous}")


def read_symbols(nm, image, classes):
    publics = []
    for line in run(nm, "-C", "--defined-only", image).splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or parts[1] not in CODE_SYMBOL_TYPES or parts[2].startswith("."):
            continue
        try:
            address = int(parts[0], 16)
        except ValueError:
            continue
        where = classes.locate(address)
        if where is not None:
            publics.append((where, public_name(parts[2].strip())))
    return publics


def read_lines(objdump, image, classes):
    """[(address, line, file)] sorted, the last row of an address kept."""
    rows = {}
    for line in run(objdump, "--dwarf=decodedline", image).splitlines():
        tokens = line.split()
        at = next((k for k, t in enumerate(tokens) if t.startswith("0x")), -1)
        if at < 2 or not tokens[at - 1].isdigit():
            continue
        address = int(tokens[at], 16)
        if classes.locate(address) is None:
            continue
        rows[address] = (int(tokens[at - 1]), " ".join(tokens[: at - 1]))
    return sorted((a, n, f) for a, (n, f) in rows.items())


class SegmentIndex:
    """The unit of an address, by bisection over the segments."""

    def __init__(self, segments):
        self.items = sorted(segments)
        self.keys = [(s[0], s[1]) for s in self.items]

    def unit_at(self, where):
        i = bisect.bisect_right(self.keys, where) - 1
        if i < 0:
            return None
        number, start, size, unit = self.items[i]
        return unit if number == where[0] and where[1] < start + size else None


def write_map(out, classes, segments, publics, lines):
    w = []
    w.append("")
    w.append(" Start         Length     Name                   Class")
    for number, name, start, size in classes.items:
        w.append(" %04X:%08X %08XH %-23s %s" % (number, start, size, name, class_of(name)))
    w.append("")
    w.append("")
    w.append("Detailed map of segments")
    w.append("")
    names = {c[0]: c[1] for c in classes.items}
    for number, offset, size, unit in segments:
        w.append(" %04X:%08X %08X C=%-9s S=%-9s G=(none)   M=%s ALIGN=1" %
                 (number, offset, size, class_of(names[number]), names[number], unit))
    w.append("")
    w.append("")
    w.append("  Address             Publics by Name")
    w.append("")
    for (number, offset), name in sorted(publics, key=lambda p: p[1]):
        w.append(" %04X:%08X       %s" % (number, offset, name))
    w.append("")
    w.append("")
    w.append("  Address             Publics by Value")
    w.append("")
    for (number, offset), name in sorted(publics):
        w.append(" %04X:%08X       %s" % (number, offset, name))
    w.append("")
    # One block per run of rows of one unit and one source file.
    index = SegmentIndex(segments)
    block, key = [], None
    def flush():
        if not block:
            return
        number = block[0][1][0]
        w.append("")
        w.append("Line numbers for %s(%s) segment %s" % (key[0], key[1], names[number]))
        w.append("")
        for k in range(0, len(block), 4):
            w.append("".join("%6d %04X:%08X" % (n, where[0], where[1])
                             for n, where in block[k:k + 4]))
        block.clear()
    for address, number, source in lines:
        where = classes.locate(address)
        unit = index.unit_at(where) or "?"
        if (unit, source, where[0]) != key:
            flush()
            key = (unit, source, where[0])
        block.append((number, where))
    flush()
    w.append("")
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(w))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ld-map", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    sections, contributions = read_ld_map(args.ld_map)
    classes = Classes(sections)
    segments = segments_of(contributions, classes)
    publics = read_symbols(args.nm, args.image, classes)
    lines = read_lines(args.objdump, args.image, classes)
    tmp = args.out + ".tmp"
    write_map(tmp, classes, segments, publics, lines)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
