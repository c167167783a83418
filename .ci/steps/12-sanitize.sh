#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-sanitize
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DVANTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BENCH=OFF -DVANTREL_REQUIRE_ALL_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
