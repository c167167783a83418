#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes one target for a bounded time:
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [libFuzzer options...]
# The corpus grows in BUILD_DIR/fuzz-corpus/TARGET and is kept between runs;
# the seeds (ours and, when the corpus folder is there, the public BMP suite)
# are copied beside it at run time, into BUILD_DIR/fuzz-seeds/TARGET, so
# that several targets can run at once in one build folder. Findings land in
# BUILD_DIR/fuzz-findings.
# The corpus folder is $VANTREL_CORPUS_DIR, by default ../shared/corpus beside
# the source, as for the tests.
set -euo pipefail
build=$1 target=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
suite=${VANTREL_CORPUS_DIR:-$here/../../shared/corpus}/bmpsuite

corpus=$build/fuzz-corpus/$target
seeds=$build/fuzz-seeds/$target
findings=$build/fuzz-findings
mkdir -p "$corpus" "$seeds" "$findings"
cp "$here"/seeds/* "$seeds"/
if [ -d "$suite" ]; then
  for f in "$suite"/*/*.bmp; do cp "$f" "$seeds/bmpsuite-$(basename "$(dirname "$f")")-$(basename "$f")"; done
fi

# The largest suite file is 65 KB; inputs up to 128 KB leave room to grow.
# The header target reads 54 bytes and no more.
max_len=131072
[ "$target" = header_fuzzer ] && max_len=64
# A header may ask for a row buffer of up to 6.4 GB that is never touched
# beyond the bytes the file holds: the allocation limit lets that real path
# run, while the RSS limit still catches memory that is really used.
exec "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=8192 -artifact_prefix="$findings/$target-" -print_final_stats=1 \
  "$@" "$corpus" "$seeds"
