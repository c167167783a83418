#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A shared build (-DBUILD_SHARED_LIBS=ON) installed into a scratch prefix:
# it exports exactly the symbols listed in tests/symbols/ and no test seam;
# the quantizer is libvantrel-quantizer.so.1 with its version and links, the
# program's own layers are inside the program, the installed program starts
# and converts, and the example runs against the shared library, built as a
# CMake project and from pkg-config's options. Then the README's order of
# installs, static and shared, each in its prefix.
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

# The README's Installing and library sections in their order, as a user
# with a home of their own runs them: the static build into "$HOME/.local",
# the shared one into a prefix of its own, "$HOME/.local/vantrel-shared",
# so that the linker, which takes a .so before a .a of one name, never
# finds the shared library where the static one is meant. Every program
# built runs, and both uninstalls leave nothing behind.
echo "--- the README's order: static into \$HOME/.local, shared into a prefix of its own"
static_build=$PWD/build-ci-shared-static
rm -rf "$static_build"
cmake -S . -B "$static_build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$static_build" -j"$(nproc)" >/dev/null
home=$scratch/home
mkdir -p "$home"
(
  export HOME=$home
  local_prefix=$HOME/.local
  shared_prefix=$HOME/.local/vantrel-shared
  cmake --install "$static_build" --prefix "$local_prefix" >/dev/null
  cmake --install "$build" --prefix "$shared_prefix" >/dev/null
  [ -e "$local_prefix/lib/libvantrel-quantizer.a" ] && [ ! -e "$local_prefix/lib/libvantrel-quantizer.so" ] ||
    fail "\$HOME/.local holds other than the static quantizer library"
  "$local_prefix/bin/vantrel" --version | grep -q "$version" || fail "the static build's vantrel does not start"
  "$shared_prefix/bin/vantrel" --version | grep -q "$version" || fail "the shared build's vantrel does not start"
  # pkg-config against each prefix: the static library needs nothing at run
  # time, the shared one its folder in the program (-Wl,-rpath).
  check_pkgconfig_consumer "$local_prefix/lib/pkgconfig" "$scratch/order-static" "$scratch" "$version"
  readelf -d "$scratch/order-static" | grep -q 'NEEDED.*libvantrel-quantizer' && fail "the \$HOME/.local example links a shared quantizer"
  check_pkgconfig_consumer "$shared_prefix/lib/pkgconfig" "$scratch/order-shared" "$scratch" "$version" -Wl,-rpath,"$shared_prefix/lib"
  readelf -d "$scratch/order-shared" | grep -q 'NEEDED.*libvantrel-quantizer' || fail "the shared prefix's example is not linked to the .so"
  # The library section's CMake project against "$HOME/.local".
  check_cmake_consumer "$local_prefix" "$scratch/order-example" "$scratch"
  "$shared_prefix/share/vantrel/uninstall.sh"
  "$local_prefix/share/vantrel/uninstall.sh"
  [ -z "$(ls -A "$HOME")" ] || fail "the uninstalls left: $(find "$HOME")"
)
echo "(both prefixes' programs ran; both uninstalls left nothing)"

echo "shared build checks passed"
