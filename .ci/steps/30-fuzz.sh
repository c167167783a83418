#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bounded fuzzing: each libFuzzer target runs for about a minute from its
# seeds (the project's own and the public BMP suite). Any crash, sanitizer
# report, leak, timeout or failed check of a target fails this stage; the
# input that caused it is left in build-ci-fuzz/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
seconds=${VANTREL_FUZZ_SECONDS:-60}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

build=build-ci-fuzz
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target convert_fuzzer header_fuzzer >/dev/null

for target in header_fuzzer convert_fuzzer; do
  echo "fuzzing $target for ${seconds}s"
  log=$build/$target.log
  if ! fuzz/run.sh "$build" "$target" "$seconds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: finding, see $build/fuzz-findings/"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
done
