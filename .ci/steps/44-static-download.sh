#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux download, vantrel-VERSION-linux-ARCH.tar.gz (-DVANTREL_STATIC_PIE=ON,
# cpack -G TGZ), built as the Debian packages are (dpkg-buildflags'
# hardening): two builds from copies of the tree in folders of different
# names and depths give the same bytes; its members are sorted, owned by
# root and dated by the changelog's time of this version; its vantrel is a
# static position-independent executable that hardening-check accepts and
# that carries the processor dispatch; and it runs in a root that holds
# nothing but itself, /dev/null and /tmp, where it converts every corpus
# photo to exactly the bytes that the ordinary, dynamically linked build
# writes.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive

# dpkg-dev: dpkg-buildflags; devscripts: hardening-check; binutils comes
# with g++.
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ dpkg-dev devscripts >/dev/null

photos=${VANTREL_CORPUS_DIR:-$source_dir/../shared/corpus}/photos
ls "$photos"/*.bmp >/dev/null 2>&1 || fail "no corpus photos in $photos"
scratch=$source_dir/build-ci-static
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

copy_tree() {  # DESTINATION: the tree without its build folders and version control
  local item
  mkdir -p "$1"
  for item in "$source_dir"/.[!.]* "$source_dir"/*; do
    case $(basename "$item") in
      build* | .git) ;;
      *) cp -a "$item" "$1/" ;;
    esac
  done
}
configure() {  # SOURCE BUILD [OPTION...]: a Release build with Debian's flags
  local source=$1 build=$2
  shift 2
  (
    cd "$source"
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    eval "$(dpkg-buildflags --export=sh)"
    CXXFLAGS="$CPPFLAGS $CXXFLAGS" cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
      -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF "$@" >/dev/null
  )
  cmake --build "$build" -j"$(nproc)" >/dev/null
}

echo "--- two builds of the download, in two folders"
first=$scratch/a/vantrel
second=$scratch/another/deeper/folder/src
copy_tree "$first"
copy_tree "$second"
configure "$first" "$first/build-static" -DVANTREL_STATIC_PIE=ON
configure "$second" "$scratch/elsewhere/b" -DVANTREL_STATIC_PIE=ON
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$first/build-static/CMakeCache.txt")
name=vantrel-$version-linux-$(uname -m)
(cd "$first/build-static" && umask 022 && cpack -G TGZ >/dev/null)
(cd "$scratch/elsewhere/b" && umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 cpack -G TGZ >/dev/null)
download=$first/build-static/$name.tar.gz
[ -f "$download" ] || fail "no $name.tar.gz"
cmp "$download" "$scratch/elsewhere/b/$name.tar.gz" || fail "the two builds of $name.tar.gz differ"
echo "$name.tar.gz: $(stat -c %s "$download") bytes, the same from both builds"

echo "--- its members"
tar -tvzf "$download" --full-time | tee "$scratch/members.txt"
printf '%s\n' "$name/LICENSE" "$name/README.md" "$name/vantrel" "$name/vantrel.1" >"$scratch/expected.txt"
awk '{ print $6 }' "$scratch/members.txt" | diff -u "$scratch/expected.txt" - || fail "the download holds other members, or unsorted"
epoch=$(sed -n 's/^ *set(ENV{SOURCE_DATE_EPOCH} "\([0-9]*\)")$/\1/p' "$first/build-static/package_checks.cmake")
[ -n "$epoch" ] || fail "no SOURCE_DATE_EPOCH in package_checks.cmake"
date=$(TZ=UTC0 date -d "@$epoch" '+%F %T')
awk -v date="$date" '$2 != "root/root" || $4 " " $5 != date { exit 1 }' "$scratch/members.txt" ||
  fail "a member is not owned by root or not dated $date (the changelog's time of $version)"
[ "$(od -An -tx1 -j4 -N4 "$download" | tr -d ' ')" = 00000000 ] || fail "the gzip header carries a time"
mkdir "$scratch/unpacked"
tar -xzf "$download" -C "$scratch/unpacked"
binary=$scratch/unpacked/$name/vantrel
groff -ww -z -man "$scratch/unpacked/$name/vantrel.1" || fail "the download's manual page does not render"

echo "--- static, position-independent, hardened"
readelf -W -h -l -d "$binary" >"$scratch/readelf.txt"
grep -q 'Type: *DYN' "$scratch/readelf.txt" || fail "not position-independent"
grep -q 'FLAGS_1.*NOW.*PIE' "$scratch/readelf.txt" || fail "no PIE flag or no immediate binding"
grep -q GNU_RELRO "$scratch/readelf.txt" || fail "no RELRO segment"
grep -E -q 'INTERP|NEEDED' "$scratch/readelf.txt" && fail "the download's vantrel loads libraries"
file "$binary" | grep -q 'static-pie linked' || fail "file does not see a static-pie: $(file "$binary")"
# hardening-check finds a stack protector by its undefined __stack_chk_fail,
# which a static program defines itself, so that test is made here on the
# unstripped program; and without its control-flow test, as for the .deb:
# the C library's start files in Debian 12 carry no control-flow marking.
hardening-check --nocfprotection --nostackprotector "$binary" || fail "hardening-check finds the download not hardened"
unstripped=$first/build-static/vantrel
nm "$unstripped" >"$scratch/symbols.txt"
grep -q ' T __stack_chk_fail$' "$scratch/symbols.txt" || fail "no stack protector"
objdump -d --no-show-raw-insn --disassemble=main "$unstripped" | grep -A1 '<main>:$' | grep -q 'endbr64$' ||
  fail "main does not begin with ENDBR64: built without -fcf-protection"
grep -q ' __[a-z]*_chk$' "$scratch/symbols.txt" || fail "no fortified functions"
# The processor dispatch: libgcc's processor model and its initialiser,
# and the wide row passes beside the plain ones.
grep -q ' __cpu_model$' "$scratch/symbols.txt" && grep -q ' __cpu_indicator_init$' "$scratch/symbols.txt" ||
  fail "no processor model: the dispatch would not work"
grep -q -i 'avx2' "$scratch/symbols.txt" || fail "no AVX2 row passes in the static program"

echo "--- the dynamic build, for its bytes"
configure "$first" "$first/build-dynamic"
readelf -d "$first/build-dynamic/vantrel" | grep -q NEEDED || fail "the ordinary build is not dynamically linked"

echo "--- in a root holding nothing but the program, /dev/null and /tmp"
root=$scratch/root
mkdir -p "$root/dev" "$root/tmp/photos" "$root/tmp/out"
chmod 1777 "$root/tmp"
mknod -m 666 "$root/dev/null" c 1 3
cp "$binary" "$root/vantrel"
cp "$photos"/*.bmp "$root/tmp/photos/"
find "$root" | sort
chroot "$root" /vantrel --version | grep -q "$version" || fail "the download does not start in the empty root"
count=0
for photo in "$photos"/*.bmp; do
  base=$(basename "$photo" .bmp)
  env -i "$(command -v chroot)" "$root" /vantrel "/tmp/photos/$base.bmp" "/tmp/out/$base-8bit.bmp" >"$scratch/$base.static.txt" ||
    fail "the download failed on $base.bmp in the empty root"
  "$first/build-dynamic/vantrel" "$photo" "$scratch/$base-dynamic.bmp" >"$scratch/$base.dynamic.txt"
  cmp "$root/tmp/out/$base-8bit.bmp" "$scratch/$base-dynamic.bmp" || fail "$base.bmp: the download's bytes differ"
  diff -u "$scratch/$base.dynamic.txt" <(sed "s|/tmp/photos/|$photos/|; s|/tmp/out/$base-8bit|$scratch/$base-dynamic|" \
    "$scratch/$base.static.txt") || fail "$base.bmp: the download prints other text"
  count=$((count + 1))
done
echo "$count corpus photos: the download's bytes are the dynamic build's"

echo "static download checks passed"
