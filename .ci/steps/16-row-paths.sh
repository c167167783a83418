#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The row passes have a loop variant on plain integers, which any host runs,
# and ones on SSE4.1 and on AVX2, of which vantrel chooses the best the
# processor has at run time; and a lookup table of every key, or a memo of
# the keys met for images with fewer pixels than keys. The main run tested the choice this
# machine makes. Here the exactness tests run with each variant and lookup
# forced: the library's (RowsExactness, which forces each path in turn) and
# the whole program's, against the tests' builds of vantrel that force one
# each (ForcedRows.LOOPS.LOOKUP.Exactness). Every run logs what ran
# (tests/support/row_path_log.h), and the stage fails unless each forced path
# counted and looked up pixels with its own loops and lookup, and no others.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
cmake -S . -B "$build" -DVANTREL_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# The variants this build has, from its forced tests, and the processor
# flag each needs (none for the plain loops): a variant missing here fails
# the stage until its line is added.
declare -A needs=([plain]="" [sse41]=sse4_1 [avx2]=avx2)
loops=()
for loop in $(ctest --test-dir "$build" -N | sed -n 's/.* ForcedRows\.\([a-z0-9]*\)\.table\.Exactness\.CorpusPhotos$/\1/p'); do
  [ -n "${needs[$loop]+known}" ] || {
    echo "FAILED: the stage does not know which processor flag the $loop loops need"
    exit 1
  }
  if [ -z "${needs[$loop]}" ] || grep -qw "${needs[$loop]}" /proc/cpuinfo 2>/dev/null; then
    loops+=("$loop")
  else
    echo "this processor has no ${needs[$loop]}: the $loop loops cannot run here"
  fi
done
[ ${#loops[@]} -gt 0 ] || {
  echo "FAILED: no forced row path in $build"
  exit 1
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
VANTREL_ROW_PATH_LOG=$log ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
  -R '^(RowsExactness|ForcedRows\.[a-z0-9]+\.[a-z]+\.Exactness)\.' --no-tests=error

# A log line: WHO: NAME counted N table N memo N; NAME counted N table N memo N
failed=0
for loop in "${loops[@]}"; do
  for lookup in table memo; do
    for who in "vantrel_${loop}_${lookup}" "rows_exactness_test [A-Za-z]* ${loop}_${lookup}"; do
      verdict=$(grep -E "^${who}:" "$log" | awk -v loop="$loop" -v lookup="$lookup" '
        { sub(/^[^:]*: /, ""); n = split($0, parts, "; ")
          for (i = 1; i <= n; ++i) {
            split(parts[i], f, " ")  # NAME counted N table N memo N
            if (f[1] == loop) { counted += f[3]; own += (lookup == "table" ? f[5] : f[7]); ownTable += f[5] }
            else others += f[3] + f[5] + f[7]
          }
          ++runs }
        END {
          if (runs == 0) print "no run logged"
          else if (counted == 0) print "its loops counted no pixel"
          else if (own == 0) print "its loops looked up no pixel with the " lookup
          else if (lookup == "memo" && ownTable > 0) print "the table served although the memo was forced"
          else if (others > 0) print "other loops ran"
          else printf "ok: %d runs, %d pixels counted, %d looked up with the %s\n", runs, counted, own, lookup
        }')
      echo "${who%% *} (${loop} loops, ${lookup}): ${verdict}"
      [[ $verdict == ok:* ]] || failed=1
    done
  done
done
[ "$failed" = 0 ] || {
  echo "FAILED: a forced row path did not run as forced"
  exit 1
}
