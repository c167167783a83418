#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The row passes with plain byte loads only, as a host whose byte order rules
# out the wide loads builds them (and so with the plain loops alone): the
# exactness tests (the row passes against the per-pixel reference, in the
# library and in the whole program, each lookup forced too) must pass there.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-ci-portable
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DVANTREL_PORTABLE_ROWS=ON -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rows_exactness_test exactness_test exactness_test_plain_table \
  exactness_test_plain_memo
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^(RowsExactness|(ForcedRows\.plain\.[a-z]+\.)?Exactness)\.' \
  --no-tests=error
