#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reproducible packages: the tree is copied into two folders of different
# names and depths, and from each the two Debian packages and the Windows ZIP
# are built with the README's commands, the first time in build folders
# inside the copy, the second time in folders outside it, later, and under
# another umask, time zone and locale. Each pair must be the same bytes;
# where they are not, the stage shows what differs. Every package member
# must also be dated by the Debian changelog's time of the project's
# version, the files of a .deb and the members of the ZIP must come in
# sorted order, and those of a .deb must be owned by root.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive

# dpkg-dev and file for cpack -G DEB, groff-base for the ZIP's manual page.
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 \
  cmake make g++ dpkg-dev file groff-base g++-mingw-w64-x86-64-posix unzip >/dev/null

scratch=$source_dir/build-ci-reproducible
rm -rf "$scratch"
mkdir -p "$scratch"

# A copy of the tree without its build folders and version control.
copy_tree() {
  local destination=$1 item
  mkdir -p "$destination"
  for item in "$source_dir"/.[!.]* "$source_dir"/*; do
    case $(basename "$item") in
      build* | .git) ;;
      *) cp -a "$item" "$destination/" ;;
    esac
  done
}

# Builds the packages of the copy SOURCE with the README's commands: the
# .debs in the folder DEB_BUILD, the ZIP in WINDOWS_BUILD.
build_packages() {
  local source=$1 deb_build=$2 windows_build=$3
  cd "$source"
  (
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    eval "$(dpkg-buildflags --export=sh)"
    CXXFLAGS="$CPPFLAGS $CXXFLAGS" cmake -S . -B "$deb_build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX=/usr -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  )
  cmake --build "$deb_build" -j"$(nproc)" >/dev/null
  (cd "$deb_build" && umask 022 && cpack -G DEB >/dev/null)
  cmake -S . -B "$windows_build" -DVANTREL_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  cmake --build "$windows_build" -j"$(nproc)" >/dev/null
  (cd "$windows_build" && cpack -G ZIP >/dev/null)
  cd "$source_dir"
}

# The first as the README has it, build folders inside the tree; the second
# in folders outside it, which dpkg-buildflags' map of the tree's own folder
# does not cover.
first=$scratch/a/vantrel
first_deb=$first/build-deb
first_windows=$first/build-windows
second=$scratch/second-build/of/the/same-commit
second_deb=$scratch/elsewhere/deb-packages
second_windows=$scratch/elsewhere/windows-zip
echo "--- first build, in $first"
copy_tree "$first"
(umask 022 && TZ=UTC0 LC_ALL=C.UTF-8 build_packages "$first" "$first_deb" "$first_windows")
sleep 2  # so that anything that records the time of building differs
echo "--- second build, in $second, $second_deb and $second_windows (umask 002, TZ=JST-9, LC_ALL=C)"
copy_tree "$second"
(umask 002 && TZ=JST-9 LC_ALL=C build_packages "$second" "$second_deb" "$second_windows")

# What differs between two packages of one kind, shown before the stage fails.
show_deb_difference() {
  local one=$1 two=$2
  dpkg-deb -R "$one" "$scratch/unpacked-1"
  dpkg-deb -R "$two" "$scratch/unpacked-2"
  diff -r "$scratch/unpacked-1" "$scratch/unpacked-2" || true
  diff <(ar tv "$one") <(ar tv "$two") || true
  diff <(dpkg-deb -c "$one") <(dpkg-deb -c "$two") || true
  diff <(dpkg-deb --ctrl-tarfile "$one" | tar -tvf -) <(dpkg-deb --ctrl-tarfile "$two" | tar -tvf -) || true
}
show_zip_difference() {
  local one=$1 two=$2
  diff <(zipinfo -v "$one") <(zipinfo -v "$two") || true
  unzip -q -d "$scratch/unzipped-1" "$one"
  unzip -q -d "$scratch/unzipped-2" "$two"
  diff -r "$scratch/unzipped-1" "$scratch/unzipped-2" || true
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$first_deb/CMakeCache.txt")
arch=$(dpkg --print-architecture)
packages=("vantrel_${version}_$arch.deb" "libvantrel-dev_${version}_$arch.deb" "libvantrel1_${version}_$arch.deb")
zip=vantrel-$version-win64.zip

echo "--- the two builds compared"
for package in "${packages[@]}"; do
  [ -f "$first_deb/$package" ] && [ -f "$second_deb/$package" ] || fail "no $package"
  if ! cmp "$first_deb/$package" "$second_deb/$package"; then
    show_deb_difference "$first_deb/$package" "$second_deb/$package"
    fail "$package differs between the two builds"
  fi
  echo "$package: the same bytes, $(sha256sum <"$first_deb/$package" | cut -c1-16)..."
done
if ! cmp "$first_windows/$zip" "$second_windows/$zip"; then
  show_zip_difference "$first_windows/$zip" "$second_windows/$zip"
  fail "$zip differs between the two builds"
fi
echo "$zip: the same bytes, $(sha256sum <"$first_windows/$zip" | cut -c1-16)..."

echo "--- members: sorted, dated by the release, owned by root"
# The date of the project's version in the Debian changelog, the top entry.
changelog_date=$(zcat "$first_deb/package-doc/changelog.gz" | sed -n 's/^ -- .*  \(.*\)$/\1/p' | head -n 1)
[ -n "$changelog_date" ] || fail "no date in the Debian changelog"
release_time=$(TZ=UTC0 date -d "$changelog_date" '+%Y-%m-%d %H:%M')
echo "release: $changelog_date"
for package in "${packages[@]}"; do
  deb=$first_deb/$package
  # ar members, then the control and data members, in their stored order.
  ar tv "$deb" | awk '{print $2}' | grep -v -x '0/0' && fail "$package: an ar member not owned by 0/0"
  for member in control data; do
    if [ "$member" = control ]; then
      listing=$(dpkg-deb --ctrl-tarfile "$deb" | TZ=UTC0 tar -tvf -)
    else
      listing=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC0 tar -tvf -)
    fi
    if [ "$member" = data ]; then  # control.tar's two members come in cpack's fixed order
      names=$(awk '{print $6}' <<<"$listing")
      [ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || fail "$package: data members not in sorted order"
    fi
    awk '$2 != "root/root"' <<<"$listing" | grep . && fail "$package: $member members not owned by root"
    awk -v t="$release_time" '$4 " " $5 != t' <<<"$listing" | grep . && fail "$package: $member members not dated $release_time"
  done
done
zip_names=$(zipinfo -1 "$first_windows/$zip")
[ "$zip_names" = "$(LC_ALL=C sort <<<"$zip_names")" ] || fail "$zip: members not in sorted order"
zip_times=$(TZ=UTC0 zipinfo -T "$first_windows/$zip" | awk '/^-/ {print $7}' | sort -u)
[ "$zip_times" = "$(TZ=UTC0 date -d "$changelog_date" '+%Y%m%d.%H%M%S')" ] || fail "$zip: members dated $zip_times"

rm -rf "$scratch"
echo "the packages are reproducible"
