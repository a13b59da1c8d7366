#!/usr/bin/python3
"""Writes the files of the README's updater tour into a folder: a catalogue
(cat.json) offering build 1400 (version 3.0.1) for the simulated Zorlan
0000ABCD, and that build as a BIRD file (1400.bird): a boot loader image and
a firmware image of made-up bytes behind the build's information block.

  make_demo_files.py DIR
"""

import json
import os
import struct
import sys
import zlib

SERIAL = "0000ABCD"
MODEL = "Zorlan"
BUILD = "1400"
VERSION = "3.0.1"

INFO, LOADER, FIRMWARE = 4, 0, 1


def pattern(size, seed):
    """Bytes that differ from seed to seed and do not repeat within 256."""
    return bytes((seed + i * 7 + i // 251) & 0xFF for i in range(size))


def block(kind, data):
    return bytes([kind]) + struct.pack(">I", len(data)) + data


def bird_file():
    """A "bird" header, two version bytes, then one zlib stream of the block
    count, the blocks and a byte sum of everything before it."""
    info = b"".join(field.encode("ascii")[:16].ljust(16, b" ") for field in (BUILD, VERSION, SERIAL, MODEL))
    blocks = [
        block(INFO, info),
        block(LOADER, struct.pack(">I", 0x10000000) + pattern(120, 1)),
        block(FIRMWARE, struct.pack(">I", 0x4000) + pattern(16384, 3)),
    ]
    data = struct.pack(">I", len(blocks)) + b"".join(blocks)
    data += struct.pack(">I", sum(data) & 0xFFFFFFFF)
    return b"bird\x01\x01" + zlib.compress(data, 9)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_demo_files.py DIR\n")
        return 2
    folder = os.path.abspath(sys.argv[1])
    os.makedirs(folder, exist_ok=True)
    bird = os.path.join(folder, BUILD + ".bird")
    with open(bird, "wb") as f:
        f.write(bird_file())
    catalogue = {"devices": {SERIAL: {"model": MODEL,
                                      "builds": [{"build": BUILD, "version": VERSION, "file": bird}]}}}
    with open(os.path.join(folder, "cat.json"), "w", encoding="utf-8") as f:
        json.dump(catalogue, f, indent=2)
        f.write("\n")
    print("wrote %s and %s" % (os.path.join(folder, "cat.json"), bird))
    return 0


if __name__ == "__main__":
    sys.exit(main())
