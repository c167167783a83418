#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The C interface on Windows: the MinGW build's libvantrel.dll exports the
# four calls of its .def file and needs no runtime DLL beside the system's,
# and the C programs of tests/capi that need neither the program nor the
# corpus pass under Wine against it (the refusals, the statuses' texts, and
# vantrel_convert_file's failures, console and file).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 wine64 >/dev/null

build=$PWD/build-ci-c-wine
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true  # this stage's prefix only
  rm -rf "$scratch"
}
trap cleanup EXIT

rm -rf "$build"
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantrel_c capi_errors capi_convert_errors >/dev/null

dll=$build/capi/libvantrel.dll
x86_64-w64-mingw32-objdump -p "$dll" >"$scratch/dll.txt"
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$scratch/dll.txt" | sed -n 's/^\t\[ *[0-9]*\] //p')
expected=$(sed -n 's/^  \(vantrel_[a-z_]*\)$/\1/p' capi/vantrel.def | LC_ALL=C sort)
[ "$exports" = "$expected" ] || fail "libvantrel.dll exports $(echo $exports), not $(echo $expected)"
dlls=$(sed -n 's/^\tDLL Name: //p' "$scratch/dll.txt" | LC_ALL=C sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "libvantrel.dll needs more than the system's DLLs: $dlls"

mkdir -p "$WINEPREFIX" "$scratch/run/convert"
"$wine" wineboot -i >/dev/null 2>&1 || true
cp "$dll" "$build/capi/capi_errors.exe" "$build/capi/capi_convert_errors.exe" "$scratch/run/"
cd "$scratch/run"
"$wine" ./capi_errors.exe || fail "the C interface's refusals under Wine"
# Its one line comes with the CR of a Windows text stream.
output=$("$wine" ./capi_convert_errors.exe convert 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") ||
  fail "vantrel_convert_file's failures under Wine: $output"
[ "$output" = "converted without a console" ] || fail "vantrel_convert_file under Wine printed: $output"
[ "$(head -c 2 convert/out.bmp)" = BM ] || fail "vantrel_convert_file under Wine wrote no BMP"
echo "C interface under Wine: passed"
