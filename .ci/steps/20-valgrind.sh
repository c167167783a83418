#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory safety outside the sanitizers: one whole conversion of a corpus photo
# under valgrind's memcheck, which fails this stage on any invalid access, use
# of an uninitialised value or leaked block. The photo comes from the corpus
# folder ($VANTREL_CORPUS_DIR, by default ../shared/corpus beside the source,
# as for the tests); without it the stage fails, since a smaller image would
# not take the conversion through the reductions of a real photo.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive

photo=${VANTREL_CORPUS_DIR:-$PWD/../shared/corpus}/photos/portrait-astronaut.bmp
if [ ! -f "$photo" ]; then
  echo "no corpus photo $photo: set VANTREL_CORPUS_DIR to the folder of photos/ and bmpsuite/" >&2
  exit 1
fi
if ! command -v valgrind >/dev/null; then
  apt-get install -y --no-install-recommends valgrind
fi

build=build-ci-valgrind
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantrel >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "valgrind memcheck: converting $photo"
printf '%s\n%s\n' "$photo" "$scratch/out.bmp" |
  valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --track-origins=yes -q "$build/vantrel"
test -s "$scratch/out.bmp"
echo "valgrind memcheck: no errors, no leaks"
