#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Linux on 64-bit Arm (arm64), little-endian without SSE, where the row
# passes take their wide loads and plain loops: the tests under qemu-user,
# and vantrel compared there with the native build (.ci/lib/cross.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/cross.sh
cross_stage aarch64
