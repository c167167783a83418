# SPDX-License-Identifier: MIT
# Sourced by the stages of other processors. cross_stage PROCESSOR builds
# vantrel and its tests for Linux on PROCESSOR with Debian's cross compiler
# and the toolchain file cmake/PROCESSOR-linux-gnu.cmake, GoogleTest
# included from Debian's sources; runs the tests under qemu-user (ctest
# leaves out those that tests/cross/not_emulated.cmake lists, with its
# reasons); and compares the target's vantrel, run under qemu-user, with
# this machine's own on the corpus photos, the public BMP suite, the
# conversion fixtures and the failure rows (tests/cross/compare.py).

source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

cross_stage() {
  local processor=$1
  local triplet=$processor-linux-gnu
  local started=$SECONDS
  export DEBIAN_FRONTEND=noninteractive
  echo "--- apt-get install"
  # python3-pil and acl for the tests that need them; googletest for its
  # sources, built for the target.
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ python3 python3-pil acl \
    "g++-$triplet" qemu-user googletest >/dev/null
  local emulator=(qemu-"$processor" -L "/usr/$triplet")

  local native=$PWD/build-ci-$processor-native
  local build=$PWD/build-ci-$processor
  rm -rf "$native" "$build"
  echo "--- the native build, to compare with ($((SECONDS - started)) s)"
  cmake -S . -B "$native" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  cmake --build "$native" -j"$(nproc)" --target vantrel make_sample >/dev/null

  echo "--- the cross build for $triplet ($((SECONDS - started)) s)"
  cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_BENCH=OFF -DVANTREL_REQUIRE_ALL_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
  local machine
  machine=$(readelf -h "$build/vantrel" | sed -n 's/^ *Machine: *//p')
  echo "vantrel: $machine, $(readelf -h "$build/vantrel" | sed -n 's/^ *Data: *//p')"
  [ -n "$machine" ] && [ "$machine" != "$(readelf -h "$native/vantrel" | sed -n 's/^ *Machine: *//p')" ] ||
    fail "the cross-built vantrel is not for another processor"

  echo "--- the tests under ${emulator[*]} ($((SECONDS - started)) s)"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --no-tests=error
  echo "left out under the emulator (tests/cross/not_emulated.cmake):"
  sed -n 's/^  \([A-Z][A-Za-z]*\.[A-Za-z]*\).*/  \1/p' tests/cross/not_emulated.cmake

  echo "--- vantrel under ${emulator[*]} against the native build ($((SECONDS - started)) s)"
  local corpus=${VANTREL_CORPUS_DIR:-$PWD/../shared/corpus}  # as for the tests
  JOBS=$(nproc) python3 tests/cross/compare.py "$native/vantrel" "$native/make_sample" "$corpus" "$build/compare" \
    "${emulator[@]}" "$build/vantrel"
  echo "$triplet stage passed in $((SECONDS - started)) s"
}
