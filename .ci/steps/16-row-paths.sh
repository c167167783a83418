#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The mapping pass has a loop on plain integers, which any host runs, and one
# on SSE4.1, which vantrel chooses at run time where the processor has it;
# and a lookup table of every key, or a memo of the keys met for images with
# fewer pixels than keys. The main run tested the choice this machine makes;
# here the exactness tests (the library's and the whole program's) run again
# with each loop and each lookup forced, as VANTREL_ROW_PATH and
# VANTREL_ROW_LOOKUP let tests force them.
set -euo pipefail
cd "$(dirname "$0")/../.."
if grep -qw sse4_1 /proc/cpuinfo 2>/dev/null; then
  loops=(plain vector)
else
  loops=(plain)
  echo "this processor has no SSE4.1: only the plain loop can run here"
fi
for loop in "${loops[@]}"; do
  for lookup in table memo; do
    echo "--- $loop loop, $lookup"
    VANTREL_ROW_PATH=$loop VANTREL_ROW_LOOKUP=$lookup \
      ctest --test-dir build --output-on-failure -j"$(nproc)" -R '^(RowsExactness|Exactness)\.' --no-tests=error
  done
done
