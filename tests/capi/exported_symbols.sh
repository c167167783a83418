#!/bin/sh
# SPDX-License-Identifier: MIT
# NM LIBRARY LIST: the library's defined dynamic symbols, with their version
# nodes, are exactly those that LIST holds, one a line.
set -eu
nm=$1
library=$2
list=$3
# GNU nm names a version node's own symbol NODE, llvm-nm NODE@@NODE.
exported=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sed 's/^\(.*\)@@\1$/\1/' | LC_ALL=C sort -u)
if [ "$exported" != "$(cat "$list")" ]; then
  echo "$library exports other symbols than $list lists:"
  printf '%s\n' "$exported" | diff -u "$list" - || true
  exit 1
fi
echo "$library exports the symbols of $list"
