#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests of a folder's default ACL and of a replaced file's access ACL
# need setfacl, which the main test run may lack: install Debian's acl
# package, then run those tests again in the build that the main run made,
# and fail if one still cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
command -v setfacl >/dev/null || apt-get install -y --no-install-recommends acl
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir build --output-on-failure -R 'DefaultAcl|KeepsItsAccessAcl' | tee "$log"
grep -q '100% tests passed, 0 tests failed out of 2$' "$log"
if grep -q 'Skipped' "$log"; then
  echo "an ACL test was skipped although setfacl is installed" >&2
  exit 1
fi
