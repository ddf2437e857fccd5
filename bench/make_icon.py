#!/usr/bin/env python3
"""Writes an icon of COUNT valid PNG images with random pixels, each of a side
chosen between MIN_SIDE and MAX_SIDE: make_icon.py PATH COUNT MIN_SIDE MAX_SIDE"""
import os
import random
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(side):
    rows = b"".join(b"\0" + os.urandom(side * 4) for _ in range(side))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def main():
    path, count, low, high = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    random.seed(7)
    images = [png(random.randint(low, high)) for _ in range(count)]
    sides = [struct.unpack(">I", image[16:20])[0] for image in images]
    offset = 6 + 16 * count
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, count))
        for image, side in zip(images, sides):
            out.write(struct.pack("<BBBBHHII", side & 0xFF, side & 0xFF, 0, 0, 1, 32, len(image), offset))
            offset += len(image)
        for image in images:
            out.write(image)


main()
