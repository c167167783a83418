#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install and Debian packages, from one build made as Debian's are (hardening
# flags from dpkg-buildflags, prefix /usr): `cmake --install` into a scratch
# prefix must give exactly the files a user is promised, and the example must
# build and run against that tree as a CMake project and from pkg-config's
# options; `cpack` must give the two packages, which lintian accepts with no
# error and no warning, whose program is hardened (as hardening-check and
# its disassembly show) and stripped, and which install, convert a sample,
# show the man page and serve the example again, as the files that the
# shell, man, CMake and pkg-config find. (Two package builds are
# compared in 42-reproducible.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
source .ci/lib/consumers.sh
export DEBIAN_FRONTEND=noninteractive

# dpkg-dev: dpkg-buildflags and dpkg-shlibdeps, and file for cpack;
# lintian checks the packages and devscripts' hardening-check the program;
# pkgconf serves the pkg-config consumer; groff-base and man-db check and
# show the man page; python3 writes the example's inputs.
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 \
  cmake make g++ dpkg-dev file lintian devscripts pkgconf groff-base man-db python3

build=$source_dir/build-ci-package
scratch=$(mktemp -d)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    apt-get purge -y -o DPkg::Lock::Timeout=600 vantrel libvantrel-dev libvantrel1 >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "--- build with Debian's flags"
rm -rf "$build"
(
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  eval "$(dpkg-buildflags --export=sh)"
  CXXFLAGS="$CPPFLAGS $CXXFLAGS" cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
)
cmake --build "$build" -j"$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the cache"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

echo "--- man page"
page=$build/vantrel.1
grep -q "^\.TH VANTREL 1 \"[0-9-]*\" \"vantrel $version\"" "$page" || fail "man page: no version $version in .TH"
groff_warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$groff_warnings" ] || fail "groff warns about $page: $groff_warnings"
MANWIDTH=80 man -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err"
[ ! -s "$scratch/man.err" ] || fail "man -l: $(cat "$scratch/man.err")"
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' DIAGNOSTICS EXAMPLES FILES 'SEE ALSO'; do
  grep -q "^$section\$" "$scratch/man.txt" || fail "man page lacks the section $section"
done
# Every page it refers to exists here.
for ref in $(sed -n '/^SEE ALSO$/{n;p}' "$scratch/man.txt" | grep -o '[a-z][a-z0-9_-]*([0-9])' | tr -d '()'); do
  man -w "${ref%[0-9]}" >/dev/null 2>&1 || fail "SEE ALSO names $ref, which is not installed"
done

echo "--- cmake --install"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | LC_ALL=C sort) >"$scratch/installed.txt"
cat "$scratch/installed.txt"
LC_ALL=C sort >"$scratch/expected.txt" <<EOF
./bin/vantrel
./include/vantrel/quantizer/octree_quantizer.h
./include/vantrel/quantizer/version.h
./include/vantrel/vantrel.h
./lib/$multiarch/cmake/vantrel/vantrelConfig.cmake
./lib/$multiarch/cmake/vantrel/vantrelConfigVersion.cmake
./lib/$multiarch/cmake/vantrel/vantrelTargets-release.cmake
./lib/$multiarch/cmake/vantrel/vantrelTargets.cmake
./lib/$multiarch/libvantrel-quantizer.a
./lib/$multiarch/libvantrel.so.1.0.0
./lib/$multiarch/pkgconfig/vantrel-quantizer.pc
./lib/$multiarch/pkgconfig/vantrel.pc
./share/man/man1/vantrel.1.gz
./share/vantrel/install-manifest.txt
./share/vantrel/uninstall.sh
EOF
diff -u "$scratch/expected.txt" "$scratch/installed.txt" || fail "the installed files differ from the expected list"

echo "--- consumers against the installed tree"
make_ppm_inputs "$scratch"
check_cmake_consumer "$prefix" "$scratch/example-build" "$scratch"
check_pkgconfig_consumer "$prefix/lib/$multiarch/pkgconfig" "$scratch/pkgconfig-consumer" "$scratch" "$version"
check_c_consumer "$prefix/lib/$multiarch/pkgconfig" "$scratch/c-consumer" "$version" -Wl,-rpath,"$prefix/lib/$multiarch"
cmake -S examples/c_quantize -B "$scratch/c-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS=-Werror >/dev/null
cmake --build "$scratch/c-cmake" >/dev/null
"$scratch/c-cmake/quantize" 8 | grep -q "^vantrel $version: 64 x 48 pixels" || fail "the C example as a CMake project failed"

