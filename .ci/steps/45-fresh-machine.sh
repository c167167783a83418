#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README on a new machine: a minimal Debian 12 root made by debootstrap,
# in which every command of the README's Quick start, Installing and library
# sections is run as it stands, read from README.md now (as root: a line's
# leading sudo is left out), except a block whose last line of text before
# it says "CI does not run". The Quick start's apt-get line installs the
# packages; its two commands run in a fresh clone, and in the other order in
# a second fresh clone. Then, since that machine lacks dpkg-dev and file,
# cpack must refuse to make a package and name both, and once dpkg-dev is
# installed, file alone. Then the blocks of Installing and of the library
# section run in order in the first clone; an uninstall must leave nothing
# that its prefix's share/vantrel/install-manifest.txt named, and at the end
# the clone must hold no file that git does not ignore.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive
source .ci/lib/fail.sh

apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 debootstrap git python3 >/dev/null

scratch=$source_dir/build-ci-fresh
root=$scratch/root
log=$scratch/log.txt
rm -rf --one-file-system "$scratch"
mkdir -p "$scratch"

# What the README says, read now rather than copied here: each block of
# commands that CI runs as a file of its own, quick-start-N.sh and
# later-N.sh, numbered in the README's order.
blocks=$scratch/blocks
python3 .ci/lib/readme_blocks.py README.md "$blocks"
[ -f "$blocks/quick-start-1.sh" ] && [ -f "$blocks/quick-start-2.sh" ] && [ ! -f "$blocks/quick-start-3.sh" ] ||
  fail "the Quick start should hold two blocks that CI runs: the apt-get line and the two commands"
grep -q -v -E '^(sudo )?apt-get (update|install )' "$blocks/quick-start-1.sh" &&
  fail "the Quick start's first block should hold apt-get lines alone"
