#!/usr/bin/env python3
"""Packs square PNG pictures into one Windows icon (.ico), each as a PNG entry
(Windows Vista and later read them): png-to-ico.py OUT.ico IN.png..."""
import struct
import sys


def size_of(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise SystemExit("not a PNG picture")
    return struct.unpack(">II", png[16:24])


def main(out, pictures):
    pngs = [open(p, "rb").read() for p in pictures]
    head = struct.pack("<HHH", 0, 1, len(pngs))   # reserved, type 1 (icon), count
    entries, offset = b"", 6 + 16 * len(pngs)
    for png in pngs:
        width, height = size_of(png)
        # 256 is written as 0; colour count 0, planes 1, 32 bits a pixel.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as f:
        f.write(head + entries + b"".join(pngs))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