echo "--- cpack"
(cd "$build" && umask 022 && cpack -G DEB)
arch=$(dpkg --print-architecture)
program_deb=$build/vantrel_${version}_$arch.deb
dev_deb=$build/libvantrel-dev_${version}_$arch.deb
c_deb=$build/libvantrel1_${version}_$arch.deb
for deb in "$program_deb" "$dev_deb" "$c_deb"; do
  [ -f "$deb" ] || fail "no package $deb"
  echo "dpkg -c $(basename "$deb")"
  dpkg -c "$deb" | tee "$deb.contents"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
done
# The program carries the C++ runtime (cmake/build_flags.cmake), so it
# depends on the C library alone, in the version that this build needs.
depends=$(dpkg-deb -f "$program_deb" Depends)
[[ "$depends" =~ ^libc6\ \(\>=\ [0-9][0-9.]*\)$ ]] || fail "vantrel's Depends is not libc6 alone with its version: $depends"
[ "$(dpkg-deb -f "$dev_deb" Section)" = libdevel ] || fail "libvantrel-dev is not in libdevel"
grep -q ' ./usr/share/man/man1/vantrel.1.gz$' "$program_deb.contents" || fail "vantrel lacks its compressed man page"
grep -E -q 'include|\.a$|cmake|pkgconfig' "$program_deb.contents" && fail "vantrel holds files of libvantrel-dev"
grep -E -q 'bin/|man1' "$dev_deb.contents" && fail "libvantrel-dev holds files of vantrel"
# The C library's runtime package: the library under its soname, an
# ldconfig trigger and no maintainer script; the -dev package needs it.
[ "$(dpkg-deb -f "$c_deb" Section)" = libs ] || fail "libvantrel1 is not in libs"
[ "$(dpkg-deb -c "$c_deb" | grep -c '\.so')" = 2 ] && grep -q ' ./usr/lib/.*/libvantrel\.so\.1 ' <(dpkg-deb -c "$c_deb") ||
  fail "libvantrel1 holds other than libvantrel.so.1 and its file"
dpkg-deb -I "$c_deb" triggers | grep -qx 'activate-noawait ldconfig' || fail "libvantrel1 has no ldconfig trigger"
dpkg-deb -f "$dev_deb" Depends | grep -q "libvantrel1 (= $version)" || fail "libvantrel-dev does not depend on libvantrel1"

echo "--- lintian"
lintian_status=0
lintian --fail-on error,warning "$program_deb" "$dev_deb" "$c_deb" >"$scratch/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$scratch/lintian.txt" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"
echo "lintian: no error and no warning on $(basename "$program_deb"), $(basename "$dev_deb") and $(basename "$c_deb")"

echo "--- the packaged program: hardened and stripped"
dpkg-deb -x "$program_deb" "$scratch/unpacked"
binary=$scratch/unpacked/usr/bin/vantrel
readelf -W -h -l -S -d --dyn-syms "$binary" >"$scratch/readelf.txt"
grep -q 'Type: *DYN' "$scratch/readelf.txt" || fail "not a position independent executable"
grep -q 'FLAGS_1.*NOW.*PIE' "$scratch/readelf.txt" || fail "no immediate binding (bindnow) or no PIE"
grep -q GNU_RELRO "$scratch/readelf.txt" || fail "no RELRO segment"
grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)' "$scratch/readelf.txt" && fail "the program loads the C++ runtime it should carry"
grep -q '__[a-z]*_chk' "$scratch/readelf.txt" || fail "no fortified functions"
# No function of the program may need a canary, so the flag is checked.
grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fstack-protector-strong' "$build/CMakeCache.txt" || fail "built without stack protector"
grep -E -q '\.symtab|\.debug|\.comment' "$scratch/readelf.txt" && fail "the program is not stripped"
# Debian's own check, without its control-flow test: the program is built
# with -fcf-protection, so its functions and the targets of its indirect
# branches begin with ENDBR64, but the linker marks a program as protected
# (IBT and SHSTK in its GNU property note) only when every object linked
# into it is marked, and the C library's start files in Debian 12 (Scrt1.o,
# crti.o and crtn.o of libc6-dev) are not (ld -z cet-report=warning names
# them). So no program linked on Debian 12 shows the protection, and the
# ENDBR64 that begins main in the program before stripping is checked below
# instead (the compiler's own start-up code has some either way).
hardening-check --nocfprotection "$binary" || fail "hardening-check finds the program not hardened"
for target in vantrel app bmp quantizer; do
  for flag in -fstack-clash-protection -fcf-protection; do
    grep -q -e "$flag" "$build/CMakeFiles/$target.dir/flags.make" || fail "$target built without $flag"
  done
