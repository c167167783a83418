#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark builds and runs once on small inputs, to show that it works
# and that what it times is the real work: bench/run fails when vantrel's
# output of an input differs from the reference build's, or a result of the
# passes benchmark from the per-pixel reference's. Its figures are not
# checked (performance is measured by bench/run itself).
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH_QUICK=1 bench/run
