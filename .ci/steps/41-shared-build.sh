#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A shared build (-DBUILD_SHARED_LIBS=ON) installed into a scratch prefix:
# it exports exactly the symbols listed in tests/symbols/ and no test seam;
# the quantizer is libvantrel-quantizer.so.1 with its version and links, the
# program's own layers are inside the program, the installed program starts
# and converts, and the example runs against the shared library, built as a
# CMake project and from pkg-config's options.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/consumers.sh
export DEBIAN_FRONTEND=noninteractive

apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ pkgconf python3 >/dev/null

build=$PWD/build-ci-shared
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "--- shared build"
rm -rf "$build"
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . \( -type f -o -type l \) -printf '%p %l\n' | LC_ALL=C sort) | tee "$scratch/installed.txt"

# Exactly the interface is exported (an internal or a test seam that leaks
# fails here): the dynamic symbols of the x86-64 build against the list kept
# in the tree; and no test seam at all.
if [ "$(uname -m)" = x86_64 ]; then
  nm -D --defined-only -C "$build/libvantrel-quantizer.so.$version" | sed 's/^[0-9a-f]* [A-Za-z] //' | LC_ALL=C sort -u \
    >"$scratch/exported.txt"
  diff -u tests/symbols/libvantrel-quantizer.txt "$scratch/exported.txt" ||
    fail "the shared library exports other symbols than tests/symbols/libvantrel-quantizer.txt lists"
fi
tests/shipped_symbols.sh nm "$build/libvantrel-quantizer.so.$version" "$build/vantrel" || fail "a test seam ships"

# The library under its full version, the soname link to it, the linker's
# link to that; no static library and nothing of the program's own layers.
lib=$prefix/lib
grep -q "^./lib/libvantrel-quantizer.so.$version \$" "$scratch/installed.txt" || fail "no libvantrel-quantizer.so.$version"
[ "$(readlink "$lib/libvantrel-quantizer.so.$major")" = "libvantrel-quantizer.so.$version" ] || fail "no soname link"
[ "$(readlink "$lib/libvantrel-quantizer.so")" = "libvantrel-quantizer.so.$major" ] || fail "no linker link"
grep -E -q 'libvantrel-quantizer\.a|libapp|libbmp' "$scratch/installed.txt" && fail "a static or internal library was installed"
readelf -d "$lib/libvantrel-quantizer.so.$version" >"$scratch/library.txt"
grep -q "SONAME.*\[libvantrel-quantizer.so.$major\]" "$scratch/library.txt" || fail "wrong soname"
readelf -d "$prefix/bin/vantrel" >"$scratch/program.txt"
grep -q "NEEDED.*\[libvantrel-quantizer.so.$major\]" "$scratch/program.txt" || fail "vantrel does not use the shared library"
# The library needs the shared C++ runtime, so the program uses it too.
grep -q 'NEEDED.*\[libstdc++' "$scratch/program.txt" || fail "vantrel does not use the shared C++ runtime"
grep -E 'NEEDED' "$scratch/program.txt"

echo "--- the installed program"
"$build/make_sample" "$scratch/photo.bmp" 64 48
printf '%s\n%s\n' "$scratch/photo.bmp" "$scratch/photo-8bit.bmp" | "$prefix/bin/vantrel" >"$scratch/stdout.txt" ||
  fail "the installed vantrel failed"
grep '^Number of quantized colors = ' "$scratch/stdout.txt" || fail "the installed vantrel printed no statistics"
[ "$(stat -c %s "$scratch/photo-8bit.bmp")" = $((1078 + 64 * 48)) ] || fail "wrong output size"

echo "--- consumers against the shared library"
make_ppm_inputs "$scratch"
check_cmake_consumer "$prefix" "$scratch/example-build" "$scratch"
readelf -d "$scratch/example-build/ppm_quantizer" | grep -q 'NEEDED.*libvantrel-quantizer' || fail "the example is not linked to the shared library"
check_pkgconfig_consumer "$lib/pkgconfig" "$scratch/pkgconfig-consumer" "$scratch" "$version" -Wl,-rpath,"$lib"

echo "shared build checks passed"
