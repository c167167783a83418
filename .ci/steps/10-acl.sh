#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test of a folder's default ACL needs setfacl, which the main test run
# may lack: install Debian's acl package, then run that test again in the
# build that the main run made, and fail if it still cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
command -v setfacl >/dev/null || apt-get install -y --no-install-recommends acl
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir build --output-on-failure -R 'DefaultAcl' | tee "$log"
grep -q '100% tests passed, 0 tests failed out of 1$' "$log"
if grep -q 'Skipped' "$log"; then
  echo "the default ACL test was skipped although setfacl is installed" >&2
  exit 1
fi