mapfile -t commands <"$blocks/quick-start-2.sh"
[ ${#commands[@]} = 2 ] || fail "the Quick start should hold two commands, it holds ${#commands[@]}"
mapfile -t later < <(cd "$blocks" && ls later-*.sh 2>/dev/null | sort -t- -k2 -n)
[ ${#later[@]} -gt 0 ] || fail "no commands in Installing and the library section"
# As root: a leading sudo is left out; one anywhere else could not run here.
for file in "$blocks"/*.sh; do
  sed -i 's/^\([[:space:]]*\)sudo /\1/' "$file"
  grep -n -w sudo "$file" && fail "$(basename "$file"): a sudo that is not at the start of a line"
done
for file in quick-start-1.sh quick-start-2.sh "${later[@]}"; do
  echo "$file:"
  sed 's/^/  /' "$blocks/$file"
done

# The machine's own Debian 12 mirror and proxy, as its apt is configured.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(IDENTIFIER)' |
  awk '$2 == "bookworm" && $3 == "Packages" { print $1; exit }')
[ -n "$mirror" ] || fail "no Debian 12 (bookworm) source in this machine's apt configuration"
proxy=
eval "$(apt-config shell proxy Acquire::http::Proxy)"

cleanup() {
  local status=$?
  for mount_point in "$root/dev" "$root/sys" "$root/proc"; do
    if mountpoint -q "$mount_point"; then umount -R "$mount_point" || umount -R -l "$mount_point" || true; fi
  done
  if grep -q " $root/" /proc/mounts; then
    echo "still mounted below $root: left in place" >&2
  elif [ "$status" = 0 ]; then
    rm -rf --one-file-system "$scratch"
  else
    [ ! -f "$log" ] || tail -n 80 "$log"
    echo "the root is left in $root for a look" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "--- debootstrap"
start=$SECONDS
http_proxy=${proxy:-${http_proxy:-}} debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
  fail "debootstrap failed"
if [ -n "$proxy" ]; then
  echo "Acquire::http::Proxy \"$proxy\";" >"$root/etc/apt/apt.conf.d/01proxy"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
for fs in dev sys; do
  mount --rbind "/$fs" "$root/$fs"
  mount --make-rslave "$root/$fs"
done
echo "$((SECONDS - start)) s"

# A root shell there, with no terminal: apt-get is told to answer its
# question itself, as a person at the keyboard would.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$1" </dev/null
}

echo "--- the Quick start's apt-get line"
start=$SECONDS
in_root "set -e; $(cat "$blocks/quick-start-1.sh")" >>"$log" 2>&1 || fail "the Quick start's packages do not install"
in_root 'command -v python3' >/dev/null && echo "(python3 came with them)"
echo "$((SECONDS - start)) s"

# Runs the commands in the order given by their numbers in a new clone.
run_quick_start() {
  local clone=$1
  shift
  git clone -q "$source_dir" "$root/root/$clone"
  local number
  for number in "$@"; do
    local start=$SECONDS
    echo "--- clone $clone, command $number"
    if ! in_root "cd /root/$clone && ${commands[number - 1]}" >"$scratch/$clone-$number.txt" 2>&1; then
      tail -n 60 "$scratch/$clone-$number.txt"
      fail "Quick start command $number failed in clone $clone (order $*)"
    fi
    sed -n '/tests passed/,$p; /^Number of quantized colors/p' "$scratch/$clone-$number.txt"
    echo "$((SECONDS - start)) s"
  done
}
run_quick_start in-order 1 2
[ -s "$root/root/in-order/sample-8bit.bmp" ] || fail "the first command wrote no sample-8bit.bmp"
run_quick_start reversed 2 1
[ -s "$root/root/reversed/sample-8bit.bmp" ] || fail "the first command, run second, wrote no sample-8bit.bmp"

# Configure named, in its "Tests:" lines, every test that then skipped.
python3 - "$scratch/reversed-2.txt" <<'PY' || fail "a test skipped that configure did not name"
import fnmatch, re, sys
text = open(sys.argv[1], errors="replace").read()
named = " ".join(re.findall(r"^-- Tests: (.*)$", text, re.M))
patterns = re.findall(r"[A-Za-z_]+(?:\.[A-Za-z0-9_*]+)+|readback_photos", named)
skipped = re.findall(r"^\s*\d+ - (\S+) \(Skipped\)$", text, re.M)
unnamed = [t for t in skipped if not any(fnmatch.fnmatchcase(t, p) for p in patterns)]
print(f"{len(skipped)} tests skipped, each named by configure" if not unnamed else f"not named by configure: {unnamed}")
sys.exit(1 if unnamed else 0)
PY

# cpack names every tool that it lacks, with its package: first both
# (the minimal root has neither), then, once dpkg-dev is installed, file.
# check_cpack_refuses LABEL ABSENT TEXT...: cpack in the first clone's build
# must fail saying each TEXT (a grep pattern) and not ABSENT, unless empty.
check_cpack_refuses() {
  local label=$1 absent=$2
  shift 2
  echo "--- cpack $label"
  if in_root 'cd /root/in-order/build && cpack -G DEB' >"$scratch/cpack.txt" 2>&1; then
    fail "cpack made a package $label"
  fi
  local message
  for message in "$@"; do
    grep -q "$message" "$scratch/cpack.txt" || {
      cat "$scratch/cpack.txt"
      fail "cpack $label does not say: $message"
    }
  done
  if [ -n "$absent" ] && grep -q "$absent" "$scratch/cpack.txt"; then
    cat "$scratch/cpack.txt"
    fail "cpack $label names $absent, which is installed"
  fi
  ! ls "$root"/root/in-order/build/*.deb >/dev/null 2>&1 || fail "cpack left a package"
  grep -E 'not found|apt-get' "$scratch/cpack.txt"
}
for tool in dpkg-shlibdeps file; do
  in_root "command -v $tool" >/dev/null && fail "the minimal root has $tool: its check would prove nothing"
done
check_cpack_refuses "without dpkg-dev and file" "" 'dpkg-shlibdeps not found: install dpkg-dev' \
  'file not found: install file' 'apt-get install dpkg-dev file$'
in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends dpkg-dev" >>"$log" 2>&1 ||
  fail "dpkg-dev does not install"
in_root 'command -v file' >/dev/null && fail "dpkg-dev brought file along: its check would prove nothing"
check_cpack_refuses "with dpkg-dev, without file" 'dpkg-shlibdeps not found' 'file not found: install file' \
  'apt-get install file$'

# Installing and the library section, in the README's order, in the first
# clone (whose build folder the Quick start made).
clone=/root/in-order
for file in "${later[@]}"; do
  echo "--- $file: $(head -n 1 "$blocks/$file")"
  start=$SECONDS
  cp "$blocks/$file" "$root/root/$file"
  # An uninstall in the block: what each prefix's list names, kept before it
  # runs (the list goes with the install), to be gone after it.
  uninstalled=()
  while IFS= read -r script; do
    prefix=$(in_root "echo \"${script%/share/vantrel/uninstall.sh}\"")
    in_root "cat \"$prefix/share/vantrel/install-manifest.txt\"" >"$scratch/manifest-${#uninstalled[@]}.txt" ||
      fail "$file: no install-manifest.txt beside $script"
    uninstalled+=("$prefix")
  done < <(grep -o '[^ "]*/share/vantrel/uninstall\.sh' "$blocks/$file" | sort -u)
  if ! in_root "cd $clone && set -e && source /root/$file" >"$scratch/$file.txt" 2>&1; then
    tail -n 60 "$scratch/$file.txt"
    fail "the README's commands of $file failed"
  fi
  tail -n 3 "$scratch/$file.txt"
  for i in "${!uninstalled[@]}"; do
    prefix=${uninstalled[$i]}
    left=$(while IFS= read -r entry; do [ ! -e "$root$prefix/$entry" ] || echo "$prefix/$entry"; done \
      <"$scratch/manifest-$i.txt")
    [ -z "$left" ] || fail "the uninstall left: $left"
    echo "(nothing of the install into $prefix is left)"
  done
  echo "$((SECONDS - start)) s"
done
[ "$(head -c 2 "$root$clone/build-example/ramp-8.ppm")" = P6 ] || fail "the library's example wrote no build-example/ramp-8.ppm"
[ -f "$root/usr/share/man/man1/vantrel.1.gz" ] && [ -x "$root/usr/bin/vantrel" ] ||
  fail "the package installed with its man page is not there"
untracked=$(git -C "$root$clone" status --porcelain)
[ -z "$untracked" ] || fail "the README's commands left files that git does not ignore: $untracked"

echo "the README's Quick start (in either order), Installing and library commands pass on a new Debian 12 system"
