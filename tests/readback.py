# SPDX-License-Identifier: MIT
"""Converts every photo of the corpus and reads the 8-bit result back with
Pillow, a decoder that shares no code with the converter:

  readback.py VANTREL_BINARY CORPUS_DIR

For each photo: the run succeeds; Pillow decodes the output as a palettized
image whose pixels are exactly the palette colors of their indexes; the
palette read from the file holds the reported number of colors, then black;
and the reported maximum and average errors are those recomputed from the
input and the decoded output. Exits 77 (skipped) when the corpus or Pillow is
missing, saying which and how to get it.
"""

import math
import os
import re
import struct
import subprocess
import sys
import tempfile

SKIPPED = 77

try:
    from PIL import Image, ImageChops
except ImportError:
    print(f"Pillow is missing for {sys.executable}: install it (Debian: apt-get install python3-pil)")
    sys.exit(SKIPPED)
STATS = re.compile(
    r"\nNumber of quantized colors = (\d+)\n"
    r"Maximum quantization error = (\d+\.\d\d)\n"
    r"Average quantization error = (\d+\.\d\d)\n$"
)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def convert(binary, source, target):
    run = subprocess.run(
        [binary], input=f"{source}\n{target}\n".encode(), capture_output=True, timeout=120
    )
    check(run.returncode == 0, f"exit status {run.returncode}, stderr {run.stderr!r}")
    check(not run.stderr.decode().count("ERROR"), f"error reported: {run.stderr!r}")
    found = STATS.search(run.stdout.decode())
    check(found is not None, f"no statistics in {run.stdout!r}")
    return int(found.group(1)), found.group(2), found.group(3)


def check_photo(binary, source, target):
    colors, reported_max, reported_average = convert(binary, source, target)
    check(1 <= colors <= 236, f"{colors} colors")

    with open(target, "rb") as f:
        raw = f.read()
    palette = raw[54:1078]
    used = palette[: 4 * colors]
    check(palette[4 * colors :] == bytes(1024 - 4 * colors), "palette entries after the colors are not black")
    check(all(used[i + 3] == 0 for i in range(0, len(used), 4)), "rgbReserved not zero")
    red = bytes(used[i + 2] for i in range(0, len(used), 4)).ljust(256, b"\0")
    green = bytes(used[i + 1] for i in range(0, len(used), 4)).ljust(256, b"\0")
    blue = bytes(used[i] for i in range(0, len(used), 4)).ljust(256, b"\0")
    check(len({(red[i], green[i], blue[i]) for i in range(colors)}) == colors, "palette colors repeat")

    source_image = Image.open(source)
    source_image.load()
    output = Image.open(target)
    output.load()
    check(output.mode == "P", f"decoded as mode {output.mode}")
    check(output.size == source_image.size, f"size {output.size}, input {source_image.size}")
    check(struct.unpack_from("<I", raw, 2)[0] == len(raw), "bfSize is not the file length")
    check(struct.unpack_from("<I", raw, 50)[0] == colors, "biClrImportant is not the color count")

    indexes = output.tobytes()
    check(max(indexes) < colors, f"index {max(indexes)} beyond the {colors} colors")
    decoded = output.convert("RGB")
    # Each channel of the decoded pixels is that palette channel of the index.
    for channel, table in zip(decoded.split(), (red, green, blue)):
        check(channel.tobytes() == indexes.translate(table), "a pixel differs from its palette color")

    # Errors: every distinct per-channel difference with its pixel count.
    difference = ImageChops.difference(source_image.convert("RGB"), decoded)
    pixels = source_image.size[0] * source_image.size[1]
    groups = difference.getcolors(pixels)
    largest = max(dr * dr + dg * dg + db * db for _, (dr, dg, db) in groups)
    total = math.fsum(count * math.sqrt(dr * dr + dg * dg + db * db) for count, (dr, dg, db) in groups)
    check(f"{math.sqrt(largest):.2f}" == reported_max, f"maximum {math.sqrt(largest)} printed as {reported_max}")
    average = total / pixels
    # The program sums in pixel order; fsum is exact, so allow the rounding of
    # the last printed digit and nothing more.
    check(abs(average - float(reported_average)) <= 0.005 + 1e-9, f"average {average} printed as {reported_average}")

    distinct = source_image.convert("RGB").getcolors(236)
    if distinct is not None:  # never reduced: every color kept exactly
        check(colors == len(distinct), f"{len(distinct)} distinct colors, {colors} reported")
        check(reported_max == "0.00" and reported_average == "0.00", "errors without a reduction")
    return colors, reported_max, reported_average


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: readback.py VANTREL_BINARY CORPUS_DIR")
    binary, corpus = sys.argv[1], sys.argv[2]
    photos_dir = os.path.join(corpus, "photos")
    if not os.path.isdir(photos_dir):
        print(f"no photo corpus at {photos_dir}: configure with -DVANTREL_CORPUS_DIR=the folder of photos/")
        return SKIPPED
    photos = sorted(n for n in os.listdir(photos_dir) if n.lower().endswith(".bmp"))
    if not photos:
        print(f"no photos in {photos_dir}: skipped")
        return SKIPPED
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vantrel-readback-") as work:
        for name in photos:
            target = os.path.join(work, name[:-4] + "-8bit.bmp")
            try:
                colors, largest, average = check_photo(binary, os.path.join(photos_dir, name), target)
                print(f"ok   {name}: {colors} colors, max {largest}, average {average}")
            except Failure as failure:
                failures += 1
                print(f"FAIL {name}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