done
if [ "$arch" = amd64 ]; then
  objdump -d --no-show-raw-insn --disassemble=main "$build/vantrel" | grep -A1 '<main>:$' | grep -q 'endbr64$' ||
    fail "main does not begin with ENDBR64: built without -fcf-protection"
  # hardening-check knows stack clash protection only by the probing loop
  # of a frame of many pages, which the program has none of ("unknown"); so
  # every frame is checked here: none may lower the stack pointer by more
  # than a page at once, nor by a page without touching it.
  objdump -d --no-show-raw-insn "$binary" >"$scratch/disassembly.txt"
  python3 - "$scratch/disassembly.txt" <<'PY' || fail "a stack frame skips pages: built without -fstack-clash-protection"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
probed = 0
for number, line in enumerate(lines):
    step = re.search(r"\bsub +\$0x([0-9a-f]+),%rsp$", line)
    if not step or int(step.group(1), 16) < 4096:
        continue
    following = lines[number + 1] if number + 1 < len(lines) else ""
    if int(step.group(1), 16) > 4096 or not re.search(r"\bor[q]? +\$0x0,\(%rsp\)$", following):
        sys.exit(f"unprobed: {line.strip()}")
    probed += 1
print(f"stack clash protection: {probed} probed page(s), no frame skips one")
PY
fi

echo "--- install the packages"
# A package left by an earlier run is replaced, and removed like ours at the
# end. Minimal images tell dpkg to drop man pages (path-exclude in
# /etc/dpkg/dpkg.cfg.d/); a later path-include wins, so the page is really
# installed and the check below means something.
installed_by_us=1
apt-get install -y -o DPkg::Lock::Timeout=600 -o "DPkg::Options::=--path-include=/usr/share/man/man1/vantrel.1*" \
  "$program_deb" "$dev_deb" "$c_deb"
[ -x /usr/bin/vantrel ] || fail "/usr/bin/vantrel missing"
[ -f /usr/share/man/man1/vantrel.1.gz ] || fail "/usr/share/man/man1/vantrel.1.gz missing"
# The packages' files are the ones found, not a copy that an install into
# /usr/local left behind (43-uninstall checks that its uninstall leaves none).
[ "$(command -v vantrel)" = /usr/bin/vantrel ] || fail "the shell finds $(command -v vantrel), not /usr/bin/vantrel"
[ "$(man -w vantrel)" = /usr/share/man/man1/vantrel.1.gz ] || fail "man finds $(man -w vantrel)"
[ "$(pkg-config --variable=prefix vantrel-quantizer)" = /usr ] && [ "$(pkg-config --variable=prefix vantrel)" = /usr ] ||
  fail "pkg-config finds vantrel-quantizer under $(pkg-config --variable=prefix vantrel-quantizer)"

cd "$scratch"
"$build/make_sample" photo.bmp 320 240
printf '%s\n%s\n' photo.bmp photo-8bit.bmp | /usr/bin/vantrel >stdout.txt 2>stderr.txt || fail "installed vantrel failed: $(cat stderr.txt)"
cat stdout.txt
colors=$(sed -n 's/^Number of quantized colors = \([0-9]*\)$/\1/p' stdout.txt)
[ -n "$colors" ] && [ "$colors" -ge 2 ] && [ "$colors" -le 236 ] || fail "installed vantrel: '$colors' colors"
grep -q '^Average quantization error = [0-9]*\.[0-9][0-9]$' stdout.txt || fail "installed vantrel: no statistics"
# 1078 bytes of headers and palette, then 240 rows of 320 bytes.
[ "$(stat -c %s photo-8bit.bmp)" = $((1078 + 320 * 240)) ] || fail "installed vantrel: wrong output size"
[ "$(head -c 2 photo-8bit.bmp)" = BM ] || fail "installed vantrel: output is no BMP"

MANWIDTH=80 man vantrel >man-installed.txt 2>man-installed.err || fail "man vantrel: $(cat man-installed.err)"
grep -q 'vantrel - convert a 24-bit BMP image' man-installed.txt || fail "man vantrel shows the wrong page"
grep -q "vantrel $version" man-installed.txt || fail "man vantrel does not show version $version"

echo "--- consumers against the installed packages"
cd "$source_dir"
check_cmake_consumer "" "$scratch/example-system" "$scratch"
found=$(sed -n 's/^vantrel_DIR:PATH=//p' "$scratch/example-system/CMakeCache.txt")
[ "$found" = "/usr/lib/$multiarch/cmake/vantrel" ] || fail "CMake finds the package in $found"
check_pkgconfig_consumer "" "$scratch/pkgconfig-system" "$scratch" "$version"
check_c_consumer "" "$scratch/c-system" "$version"

echo "install and package checks passed"
