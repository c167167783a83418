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
cmake -S . -B "$linux_build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$linux_build" -j"$(nproc)" --target vantrel make_sample >/dev/null
cmake -S . -B "$windows_build" -DVANTREL_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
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
./bin/libvantrel.dll
./bin/vantrel.exe
./include/vantrel/quantizer/octree_quantizer.h
./include/vantrel/quantizer/version.h
./include/vantrel/vantrel.h
./lib/cmake/vantrel/vantrelConfig.cmake
./lib/cmake/vantrel/vantrelConfigVersion.cmake
./lib/cmake/vantrel/vantrelTargets-release.cmake
./lib/cmake/vantrel/vantrelTargets.cmake
./lib/libvantrel-quantizer.a
./lib/libvantrel.dll.a
./lib/pkgconfig/vantrel-quantizer.pc
./lib/pkgconfig/vantrel.pc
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

phase "the ZIP's texts: plain text, and their cmd lines under Wine's cmd"
unzipped=$(ls -d "$scratch"/unzipped/vantrel-*-win64)
python3 - "$unzipped/README.txt" "$unzipped/vantrel.txt" <<'PY'
import re, sys
readme = open(sys.argv[1], encoding="utf-8", newline="").read()
markdown = [(r"^#", "a heading"), (r"`", "a backtick"), (r"\*\*|__", "bold"), (r"\]\(|!\[", "a link or picture"),
            (r"^\s*\|", "a table"), (r"^[=-]{3,}\s*$", "an underlined heading"), (r"\.md\b|\.png\b", "a file not in the ZIP")]
for number, line in enumerate(readme.split("\r\n"), 1):
    for pattern, what in markdown:
        if re.search(pattern, line):
            sys.exit(f"README.txt line {number} holds {what}, as Markdown would: {line}")
manual = open(sys.argv[2], encoding="utf-8", newline="").read()
if "\r\nWINDOWS\r\n" not in manual:
    sys.exit("vantrel.txt lacks its section WINDOWS")
# Rendered for Windows: no word hyphenated and no line broken after a
# hyphen (a command split there cannot be copied), and none of the Unix
# page's examples and terms, which have cmd and PowerShell forms here.
unix_only = [(r"^\s*\$ vantrel", "a Unix shell prompt"), (r"\bwhile read\b", "while read"), (r"\bxargs\b", "xargs"),
             (r"\bsh -c\b", "sh -c"), (r"\bfind photos\b", "find"), (r"\bSIGKILL\b", "SIGKILL"),
             (r"\b(find|xargs|sh)\(1\)", "a Unix manual page"), (r"^\s*convert ", "convert, a disk tool on Windows"),
             (r"\bpython3 -c\b", "python3 -c"), (r"/dev/null", "/dev/null")]
for number, line in enumerate(manual.split("\r\n"), 1):
    if line.endswith("-"):
        sys.exit(f"vantrel.txt line {number} ends in a hyphen: {line}")
    for pattern, what in unix_only:
        if re.search(pattern, line):
            sys.exit(f"vantrel.txt line {number} holds {what}, which Windows lacks: {line}")
print("README.txt holds no Markdown; vantrel.txt has its section WINDOWS, no line ending in a hyphen, no Unix-only form")
PY
# Each cmd line of README.txt ("C:\photos> ..."), and of README.md's bat
# blocks, in a batch file run by Wine's cmd in a folder of pictures, each
# followed by its exit status. Wine's cmd knows no code page 65001, so the
# chcp line is left out (it runs on Windows' own cmd); PowerShell, which
# Wine lacks, runs none of the PowerShell lines.
cmd_folder=$scratch/cmd
python3 - "$unzipped/README.txt" README.md "$cmd_folder" <<'PY'
import os, re, sys
readme_txt, readme_md, folder = sys.argv[1:]
not_in_wine = {"chcp 65001"}
lines = [m.group(1) for m in re.finditer(r"^    C:\\photos> (.*)$", open(readme_txt, newline="").read().replace("\r\n", "\n"), re.M)]
bat = re.findall(r"^```bat\n(.*?)^```$", open(readme_md).read(), re.M | re.S)
blocks = {"readme-txt": lines, "readme-md": [l for b in bat for l in b.splitlines()]}
os.makedirs(folder)
for name, commands in blocks.items():
    if not commands:
        sys.exit(f"no cmd lines in {name}")
    with open(os.path.join(folder, name + ".bat"), "w", newline="\r\n") as f:
        f.write("@echo off\n")
        for number, command in enumerate(commands, 1):
            if command in not_in_wine:
                print(f"{name}: left out under Wine: {command}")
                continue
            print(f"{name} {number}: {command}")
            f.write(f"{command}\necho [{number} %ERRORLEVEL%]\n")
PY
cp "$unzipped/vantrel.exe" "$cmd_folder/"
"$linux_build/make_sample" "$cmd_folder/photo.bmp" 64 48 >/dev/null
cp "$cmd_folder/photo.bmp" "$cmd_folder/my photo.bmp"
for bat in readme-txt readme-md; do
  rm -f "$cmd_folder/photo-8bit.bmp" "$cmd_folder/my photo-8bit.bmp" "$cmd_folder/names.txt"
  (cd "$cmd_folder" && "$wine" cmd /c "$bat.bat" </dev/null >"$bat.out" 2>&1) || fail "$bat.bat under Wine's cmd"
  tr -d '\r' <"$cmd_folder/$bat.out" >"$cmd_folder/$bat.txt"
  grep -v '^\[[0-9]* 0\]$' "$cmd_folder/$bat.txt" | grep '^\[[0-9]* ' && fail "$bat.bat: a line ended with another status than 0"
  grep -q 'was not converted' "$cmd_folder/$bat.txt" && fail "$bat.bat: the batch file's test says that the conversion failed"
  [ "$(grep -c '^Color quantization complete$' "$cmd_folder/$bat.txt")" -ge 3 ] || fail "$bat.bat: fewer than three conversions"
  for output in photo-8bit.bmp "my photo-8bit.bmp"; do
    [ "$(stat -c %s "$cmd_folder/$output")" = $((1078 + 64 * 48)) ] || fail "$bat.bat wrote no $output of the right size"
  done
  [ "$(cat "$cmd_folder/names.txt")" = $'photo.bmp\r\nphoto-8bit.bmp\r' ] || fail "$bat.bat: names.txt holds $(od -c "$cmd_folder/names.txt")"
  grep -q '^Color quantization complete' "$cmd_folder/log.txt" || fail "$bat.bat: log.txt lacks the run's text"
  echo "$bat.bat: $(grep -c '^\[[0-9]* 0\]$' "$cmd_folder/$bat.txt") lines under Wine's cmd, each with status 0"
done

phase "done"
echo "Windows stage passed in $((SECONDS - started)) s"
