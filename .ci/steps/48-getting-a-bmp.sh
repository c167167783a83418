#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's lines that make a 24-bit BMP from a PNG (ImageMagick, netpbm,
# Pillow), run as written on a PNG without transparency and on one with it:
# each tool's BMP must be a 24-bit BMP that vantrel converts exactly as a
# BMP written here from the PNG's own red, green and blue values (the same
# palette and rows, the same statistics; the tools' headers differ only in
# fields that vantrel copies, such as the resolution).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ python3 python3-pil imagemagick file \
  netpbm >/dev/null
# Debian's own programs, as a reader's shell finds them.
export PATH=/usr/bin:/bin:$PATH

build=$PWD/build-ci-getting-a-bmp
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantrel >/dev/null
vantrel=$build/vantrel
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The section's one block, a line per tool.
python3 - README.md "$scratch/lines.txt" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read().split("\n### Getting a 24-bit BMP\n", 1)[1].split("\n#", 1)[0]
block = text.split("```sh\n", 1)[1].split("\n```", 1)[0]
open(sys.argv[2], "w").write(block + "\n")
PY
[ "$(wc -l <"$scratch/lines.txt")" = 3 ] || fail "the section should hold three lines, one a tool"

# Two PNGs of many colors, the second with every kind of transparency, and
# for each the BMP of its own colors, written here (bottom-up, as the tools
# write them).
python3 - "$scratch" <<'PY'
import random, struct, sys
from PIL import Image
d = sys.argv[1]
random.seed(7)
w, h = 97, 61
colors = [[((x * 255) // (w - 1), (y * 4) % 256, random.randrange(256)) for x in range(w)] for y in range(h)]
for name, alpha in (("opaque", None), ("transparent", lambda x, y: 0 if (x + y) % 5 == 0 else 255 if x % 2 else 128)):
    image = Image.new("RGBA" if alpha else "RGB", (w, h))
    for y in range(h):
        for x in range(w):
            image.putpixel((x, y), colors[y][x] + ((alpha(x, y),) if alpha else ()))
    image.save(f"{d}/{name}.png")
    row = (3 * w + 3) // 4 * 4
    data = b"".join(bytes(v for x in range(w) for v in colors[y][x][::-1]).ljust(row, b"\0") for y in reversed(range(h)))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0)
    open(f"{d}/{name}-own.bmp", "wb").write(header + info + data)
PY

# Palette and rows: the output past its two headers.
after_headers() { tail -c +55 "$1"; }
for png in opaque transparent; do
  "$vantrel" -- "$scratch/$png-own.bmp" "$scratch/$png-own-8bit.bmp" >"$scratch/$png-own.txt" 2>/dev/null ||
    fail "vantrel refused the BMP of $png.png's own colors"
  tool=0
  while IFS= read -r line; do
    tool=$((tool + 1))
    work=$scratch/$png-$tool
    mkdir "$work"
    cp "$scratch/$png.png" "$work/photo.png"
    (cd "$work" && eval "$line") || fail "$line: failed on $png.png"
    file "$work/photo.bmp" | grep -q ' x 24,' || fail "$line: no 24-bit BMP from $png.png: $(file -b "$work/photo.bmp")"
    "$vantrel" -- "$work/photo.bmp" "$work/photo-8bit.bmp" >"$work/stdout.txt" 2>/dev/null ||
      fail "$line: vantrel refused its BMP of $png.png"
    cmp -s <(after_headers "$work/photo-8bit.bmp") <(after_headers "$scratch/$png-own-8bit.bmp") ||
      fail "$line: its BMP of $png.png converts otherwise than the PNG's own colors"
    cmp -s "$work/stdout.txt" "$scratch/$png-own.txt" || fail "$line: other statistics for $png.png"
    echo "ok: $png.png through: $line"
  done <"$scratch/lines.txt"
done
echo "every tool's BMP converts as the PNG's own colors"
