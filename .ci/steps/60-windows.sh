#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows: cross-build with MinGW-w64, check that vantrel.exe needs no DLL
# beyond Windows' own, run it under Wine against a Linux build of the same
# tree on the corpus photos, the public BMP suite, fixtures, the failure
# rows and the command line's cases (tests/wine/compare.py), with both
# streams apart and merged, build and run the example against the
# installed quantizer package, and make the ZIP for Windows users. It needs
# nothing from the other stages: its own packages, build folders and Wine
# prefix, so that it may run beside them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive
started=$SECONDS
phase_started=$SECONDS
phase() {
  echo "--- $1 (previous step: $((SECONDS - phase_started)) s)"
  phase_started=$SECONDS
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

phase "apt-get install"
# Beside other stages, wait for their installs rather than fail on the lock.
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ python3 groff-base \
  g++-mingw-w64-x86-64-posix wine64 >/dev/null

linux_build=$source_dir/build-ci-windows-linux
windows_build=$source_dir/build-ci-windows
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
cleanup() {
  # Only the server of this stage's own prefix.
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

phase "Linux build and cross build"
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$linux_build" -j"$(nproc)" --target vantrel make_sample >/dev/null
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$windows_build" -j"$(nproc)"
cmake --build "$windows_build" --target spawn_wide  # hands vantrel.exe a lone surrogate

phase "DLLs that vantrel.exe needs"
dlls=$(x86_64-w64-mingw32-objdump -p "$windows_build/vantrel.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$dlls"
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ntdll.dll) ;;
    *) fail "vantrel.exe needs $dll, which Windows does not have" ;;
  esac
done <<<"$dlls"

phase "Wine prefix"
mkdir -p "$WINEPREFIX"
"$wineserver" -p  # one server for every run below, instead of a start-up each
"$wine" wineboot -i >/dev/null 2>&1

phase "vantrel.exe under Wine against the Linux build"
corpus=${VANTREL_CORPUS_DIR:-$PWD/../shared/corpus}  # as for the tests
JOBS=$(nproc) SPAWN_WIDE=$windows_build/tests/wine/spawn_wide.exe python3 tests/wine/compare.py "$linux_build/vantrel" "$windows_build/vantrel.exe" "$linux_build/make_sample" \
  "$corpus" "$windows_build/compare"  # on the tree's file system, which keeps Wine's attributes

phase "the quantizer package for MinGW projects"
prefix=$scratch/prefix
cmake --install "$windows_build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | LC_ALL=C sort) >"$scratch/installed.txt"
LC_ALL=C sort >"$scratch/expected.txt" <<'EOF'
./bin/vantrel.exe
./include/vantrel/quantizer/octree_quantizer.h
./lib/cmake/vantrel/vantrelConfig.cmake
./lib/cmake/vantrel/vantrelConfigVersion.cmake
./lib/cmake/vantrel/vantrelTargets-release.cmake
./lib/cmake/vantrel/vantrelTargets.cmake
./lib/libvantrel-quantizer.a
./lib/pkgconfig/vantrel-quantizer.pc
./share/man/man1/vantrel.1.gz
EOF
diff -u "$scratch/expected.txt" "$scratch/installed.txt" || fail "the installed files differ from the expected list"
cmake -S examples/ppm_quantizer -B "$scratch/example" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$scratch/example" >/dev/null
python3 -c '
import sys
ramp = b"".join(bytes((8 * x, 16 * y, 128)) for y in range(16) for x in range(32))
open(sys.argv[1], "wb").write(b"P6 32 16 255\n" + ramp)' "$scratch/ramp.ppm"
(cd "$scratch" && "$wine" example/ppm_quantizer.exe ramp.ppm 8) | tr -d '\r' | tee "$scratch/ramp.txt"
grep -Eq '^32 x 16 pixels, [2-8] colors \(at most 8\)$' "$scratch/ramp.txt" || fail "the example under Wine"

phase "ZIP for Windows users"
rm -f "$windows_build"/vantrel-*-win64.zip
(cd "$windows_build" && cpack -G ZIP >/dev/null)
zip=$(ls "$windows_build"/vantrel-*-win64.zip)
python3 - "$zip" "$scratch/unzipped" <<'PY'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = sorted(archive.namelist())
print("\n".join(names))
folder = names[0].split("/")[0]
expected = sorted(f"{folder}/{n}" for n in ("LICENSE.txt", "README.txt", "vantrel.exe", "vantrel.txt"))
if names != expected:
    sys.exit(f"the ZIP holds {names}, not {expected}")
for name in names:
    if name.endswith(".txt"):
        data = archive.read(name)
        if data.count(b"\n") != data.count(b"\r\n") or len(data) < 500:
            sys.exit(f"{name}: not text with Windows line ends")
if b"EXIT STATUS" not in archive.read(f"{folder}/vantrel.txt"):
    sys.exit("vantrel.txt is not the manual page")
archive.extractall(sys.argv[2])
PY
"$linux_build/make_sample" "$scratch/zip-sample.bmp" 64 48 >/dev/null
(cd "$scratch" && printf 'zip-sample.bmp\nzip-sample-8bit.bmp\n' | "$wine" unzipped/vantrel-*-win64/vantrel.exe >/dev/null 2>&1) ||
  fail "the vantrel.exe of the ZIP did not convert a sample"
[ "$(stat -c %s "$scratch/zip-sample-8bit.bmp")" = $((1078 + 64 * 48)) ] || fail "the ZIP's vantrel.exe: wrong output size"
echo "ZIP: $zip"

phase "done"
echo "Windows stage passed in $((SECONDS - started)) s"
