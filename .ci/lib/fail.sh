# SPDX-License-Identifier: MIT
# Sourced by the stages: fail MESSAGE ends the stage, saying why.
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
