#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's Quick start on a new machine: a minimal Debian 12 root made by
# debootstrap, with exactly the packages that the Quick start's apt-get line
# names installed (without recommends), then the Quick start's two commands,
# read from README.md, run as they stand in a fresh clone, and in the other
# order in a second fresh clone. Then, since that machine lacks dpkg-dev and
# file, cpack must refuse to make a package and name both, and once dpkg-dev
# is installed, file alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive
source .ci/lib/fail.sh

apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 debootstrap git >/dev/null

# What the README says, read now rather than copied here.
quick_start=$(awk '/^## /{section = ($0 == "## Quick start")} section' README.md)
apt_line=$(grep -o 'apt-get install[^`]*' <<<"$quick_start" | head -n 1) || fail "no apt-get line in the Quick start"
packages=()
for word in ${apt_line#apt-get install}; do
  [[ "$word" == -* ]] || packages+=("$word")
done
[ ${#packages[@]} -gt 0 ] || fail "the Quick start's apt-get line names no package"
mapfile -t commands < <(awk '/^```sh$/{block = 1; next} /^```$/{if (block) exit} block' <<<"$quick_start")
[ ${#commands[@]} = 2 ] || fail "the Quick start should hold two commands, it holds ${#commands[@]}"
echo "packages: ${packages[*]}"
printf 'command: %s\n' "${commands[@]}"

# The machine's own Debian 12 mirror and proxy, as its apt is configured.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(IDENTIFIER)' |
  awk '$2 == "bookworm" && $3 == "Packages" { print $1; exit }')
[ -n "$mirror" ] || fail "no Debian 12 (bookworm) source in this machine's apt configuration"
proxy=
eval "$(apt-config shell proxy Acquire::http::Proxy)"

scratch=$source_dir/build-ci-fresh
root=$scratch/root
log=$scratch/log.txt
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
rm -rf --one-file-system "$scratch"
mkdir -p "$scratch"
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

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "$1" </dev/null
}

echo "--- apt-get install ${packages[*]}"
start=$SECONDS
in_root "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}" >>"$log" 2>&1 ||
  fail "the Quick start's packages do not install"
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

echo "the Quick start passes on a new Debian 12 system, in either order"
