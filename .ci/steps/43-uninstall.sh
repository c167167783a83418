#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's two installs from one build folder, into /usr/local as root
# (here a scratch copy of a Debian system's /usr/local, through DESTDIR,
# so that the machine's own is not touched) and then into "$HOME/.local"
# (a scratch home holding a .local of its own), undone by the uninstall
# script that each install put into its prefix, in one order and then in
# the other: after both, the two trees must be as they were before, with
# every file and folder that was there already and nothing else. An
# install repeated into one prefix is undone by one uninstall too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
export DEBIAN_FRONTEND=noninteractive

apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ >/dev/null

build=$PWD/build-ci-uninstall
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "--- build as the README's Installing section does"
rm -rf "$build"
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# A new Debian system's /usr/local (base-files makes these folders), with a
# file of another program in two of the folders that the install uses; and
# a home whose .local holds another program's files.
root=$scratch/root
home=$scratch/home
fresh_trees() {
  rm -rf "$root" "$home"
  mkdir -p "$root/usr/local"/{bin,etc,games,include,lib,sbin,share/man,src} "$home/.local/share/applications" \
    "$home/.local/lib/python3.11/site-packages"
  ln -s share/man "$root/usr/local/man"
  echo other >"$root/usr/local/bin/other-tool"
  echo other >"$root/usr/local/lib/libother.a"
  echo other >"$home/.local/share/applications/other.desktop"
}
tree() {  # the state of both trees: type, mode and path of every entry, and each file's checksum
  (cd "$scratch" && find root home -printf '%y %m %p %l\n' | LC_ALL=C sort &&
    find root home -type f -exec md5sum {} + | LC_ALL=C sort -k2)
}
install_both() {
  DESTDIR=$root cmake --install "$build" >"$scratch/install-1.txt"
  HOME=$home cmake --install "$build" --prefix "$home/.local" >"$scratch/install-2.txt"
  for prefix in "$root/usr/local" "$home/.local"; do
    [ -x "$prefix/bin/vantrel" ] && [ -f "$prefix/share/man/man1/vantrel.1.gz" ] || fail "nothing installed into $prefix"
    [ -x "$prefix/share/vantrel/uninstall.sh" ] || fail "no uninstall script in $prefix"
  done
  ls -d "$build"/uninstall-probe-* 2>/dev/null && fail "the trial install left its folder in the build folder"
  return 0
}
uninstall() {  # LABEL PREFIX, as the README's line runs it
  echo "$1: $("$2/share/vantrel/uninstall.sh")"
}

for order in usr-local-first home-first; do
  echo "--- both installs, then both uninstalls, $order"
  fresh_trees
  tree >"$scratch/before.txt"
  install_both
  # CMake's own manifest names the second install's files only: the reason
  # for the prefix's own.
  grep -q "^$root" "$build/install_manifest.txt" && fail "install_manifest.txt still names the first install"
  if [ "$order" = usr-local-first ]; then
    uninstall /usr/local "$root/usr/local"
    uninstall '$HOME/.local' "$home/.local"
  else
    uninstall '$HOME/.local' "$home/.local"
    uninstall /usr/local "$root/usr/local"
  fi
  tree >"$scratch/after.txt"
  diff -u "$scratch/before.txt" "$scratch/after.txt" || fail "the uninstalls ($order) did not restore the trees"
  echo "(both trees as before)"
done

echo "--- an install repeated into one prefix, into a folder that did not exist"
rm -rf "$scratch/new"
cmake --install "$build" --prefix "$scratch/new/prefix" >/dev/null
cmake --install "$build" --prefix "$scratch/new/prefix" >/dev/null
"$scratch/new/prefix/share/vantrel/uninstall.sh"
[ -z "$(ls -A "$scratch/new")" ] || fail "the uninstall after two installs left: $(find "$scratch/new")"

echo "--- a file of the user's in a folder that the install made is kept, with its folder"
cmake --install "$build" --prefix "$scratch/new/prefix" >/dev/null
echo mine >"$scratch/new/prefix/include/vantrel/notes.txt"
"$scratch/new/prefix/share/vantrel/uninstall.sh" 2>"$scratch/kept.txt"
grep -q 'include/vantrel is not empty: kept' "$scratch/kept.txt" || fail "the uninstall did not say that it kept a folder"
[ "$(cd "$scratch/new" && find . | LC_ALL=C sort | tr '\n' ' ')" = ". ./prefix ./prefix/include ./prefix/include/vantrel ./prefix/include/vantrel/notes.txt " ] ||
  fail "the uninstall removed other than the install's own: $(find "$scratch/new")"

echo "uninstall checks passed"
