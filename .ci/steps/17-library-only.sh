#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The quantizer library built alone (-DVANTREL_PROGRAM=OFF), as for embedding
# it or a cross build of the library: it configures without the files, bmp
# and app layers, runs the quantizer's own tests and the one-call tests,
# installs the library alone, calls nothing of POSIX's file or signal
# interfaces, and the example builds and runs against the installed tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/consumers.sh
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ libgtest-dev libgmock-dev \
  python3 >/dev/null

build=$PWD/build-ci-library
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$build"
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DVANTREL_PROGRAM=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
for target in vantrel make_sample bmp files app; do
  [ ! -e "$build/$target" ] && [ ! -e "$build/lib$target.a" ] || fail "the library-only build built $target"
done
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --no-tests=error | tee "$scratch/ctest.txt"
grep -q ' QuantizeImage\.[A-Za-z]* .*Passed' "$scratch/ctest.txt" || fail "the one-call tests did not run"

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | LC_ALL=C sort) | tee "$scratch/installed.txt"
grep -q '^\./bin/\|man1' "$scratch/installed.txt" && fail "the library-only install holds the program or its manual"
grep -q '^\./lib/libvantrel-quantizer\.a$' "$scratch/installed.txt" || fail "no library installed"

# The library's undefined symbols: none of the calls the program's layers make.
undefined=$(nm -u -C "$prefix/lib/libvantrel-quantizer.a" |
  grep -E -w 'openat|fopen|fchown|fchmod|renameat|unlinkat|readlinkat|sigaction|sigprocmask|fstatat' || true)
[ -z "$undefined" ] || fail "the library calls the file system or signals: $undefined"

make_ppm_inputs "$scratch"
check_cmake_consumer "$prefix" "$scratch/example-build" "$scratch"
echo "library-only build checks passed"
