# SPDX-License-Identifier: MIT
"""Reads one converted output back with Pillow, a decoder that shares no code
with the converter, and checks it against the input as Pillow reads that:

  bmp_readback.py INPUT OUTPUT COLORS MAXIMUM AVERAGE

COLORS, MAXIMUM and AVERAGE are what the converter printed. Checked: Pillow
decodes the output as a palettized image of the input's size; its palette is
the file's first COLORS entries, distinct, followed by black; its indexes are
exactly the file's stored rows; every index is below COLORS and every entry is
used; one input color always gets one index; each entry is the truncated
average of the input pixels that got its index (the octree leaf's average);
and the printed errors are those recomputed from the two images.
Exits 0 when all holds, 1 with the reason otherwise, 77 when Pillow is missing.
"""

import math
import struct
import sys

try:
    from PIL import Image
except ImportError:
    print(f"Pillow is missing for {sys.executable}: install it (Debian: apt-get install python3-pil)")
    sys.exit(77)


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: bmp_readback.py INPUT OUTPUT COLORS MAXIMUM AVERAGE")
    input_name, output_name = sys.argv[1], sys.argv[2]
    colors, printed_max, printed_average = int(sys.argv[3]), sys.argv[4], sys.argv[5]

    with open(output_name, "rb") as f:
        raw = f.read()
    width, height = struct.unpack_from("<ii", raw, 18)
    rows = abs(height)
    row_bytes = (width + 3) // 4 * 4
    if len(raw) != 1078 + row_bytes * rows:
        fail(f"{len(raw)} bytes for {width} x {height}")

    source = Image.open(input_name)
    source.load()
    source = source.convert("RGB")
    output = Image.open(output_name)
    output.load()
    if output.mode != "P":
        fail(f"decoded as mode {output.mode}")
    if output.size != source.size or output.size != (width, rows):
        fail(f"size {output.size}, input {source.size}")

    # The palette as Pillow read it, against the file's own entries.
    palette = output.getpalette()[: 3 * 256]
    palette += [0] * (3 * 256 - len(palette))
    entries = [tuple(palette[3 * i : 3 * i + 3]) for i in range(256)]
    stored = [(raw[54 + 4 * i + 2], raw[54 + 4 * i + 1], raw[54 + 4 * i]) for i in range(256)]
    if entries != stored:
        fail("Pillow's palette differs from the stored entries")
    if any(e != (0, 0, 0) for e in entries[colors:]):
        fail("entries after the colors are not black")
    if len(set(entries[:colors])) != colors:
        fail("palette colors repeat")

    # The indexes as Pillow read them (top row first), against the stored rows.
    indexes = output.tobytes()
    stored_rows = [raw[1078 + r * row_bytes : 1078 + r * row_bytes + width] for r in range(rows)]
    if height > 0:
        stored_rows.reverse()  # bottom-up storage
    if indexes != b"".join(stored_rows):
        fail("Pillow's indexes differ from the stored rows")

    pixels = list(source.getdata())
    index_of = {}
    sums = [[0, 0, 0, 0] for _ in range(colors)]
    for pixel, index in zip(pixels, indexes):
        if index >= colors:
            fail(f"index {index} beyond the {colors} colors")
        if index_of.setdefault(pixel, index) != index:
            fail(f"color {pixel} got two indexes")
        s = sums[index]
        s[0] += pixel[0]
        s[1] += pixel[1]
        s[2] += pixel[2]
        s[3] += 1
    for index, (r, g, b, count) in enumerate(sums):
        if count == 0:
            fail(f"entry {index} is never used")
        if (r // count, g // count, b // count) != entries[index]:
            fail(f"entry {index} is {entries[index]}, its pixels average {(r // count, g // count, b // count)}")

    largest = 0.0
    total = 0.0
    for pixel, index in zip(pixels, indexes):
        e = entries[index]
        error = math.sqrt(sum((pixel[c] - e[c]) ** 2 for c in range(3)))
        largest = max(largest, error)
        total += error
    if f"{largest:.2f}" != printed_max:
        fail(f"maximum error {largest:.4f} printed as {printed_max}")
    if abs(total / len(pixels) - float(printed_average)) > 0.005 + 1e-9:
        fail(f"average error {total / len(pixels):.4f} printed as {printed_average}")
    print(f"ok: {colors} colors, {width} x {height}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
