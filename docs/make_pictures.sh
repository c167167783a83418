#!/bin/sh
# SPDX-License-Identifier: MIT
# Remakes the README's before and after pictures: the project's own sample
# image at 480 x 320, converted by vantrel, both saved as PNG (a browser shows
# no BMP in a README), and a 4x enlargement of one detail of both side by side.
#   docs/make_pictures.sh [BUILD_DIR]      (default: build, as in the Quick start)
# Needs make_sample and vantrel built in BUILD_DIR, and Pillow for
# /usr/bin/python3 (Debian's python3-pil).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/make_sample" "$work/before.bmp" 480 320
printf '%s\n%s\n' "$work/before.bmp" "$work/after.bmp" | "$build/vantrel" >"$work/stdout" 2>"$work/stderr" || {
  cat "$work/stderr" >&2
  exit 2
}
grep ' = ' "$work/stdout"

/usr/bin/python3 - "$work/before.bmp" "$work/after.bmp" "$root/docs" <<'PY'
import sys
from PIL import Image

before_bmp, after_bmp, docs = sys.argv[1:]
before = Image.open(before_bmp).convert("RGB")
after = Image.open(after_bmp)  # mode "P": the 8-bit palette is kept in the PNG
assert after.mode == "P" and after.size == before.size
before.save(docs + "/before.png", optimize=True)
after.save(docs + "/after.png", optimize=True)

# The sky near the sun, where the gradient shows the palette's steps best.
box = (270, 20, 390, 100)
scale = 4
w, h = box[2] - box[0], box[3] - box[1]
detail = Image.new("RGB", (2 * w * scale + 8, h * scale), (255, 255, 255))
detail.paste(before.crop(box).resize((w * scale, h * scale), Image.NEAREST), (0, 0))
detail.paste(after.convert("RGB").crop(box).resize((w * scale, h * scale), Image.NEAREST), (w * scale + 8, 0))
detail.save(docs + "/detail.png", optimize=True)
PY
ls -l "$root/docs/before.png" "$root/docs/after.png" "$root/docs/detail.png"
