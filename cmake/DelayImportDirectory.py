#!/usr/bin/env python3
"""Fills the delay-load import directory of a linked PE image.

GNU ld leaves data directory 13 (delay-load imports) at 0/0, although the
delay-import libraries of cmake/DelayImports.cmake put one 32-byte descriptor
per DLL into the program, one after another (section .text$2, symbols
__DELAY_IMPORT_DESCRIPTOR_<lib>), followed by the all-zero descriptor of
common/delayimp/DelayImportEnd.cpp (section .text$2z, symbol
VelDelayImportEnd). This step finds them through the image's COFF symbol
table, checks that they form one array that the zero descriptor ends, and
writes the array's RVA and size (terminator included) into the directory.
A PE checksum that the linker set is brought up to date; a 0 checksum stays 0.

An image without descriptor symbols (a program that does not link the
delay-import libraries) is left untouched. The symbol table must still be
there: strip an image after this step, not before.

    DelayImportDirectory.py <image>
"""

import array
import re
import struct
import sys

DESCRIPTOR_SIZE = 32
DELAY_IMPORT_ENTRY = 13
DESCRIPTOR_SYMBOL = re.compile(r"^_{1,2}DELAY_IMPORT_DESCRIPTOR_")
END_SYMBOL = re.compile(r"^_?VelDelayImportEnd$")
STORAGE_CLASS_EXTERNAL = 2


class ImageError(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ImageError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ImageError("no PE signature")
        (_, sections, _, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.optional = pe + 24
        magic = struct.unpack_from("<H", data, self.optional)[0]
        if magic == 0x10B:
            directories = self.optional + 96
        elif magic == 0x20B:
            directories = self.optional + 112
        else:
            raise ImageError("unknown optional header magic 0x%X" % magic)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        if count <= DELAY_IMPORT_ENTRY:
            raise ImageError("only %d data directories" % count)
        self.checksum_offset = self.optional + 64
        self.delay_entry_offset = directories + 8 * DELAY_IMPORT_ENTRY
        self.sections = []  # (virtual address, virtual size, raw size, raw offset)
        table = self.optional + optional_size
        for i in range(sections):
            virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((address, virtual_size, raw_size, raw_offset))

    def file_offset(self, rva, size):
        """File offset of [rva, rva + size) when it lies in one section's raw data."""
        for address, virtual_size, raw_size, raw_offset in self.sections:
            if address <= rva and rva + size <= address + min(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ImageError("RVA 0x%X (+%d) is not in the file" % (rva, size))

    def symbols(self):
        """(name, RVA) of every external symbol defined in a section."""
        strings = self.symbol_table + 18 * self.symbol_count
        index = 0
        while index < self.symbol_count:
            entry = self.symbol_table + 18 * index
            raw_name, value, section, _, storage, aux = struct.unpack_from(
                "<8sIhHBB", self.data, entry)
            index += 1 + aux
            if storage != STORAGE_CLASS_EXTERNAL or section <= 0:
                continue
            if raw_name[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", raw_name, 4)[0]
                name = self.data[start:self.data.index(b"\0", start)]
            else:
                name = raw_name.rstrip(b"\0")
            yield name.decode("ascii", "replace"), self.sections[section - 1][0] + value


def delay_import_array(image):
    """(RVA, size) of the descriptor array with its terminator, or None."""
    if image.symbol_table == 0 or image.symbol_count == 0:
        raise ImageError("the image has no symbol table")
    descriptors, ends = [], []
    for name, rva in image.symbols():
        if DESCRIPTOR_SYMBOL.match(name):
            descriptors.append(rva)
        elif END_SYMBOL.match(name):
            ends.append(rva)
    if not descriptors:
        return None
    if len(ends) != 1:
        raise ImageError("%d zero descriptors linked (one expected)" % len(ends))
    descriptors.sort()
    first, end = descriptors[0], ends[0]
    expected = [first + DESCRIPTOR_SIZE * i for i in range(len(descriptors))]
    if descriptors != expected or end != first + DESCRIPTOR_SIZE * len(descriptors):
        raise ImageError("the descriptors at %s and the zero descriptor at 0x%X do not "
                         "form one array" % (", ".join("0x%X" % d for d in descriptors), end))
    for rva in descriptors:
        fields = struct.unpack_from("<8I", image.data, image.file_offset(rva, DESCRIPTOR_SIZE))
        if fields[2] == 0:  # the module-handle cell ends a walk
            raise ImageError("descriptor at 0x%X has no module-handle cell" % rva)
    offset = image.file_offset(end, DESCRIPTOR_SIZE)
    if any(image.data[offset:offset + DESCRIPTOR_SIZE]):
        raise ImageError("the descriptor at 0x%X that ends the array is not zero" % end)
    return first, end + DESCRIPTOR_SIZE - first


def pe_checksum(data, checksum_offset):
    """The image checksum: 16-bit one's-complement sum with the checksum
    field taken as 0, plus the file length."""
    words = array.array("H")
    words.frombytes(bytes(data[:len(data) & ~1]))
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words) - sum(words[checksum_offset // 2:checksum_offset // 2 + 2])
    if len(data) & 1:
        total += data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        image = Image(data)
        found = delay_import_array(image)
    except (ImageError, struct.error, ValueError) as error:
        print("%s: delay-load directory: %s" % (path, error), file=sys.stderr)
        return 1
    if found is None:
        return 0
    struct.pack_into("<II", data, image.delay_entry_offset, *found)
    if struct.unpack_from("<I", data, image.checksum_offset)[0] != 0:
        struct.pack_into("<I", data, image.checksum_offset,
                         pe_checksum(data, image.checksum_offset))
    with open(path, "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
