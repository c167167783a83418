#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Linux on 64-bit IBM Z (s390x), a big-endian processor, where the row
# passes load pixels byte by byte: the tests under qemu-user, and vantrel
# compared there with the native build (.ci/lib/cross.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/cross.sh
cross_stage s390x
