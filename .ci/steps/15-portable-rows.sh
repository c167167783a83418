#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The row passes with plain byte loads only, as a host whose byte order rules
# out the wide loads builds them: the exactness tests (the row passes against
# the per-pixel reference, in the library and in the whole program) must pass
# there too.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-ci-portable
cmake -S . -B "$build" -DVANTREL_PORTABLE_ROWS=ON -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rows_exactness_test exactness_test vantrel vantrel_reference make_sample
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^(RowsExactness|Exactness)\.' --no-tests=error
