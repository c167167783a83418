#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark builds and runs once on small inputs, to show that it works;
# its figures are not checked (performance is measured by bench/run itself).
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH_QUICK=1 bench/run
