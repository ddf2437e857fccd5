#!/usr/bin/env python3
"""Writes an icon of COUNT images of SIZE bytes each, back to back after the
directory: make_icon.py PATH COUNT SIZE. Each image is a PNG stream as far as
the tools look (signature and IHDR), then random bytes: nothing is decoded."""
import os
import random
import struct
import sys


def image(size, side):
    head = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", side, side)
    return head + os.urandom(max(0, size - len(head)))


def main():
    path, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    random.seed(7)
    images = [image(size, random.choice((16, 32, 48, 64, 256))) for _ in range(count)]
    offset = 6 + 16 * count
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, count))
        for data in images:
            side = struct.unpack(">I", data[16:20])[0]
            out.write(struct.pack("<BBBBHHII", side & 0xFF, side & 0xFF, 0, 0, 1, 32, len(data), offset))
            offset += len(data)
        for data in images:
            out.write(data)


main()
