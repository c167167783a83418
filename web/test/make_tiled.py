#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A 24-bit BMP of more than BYTES bytes, a photo tiled across and down.

    make_tiled.py PHOTO.bmp OUTPUT.bmp BYTES

The photo must be a bottom-up 24-bit BMP with a 40-byte or longer header.
The tiles are written a band of rows at a time, so that the file is made at
the disk's speed in little memory.
"""

import struct
import sys


def main(photo, output, least):
    data = open(photo, "rb").read()
    off_bits, = struct.unpack_from("<I", data, 10)
    width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert bits == 24 and compression == 0 and height > 0, "a bottom-up 24-bit BMP is needed"
    row_bytes = (3 * width + 3) // 4 * 4
    across = max(1, 30000 // width)
    out_width = width * across
    out_row = (3 * out_width + 3) // 4 * 4
    rows = [data[off_bits + y * row_bytes:off_bits + y * row_bytes + 3 * width] for y in range(height)]
    band = b"".join(r * across + bytes(out_row - 3 * out_width) for r in rows)
    down = -(-(least - 54) // len(band))
    out_height = height * down
    size = 54 + out_row * out_height
    with open(output, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", size & 0xFFFFFFFF, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, out_width, out_height, 1, 24, 0, 0, 2835, 2835, 0, 0))
        for _ in range(down):
            f.write(band)
    print(f"{output}: {out_width} x {out_height}, {size:,} bytes")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
