#!/bin/sh
# SPDX-License-Identifier: MIT
# What ships carries none of the tests' seams: neither the switches nor the
# record nor the node budget of quantizer/octree_testing.h, nor the reference
# passes' switch. NM FILE...: each file, unstripped as the build leaves it
# (a stripped copy would pass for nothing).
set -eu
nm=$1
shift
status=0
for file in "$@"; do
  [ -s "$file" ] || { echo "no file $file"; exit 1; }
  symbols=$("$nm" -C "$file" 2>/dev/null) || { echo "$nm cannot read $file"; exit 1; }
  [ -n "$symbols" ] || { echo "$file has no symbols: stripped?"; exit 1; }
  found=$(printf '%s\n' "$symbols" |
    grep -E 'octreeTestSettings|OctreeTestSettings|RowPathRecord|ScopedRowPath|ScopedNodeBudget|ScopedReferencePaths|RowLoopsRunHere|RowLoopsUseWideLoads|[Rr]eferencePaths|nodeAllocationsLeft' || true)
  if [ -n "$found" ]; then
    echo "$file carries test seams:"
    printf '%s\n' "$found"
    status=1
  else
    echo "$file: no test seam"
  fi
done
exit $status
