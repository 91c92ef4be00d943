#!/usr/bin/env python3
"""Edits of signed PE files for the fixtures, each made after signing.

flip FILE            changes one byte in the middle of the .text section
append-entry DEST SRC
                     appends SRC's first attribute certificate entry to
                     DEST's certificate table as a second entry
"""
import struct
import sys


def headers(data):
    """Offsets of the section table and the security directory entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    return optional + optional_size, sections, directories + 8 * 4


def flip(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    table, count, _ = headers(data)
    for i in range(count):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") == b".text":
            raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
            data[raw_offset + raw_size // 2] ^= 0x01
            with open(path, "wb") as f:
                f.write(data)
            return
    raise SystemExit("no .text section")


def first_entry(data):
    _, _, security = headers(data)
    offset, size = struct.unpack_from("<II", data, security)
    length = struct.unpack_from("<I", data, offset)[0]
    return offset, size, data[offset:offset + length]


def append_entry(dest, src):
    with open(dest, "rb") as f:
        data = bytearray(f.read())
    with open(src, "rb") as f:
        _, _, entry = first_entry(f.read())
    offset, size, _ = first_entry(data)
    if offset + size != len(data):
        raise SystemExit("the certificate table is not at the end of the file")
    entry += b"\0" * (-len(entry) % 8)
    data += entry
    _, _, security = headers(data)
    struct.pack_into("<I", data, security + 4, size + len(entry))
    with open(dest, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "flip":
        flip(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "append-entry":
        append_entry(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
