#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Linux on 32-bit x86 (i386), built here with g++ -m32: a size_t of 32 bits,
# as on wasm32 and armhf, where a byte count above 4 GiB must be refused,
# never wrapped. The tests run natively (the emulator is env, so the rules
# that start the target's programs start them as they are; the tests that
# tests/cross/not_emulated.cmake leaves out for an emulator are left out
# too), GoogleTest built for the target from Debian's sources, and vantrel
# compared with the 64-bit build on the corpus photos, the public BMP suite,
# the conversion fixtures and the failure rows (tests/cross/compare.py).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
started=$SECONDS
export DEBIAN_FRONTEND=noninteractive
echo "--- apt-get install"
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ g++-multilib python3 python3-pil \
  acl googletest >/dev/null
native=$PWD/build-ci-i386-native
build=$PWD/build-ci-i386
rm -rf "$native" "$build"

echo "--- the native build, to compare with ($((SECONDS - started)) s)"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DVANTREL_TESTS=OFF \
  -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$native" -j"$(nproc)" --target vantrel make_sample >/dev/null

echo "--- the i386 build ($((SECONDS - started)) s)"
# CMAKE_SYSTEM_NAME makes it a cross build, which builds GoogleTest from its
# sources for -m32. A 32-bit glibc opens files above 2 GiB only with 64-bit
# offsets, which the build does not ask for yet: the stage does. Doubles in
# SSE2 registers, as on every other target: with the x87 unit's 80-bit
# intermediates the error sums differ in their last bits from the reference
# paths' (four unit tests compare them exactly; the printed figures agree).
flags="-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64"
cmake -S . -B "$build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=i686 -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CROSSCOMPILING_EMULATOR=env -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON \
  -DVANTREL_BENCH=OFF -DVANTREL_REQUIRE_ALL_TESTS=ON >/dev/null
# Every target but the fault hooks that some tests preload and those tests:
# the hooks define both fopen and fopen64 (and fseeko and fseeko64), which
# on a 32-bit glibc are one symbol with 64-bit offsets and two of different
# types without, so they do not build for i386 yet.
left_out="vantrel_fault_preload fault_injection_test output_safety_test output_placement_test exactness_test.*"
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_]*\)$/\1/p' |
  grep -v -x -e all -e clean -e depend -e edit_cache -e rebuild_cache -e install -e list_install_components -e test \
    -e package -e package_source -e 'gmock.*' -e 'gtest.*' $(printf -- ' -e %s' $left_out))
echo "left out here: $left_out"
cmake --build "$build" -j"$(nproc)" --target $targets >/dev/null
class=$(readelf -h "$build/vantrel" | sed -n 's/^ *Class: *//p')
echo "vantrel: $class, $(readelf -h "$build/vantrel" | sed -n 's/^ *Machine: *//p')"
[ "$class" = "ELF32" ] || fail "the i386 vantrel is not a 32-bit program"

echo "--- the tests ($((SECONDS - started)) s)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --no-tests=error -E '_NOT_BUILT$' 

echo "--- vantrel against the native build ($((SECONDS - started)) s)"
corpus=${VANTREL_CORPUS_DIR:-$PWD/../shared/corpus}
JOBS=$(nproc) python3 tests/cross/compare.py "$native/vantrel" "$native/make_sample" "$corpus" "$build/compare" \
  "$build/vantrel"
echo "i386 stage passed in $((SECONDS - started)) s"
