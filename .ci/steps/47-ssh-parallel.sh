#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The recipes of the README's section "Many machines", run exactly as written between
# two sshd on loopback ports (their own host keys, throwaway users with keys),
# the host names node1 and node2 and the folder /shared/photos replaced:
# every returned output must equal the local conversion of its file, and a
# bad file must show in the job log with exit status 2. Everything made here
# (users, daemons, folders) goes when the stage ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
# rsync: how parallel sends and returns files.
apt-get install -y --no-install-recommends openssh-server openssh-client parallel rsync >/dev/null

build=build-ssh
cmake -S . -B "$build" -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF -DVANTREL_WERROR=ON >/dev/null
cmake --build "$build" --target vantrel -j"$(nproc)" >/dev/null

work=$(mktemp -d /tmp/vantrel-ssh.XXXXXX)
chmod 755 "$work"  # the users' homes are below it
users=()
made_run_sshd=
cleanup() {
  set +e
  # The multiplexing masters first: their sessions end with them.
  for host in a b; do ssh -F "$work/ssh_config" -O exit "vantrel-ci-$host" >/dev/null 2>&1; done
  for pidfile in "$work"/sshd-*.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  done
  for user in "${users[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      pgrep -u "$user" >/dev/null || break
      sleep 0.3
    done
    userdel "$user" || userdel -f "$user"
  done
  rm -rf "$work"
  [ -n "$made_run_sshd" ] && rmdir /run/sshd
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

mkdir "$work/bin" "$work/tmp"
export TMPDIR="$work/tmp"  # parallel's own files
install -m 755 "$build/vantrel" "$work/bin/vantrel"
export PATH="$work/bin:$PATH"
ssh-keygen -q -t ed25519 -N '' -C vantrel-ci -f "$work/client_key"
# sshd's privilege separation folder; Debian's package makes it only at
# boot. Made here, it goes at the end.
if [ ! -d /run/sshd ]; then
  mkdir -m 755 /run/sshd
  made_run_sshd=1
fi

# A free port on 127.0.0.1, as the system hands one out.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

: >"$work/known_hosts"
: >"$work/ssh_config"
for host in a b; do
  user="vantrel-ci-$host-$$"
  user=${user:0:31}
  home="$work/home-$host"
  # A password field that is neither empty nor locked ("!" or "*" lock the
  # account for sshd without PAM, keys and all): the hash of a random
  # password that nobody knows, so that only the key logs in.
  hash=$(python3 -W ignore -c 'import crypt, secrets; print(crypt.crypt(secrets.token_hex(16), crypt.mksalt(crypt.METHOD_SHA512)))')
  useradd -M -d "$home" -s /bin/sh -p "$hash" "$user"
  users+=("$user")
  mkdir -p "$home/.ssh"
  cp "$work/client_key.pub" "$home/.ssh/authorized_keys"
  chmod 700 "$home/.ssh"
  chmod 600 "$home/.ssh/authorized_keys"
  chown -R "$user:" "$home"
  chmod 755 "$home"
  port=$(free_port)
  ssh-keygen -q -t ed25519 -N '' -C "vantrel-ci-host-$host" -f "$work/host_$host"
  cat >"$work/sshd_$host.conf" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_$host
PidFile $work/sshd-$host.pid
AllowUsers $user
AuthorizedKeysFile .ssh/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes yes
MaxStartups 100
MaxSessions 100
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin
Subsystem sftp internal-sftp
EOF
  /usr/sbin/sshd -f "$work/sshd_$host.conf" -E "$work/sshd_$host.log"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_$host.pub")" >>"$work/known_hosts"
  cat >>"$work/ssh_config" <<EOF
Host vantrel-ci-$host
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
done
# The README's section, whose blocks are the recipes.
doc=$work/many-machines.md
awk '/^### Many machines$/ { inside = 1; next } inside && /^##?#? / { exit } inside' "$repo/README.md" >"$doc"
[ -s "$doc" ] || fail "no section \"Many machines\" in README.md"
# The section's ssh configuration for multiplexing, for both hosts.
awk '/^```sshconfig$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$doc" |
  sed -e 's/\bnode1\b/vantrel-ci-a/g' -e 's/\bnode2\b/vantrel-ci-b/g' -e "s|~/.ssh/|$work/|" >>"$work/ssh_config"
grep -q '^  ControlMaster auto$' "$work/ssh_config" || fail "no multiplexing in the file's ssh configuration"
# GNU parallel starts ssh through this; the recipes stay as written.
export PARALLEL_SSH="ssh -F $work/ssh_config"
for host in a b; do
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    $PARALLEL_SSH "vantrel-ci-$host" true 2>/dev/null && break
    [ "$attempt" = 10 ] && { cat "$work/sshd_$host.log" >&2; fail "no login on vantrel-ci-$host"; }
    sleep 0.5
  done
done
[ "$($PARALLEL_SSH vantrel-ci-a 'command -v vantrel')" = "$work/bin/vantrel" ] || fail "vantrel not on the remote PATH"

# The recipes: each sh block of the file, the host names replaced.
recipes="$work/recipes"
mkdir "$recipes"
awk -v out="$recipes" '
  /^```sh$/ { n++; file = sprintf("%s/%d.sh", out, n); inside = 1; next }
  /^```/ { inside = 0; next }
  inside { print > file }
' "$doc"
[ -f "$recipes/3.sh" ] && [ ! -f "$recipes/4.sh" ] || fail "not the three recipes of the file"
[ -z "$(ls -A "$work/home-a" | grep -v '^\.ssh$')" ] || fail "a home not empty"
sed -i -e 's/\bnode1\b/vantrel-ci-a/g' -e 's/\bnode2\b/vantrel-ci-b/g' -e "s|/shared/photos|$work/shared/photos|g" "$recipes"/*.sh

# Photos: small samples of the corpus's, and a file that is no BMP.
photos=()
for photo in "$repo"/../shared/corpus/photos/*.bmp; do photos+=("$photo"); done
[ "${#photos[@]}" -ge 2 ] || fail "no corpus photos"
set_of_photos() {  # FOLDER: copies of the photos, under names with a space and a leading dash too
  mkdir -p "$1"
  local i=0
  for photo in "${photos[@]:0:6}"; do
    i=$((i + 1))
    case $i in
      1) cp "$photo" "$1/-dash.bmp" ;;
      2) cp "$photo" "$1/with space.bmp" ;;
      *) cp "$photo" "$1/photo$i.bmp" ;;
    esac
  done
}
expect_same() {  # INPUT OUTPUT: OUTPUT is what a local run makes of INPUT
  local reference="$work/reference.bmp"
  rm -f "$reference"
  vantrel -- "$1" "$reference" >/dev/null 2>&1 || fail "local run of $1"
  cmp -s "$reference" "$2" || fail "$2 differs from the local conversion of $1"
}

# 1. The shared folder, with a bad file; then the bad file fixed and resumed.
shared="$work/shared/photos"
set_of_photos "$shared"
printf 'not an image\n' >"$shared/bad.bmp"
mkdir -m 1777 "$shared/8bit"
chmod 1777 "$shared"
status=0
(cd "$work" && bash -e "$recipes/1.sh") >"$work/run1.log" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/run1.log"; fail "the shared-folder recipe exited $status, not 1 (one failed job)"; }
awk -F'\t' 'NR > 1 && $9 ~ /bad\.bmp/ { found = 1; if ($7 != 2) exit 1 } END { exit !found }' "$shared/convert.log" ||
  { cat "$shared/convert.log"; fail "bad.bmp not in the job log with exit status 2"; }
for photo in "$shared"/*.bmp; do
  name=$(basename "$photo")
  [ "$name" = bad.bmp ] && continue
  expect_same "$photo" "$shared/8bit/$name"
done
[ ! -e "$shared/8bit/bad.bmp" ] || fail "an output for the bad file"
hosts=$(awk -F'\t' 'NR > 1 { print $2 }' "$shared/convert.log" | sort -u | tr '\n' ' ')
[ "$hosts" = "vantrel-ci-a vantrel-ci-b " ] || fail "jobs ran on: $hosts"
cp "${photos[0]}" "$shared/bad.bmp"
jobs_before=$(($(wc -l <"$shared/convert.log") - 1))
(cd "$work" && bash -e "$recipes/1.sh") >"$work/run2.log" 2>&1 || { cat "$work/run2.log"; fail "the resumed run failed"; }
jobs_after=$(($(wc -l <"$shared/convert.log") - 1))
[ "$jobs_after" = $((jobs_before + 1)) ] || fail "--resume-failed ran $((jobs_after - jobs_before)) jobs, not the one that failed"
expect_same "$shared/bad.bmp" "$shared/8bit/bad.bmp"

# 2. Files sent and returned over multiplexed connections (no name with a
# space: see the file's pitfalls).
local_dir="$work/local"
set_of_photos "$local_dir/photos"
mv "$local_dir/photos/with space.bmp" "$local_dir/photos/without-space.bmp"
logins() { cat "$work"/sshd_*.log | grep -c 'Accepted publickey' || true; }
# The master connections left by the checks above end first.
for host in a b; do $PARALLEL_SSH -O exit "vantrel-ci-$host" 2>/dev/null || true; done
before=$(logins)
(cd "$local_dir" && bash -e "$recipes/2.sh") >"$work/run3.log" 2>&1 || { cat "$work/run3.log"; fail "the transfer recipe failed"; }
[ $(($(logins) - before)) -le 2 ] || fail "$(($(logins) - before)) ssh logins for $(ls "$local_dir/photos" | wc -l) files: not multiplexed"
for photo in "$local_dir"/photos/*.bmp; do
  case $photo in *-8bit.bmp) continue ;; esac
  expect_same "$photo" "${photo%.bmp}-8bit.bmp"
done
for host in a b; do
  left=$(ls -A "$work/home-$host" | grep -v '^\.ssh$' || true)
  [ -z "$left" ] || fail "--cleanup left on vantrel-ci-$host: $left"
done

# 3. xargs -P on this machine.
xargs_dir="$work/xargs"
set_of_photos "$xargs_dir"
(cd "$xargs_dir" && bash -e "$recipes/3.sh") >"$work/run4.log" 2>&1 || { cat "$work/run4.log"; fail "the xargs recipe failed"; }
for photo in "$xargs_dir"/*.bmp; do expect_same "$photo" "$xargs_dir/8bit/$(basename "$photo")"; done

# BATCHES: the recipe with several files a job through --files-from runs
# here, once the batch form exists (a fourth block in the file).

echo "ssh recipes: every returned output equals the local conversion"
