#!/usr/bin/env python3
"""Edits of signed PE files for the fixtures, each made after signing.

flip FILE            changes one byte in the middle of the .text section
append-entry DEST SRC
                     appends SRC's first attribute certificate entry to
                     DEST's certificate table as a second entry
forge FILE OLD NEW [attributes]
                     puts the image digest NEW (hex) in place of OLD in the
                     signature, as a forger of a changed file would; with
                     "attributes", also the signer's messageDigest (SHA-256)
                     of the content so changed, leaving only the signature
                     value to give the forgery away
"""
import hashlib
import struct
import sys

# The DER of the OID of SpcIndirectDataContent.
SPC_INDIRECT_DATA = bytes.fromhex("060a2b060104018237020104")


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


def der_element(data, pos):
    """Start and end of the contents of the DER element at pos."""
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return pos, pos + length


def indirect_content(data):
    """The contents of the signature's SpcIndirectDataContent, which follow
    the first SpcIndirectData OID in the file: [0] { SEQUENCE { ... } }."""
    at = data.find(SPC_INDIRECT_DATA)
    if at < 0:
        raise SystemExit("no SpcIndirectDataContent")
    explicit, _ = der_element(data, at + len(SPC_INDIRECT_DATA))
    return der_element(data, explicit)


def replace_once(data, old, new):
    if data.count(old) != 1:
        raise SystemExit("the bytes to replace are not there exactly once")
    start = data.find(old)
    data[start:start + len(old)] = new


def forge(path, old, new, attributes):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    start, end = indirect_content(data)
    before = hashlib.sha256(data[start:end]).digest()
    replace_once(data, bytes.fromhex(old), bytes.fromhex(new))
    if attributes:
        replace_once(data, before, hashlib.sha256(data[start:end]).digest())
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "flip":
        flip(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "append-entry":
        append_entry(sys.argv[2], sys.argv[3])
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "forge":
        forge(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) == 6 and sys.argv[5] == "attributes")
    else:
        raise SystemExit(__doc__)
