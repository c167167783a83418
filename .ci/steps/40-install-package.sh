#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install, example and Debian package: `cmake --install` into a scratch prefix
# must give exactly the files a user is promised; the example in examples/
# must build and run against that tree as a separate project; `cpack -G DEB`
# must give a package that dpkg installs, whose vantrel converts a sample and
# whose man page man shows.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive

# dpkg-shlibdeps (dpkg-dev) works out the package's Depends; groff-base and
# man-db check and show the man page; python3 writes the example's PPMs.
apt-get install -y --no-install-recommends cmake make g++ dpkg-dev groff-base man-db python3

build=$source_dir/build-ci-package
scratch=$(mktemp -d)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" = 1 ]; then dpkg -r vantrel >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

echo "--- build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the cache"

echo "--- man page"
groff_warnings=$(groff -ww -z -man docs/vantrel.1 2>&1)
[ -z "$groff_warnings" ] || fail "groff warns about docs/vantrel.1: $groff_warnings"
MANWIDTH=80 man -l docs/vantrel.1 >"$scratch/man.txt" 2>"$scratch/man.err"
[ ! -s "$scratch/man.err" ] || fail "man -l: $(cat "$scratch/man.err")"
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' DIAGNOSTICS EXAMPLES FILES; do
  grep -q "^$section\$" "$scratch/man.txt" || fail "man page lacks the section $section"
done

echo "--- cmake --install"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix"
(cd "$prefix" && find . -type f | LC_ALL=C sort) >"$scratch/installed.txt"
cat "$scratch/installed.txt"
{
  cat <<'EOF'
./bin/vantrel
./lib/cmake/vantrel/vantrelConfig.cmake
./lib/cmake/vantrel/vantrelConfigVersion.cmake
./lib/cmake/vantrel/vantrelTargets-release.cmake
./lib/cmake/vantrel/vantrelTargets.cmake
./lib/libvantrel-quantizer.a
./share/man/man1/vantrel.1
EOF
  # The quantizer's headers, and nothing of bmp/ or app/.
  for header in quantizer/*.h; do echo "./include/$header"; done
} | LC_ALL=C sort >"$scratch/expected.txt"
diff -u "$scratch/expected.txt" "$scratch/installed.txt" || fail "the installed files differ from the expected list"

echo "--- example against the installed tree"
example_build=$scratch/example-build
cmake -S examples/ppm_quantizer -B "$example_build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$example_build"
python3 - "$scratch" <<'PY'
import sys
d = sys.argv[1]
# Four colors in four blocks, with a comment in the header: few enough colors
# that the quantizer must keep every one of them exactly.
colors = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 250)]
pixels = b"".join(bytes(colors[x // 4 + 2 * (y // 2)]) for y in range(4) for x in range(8))
open(d + "/blocks.ppm", "wb").write(b"P6\n# four blocks\n8 4\n255\n" + pixels)
open(d + "/blocks-pixels", "wb").write(pixels)
# 512 colors on one line of header, to be cut down to at most 8.
ramp = b"".join(bytes((8 * x, 16 * y, 128)) for y in range(16) for x in range(32))
open(d + "/ramp.ppm", "wb").write(b"P6 32 16 255\n" + ramp)
PY
"$example_build/ppm_quantizer" "$scratch/blocks.ppm" 16 "$scratch/blocks-out.ppm" | tee "$scratch/blocks.txt"
grep -q '^8 x 4 pixels, 4 colors (at most 16)$' "$scratch/blocks.txt" || fail "example: wrong color count for blocks.ppm"
grep -q '^maximum error 0.00, average error 0.00$' "$scratch/blocks.txt" || fail "example: blocks.ppm not kept exactly"
tail -c +12 "$scratch/blocks-out.ppm" | cmp - "$scratch/blocks-pixels" || fail "example: output pixels differ"
"$example_build/ppm_quantizer" "$scratch/ramp.ppm" 8 | tee "$scratch/ramp.txt"
count=$(sed -n 's/^32 x 16 pixels, \([0-9]*\) colors (at most 8)$/\1/p' "$scratch/ramp.txt")
[ -n "$count" ] && [ "$count" -ge 2 ] && [ "$count" -le 8 ] || fail "example: ramp.ppm gave '$count' colors"

echo "--- cpack -G DEB"
(cd "$build" && cpack -G DEB)
deb=$build/vantrel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package $deb"
dpkg-deb -I "$deb"
dpkg -c "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libc6 libstdc++6 libgcc-s1; do
  [[ "$depends" == *"$dependency"* ]] || fail "Depends lacks $dependency: $depends"
done

echo "--- dpkg -i"
# A package left by an earlier run is replaced, and removed like ours at the end.
# Minimal images tell dpkg to drop man pages (path-exclude in
# /etc/dpkg/dpkg.cfg.d/); a later path-include on the command line wins, so
# the page is really installed and the check below means something.
grep -rhs '^path-exclude.*man' /etc/dpkg/dpkg.cfg.d/ && echo "(this machine excludes man pages; including vantrel's)"
dpkg --path-include='/usr/share/man/man1/vantrel.1*' -i "$deb"
installed_by_us=1
[ -x /usr/bin/vantrel ] || fail "/usr/bin/vantrel missing"
[ -f /usr/share/man/man1/vantrel.1 ] || fail "/usr/share/man/man1/vantrel.1 missing"

cd "$scratch"
"$build/make_sample" photo.bmp 320 240
printf '%s\n%s\n' photo.bmp photo-8bit.bmp | /usr/bin/vantrel >stdout.txt 2>stderr.txt || fail "installed vantrel failed: $(cat stderr.txt)"
cat stdout.txt
colors=$(sed -n 's/^Number of quantized colors = \([0-9]*\)$/\1/p' stdout.txt)
[ -n "$colors" ] && [ "$colors" -ge 2 ] && [ "$colors" -le 236 ] || fail "installed vantrel: '$colors' colors"
grep -q '^Average quantization error = [0-9]*\.[0-9][0-9]$' stdout.txt || fail "installed vantrel: no statistics"
# 1078 bytes of headers and palette, then 240 rows of 320 bytes.
[ "$(stat -c %s photo-8bit.bmp)" = $((1078 + 320 * 240)) ] || fail "installed vantrel: wrong output size"
[ "$(head -c 2 photo-8bit.bmp)" = BM ] || fail "installed vantrel: output is no BMP"

MANWIDTH=80 man vantrel >man-installed.txt 2>man-installed.err || fail "man vantrel: $(cat man-installed.err)"
grep -q 'vantrel - convert a 24-bit BMP image' man-installed.txt || fail "man vantrel shows the wrong page"
grep -q '^EXIT STATUS$' man-installed.txt || fail "man vantrel: no EXIT STATUS"

echo "--- example against the installed package"
cmake -S "$source_dir/examples/ppm_quantizer" -B "$scratch/example-system" -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$scratch/example-system"
"$scratch/example-system/ppm_quantizer" blocks.ppm 16 | grep -q '4 colors' || fail "example against /usr"

echo "install and package checks passed"
