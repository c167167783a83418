#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one call from several threads at once under ThreadSanitizer: the
# library alone (-DVANTREL_PROGRAM=OFF) built with -fsanitize=thread, and its
# threads test, which fails on any data race the sanitizer sees as well as
# on a result that differs from the single-threaded one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ libgtest-dev libgmock-dev >/dev/null

build=$PWD/build-ci-tsan
rm -rf "$build"
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DVANTREL_PROGRAM=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j"$(nproc)" --target quantize_threads_test
# halt_on_error: the first race ends the run with the sanitizer's status.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$build/tests/quantize_threads_test" || fail "the threads test failed under ThreadSanitizer"
echo "ThreadSanitizer checks passed"
