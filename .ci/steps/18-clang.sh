#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole tree, tests and benchmarks included, built by Debian's clang with
# warnings as errors, and the tests run: a user's other compiler must build
# it warning-free too.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 clang cmake make libgtest-dev libgmock-dev \
  libbenchmark-dev python3 python3-pil >/dev/null
build=build-ci-clang
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_REQUIRE_ALL_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --no-tests=error
