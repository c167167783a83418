# SPDX-License-Identifier: MIT
# Sourced by the install stages: programs built on an installed vantrel
# library, each run on inputs whose results are known. examples/ppm_quantizer
# is the consumer, built as its own CMake project or straight from the
# compiler line that pkg-config gives.

source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

# PPM inputs in DIR: blocks.ppm, four colors that the quantizer must keep
# exactly (blocks-pixels holds its pixels alone), with a comment in its
# header; ramp.ppm, 512 colors on one header line, to be cut down.
make_ppm_inputs() {
  python3 - "$1" <<'PY'
import sys
d = sys.argv[1]
colors = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 250)]
pixels = b"".join(bytes(colors[x // 4 + 2 * (y // 2)]) for y in range(4) for x in range(8))
open(d + "/blocks.ppm", "wb").write(b"P6\n# four blocks\n8 4\n255\n" + pixels)
open(d + "/blocks-pixels", "wb").write(pixels)
ramp = b"".join(bytes((8 * x, 16 * y, 128)) for y in range(16) for x in range(32))
open(d + "/ramp.ppm", "wb").write(b"P6 32 16 255\n" + ramp)
PY
}

# Runs the consumer PROGRAM on the inputs in DIR and checks what it prints
# and writes.
check_consumer() {
  local program=$1 dir=$2
  "$program" "$dir/blocks.ppm" 16 "$dir/blocks-out.ppm" | tee "$dir/blocks.txt"
  grep -q '^8 x 4 pixels, 4 colors (at most 16)$' "$dir/blocks.txt" || fail "$program: wrong color count for blocks.ppm"
  grep -q '^maximum error 0.00, average error 0.00$' "$dir/blocks.txt" || fail "$program: blocks.ppm not kept exactly"
  tail -c +12 "$dir/blocks-out.ppm" | cmp - "$dir/blocks-pixels" || fail "$program: output pixels differ"
  "$program" "$dir/ramp.ppm" 8 >"$dir/ramp.txt"
  local count
  count=$(sed -n 's/^32 x 16 pixels, \([0-9]*\) colors (at most 8)$/\1/p' "$dir/ramp.txt")
  [ -n "$count" ] && [ "$count" -ge 2 ] && [ "$count" -le 8 ] || fail "$program: ramp.ppm gave '$count' colors"
}

# Builds the example as a CMake project in BUILD_DIR against the vantrel
# found under PREFIX (empty: the system's), then checks it on DIR's inputs.
check_cmake_consumer() {
  local prefix=$1 build_dir=$2 dir=$3
  cmake -S examples/ppm_quantizer -B "$build_dir" ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} -DCMAKE_CXX_FLAGS=-Werror >/dev/null
  cmake --build "$build_dir" >/dev/null
  check_consumer "$build_dir/ppm_quantizer" "$dir"
}

# Compiles the example with the options that pkg-config gives for
# vantrel-quantizer, found in PC_DIR (empty: pkg-config's own search path),
# into OUTPUT, then checks it on DIR's inputs. Further arguments go to the
# compiler. The version must be VERSION.
check_pkgconfig_consumer() {
  local pc_dir=$1 output=$2 dir=$3 version=$4
  shift 4
  local flags found
  flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vantrel-quantizer) || fail "pkg-config does not find vantrel-quantizer"
  found=$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion vantrel-quantizer)
  [ "$found" = "$version" ] || fail "pkg-config gives version $found, not $version"
  echo "pkg-config --cflags --libs vantrel-quantizer: $flags"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++17 -Wall -Wextra -Werror examples/ppm_quantizer/ppm_quantizer.cpp $flags "$@" -o "$output"
  check_consumer "$output" "$dir"
}

# Compiles examples/c_quantize as C99 with the options that pkg-config gives
# for vantrel, found in PC_DIR (empty: pkg-config's own search path), into
# OUTPUT and runs it: the library found must be of VERSION. Further arguments
# go to the compiler.
check_c_consumer() {
  local pc_dir=$1 output=$2 version=$3
  shift 3
  local flags
  flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vantrel) || fail "pkg-config does not find vantrel"
  [ "$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion vantrel)" = "$version" ] || fail "pkg-config: vantrel is not $version"
  # shellcheck disable=SC2086 # the flags are words
  gcc -std=c99 -Wall -Wextra -pedantic -Werror examples/c_quantize/quantize.c $flags "$@" -o "$output"
  "$output" 8 | tee "$output.txt"
  grep -q "^vantrel $version: 64 x 48 pixels, [2-8] colors (at most 8)\$" "$output.txt" || fail "$output: wrong result"
}
