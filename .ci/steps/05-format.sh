#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C++ file of the tree as .clang-format says: the stage fails, naming the
# files, when clang-format-14 would change any of them. The files are found in
# the tree itself, not asked of git, so that a copy without .git is checked
# too and a new file counts before it is added; the build folders (build*, as
# .gitignore has them) are left out. The stage fails when it cannot list the
# files or finds none.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
command -v clang-format-14 >/dev/null || apt-get install -y --no-install-recommends clang-format-14
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if ! find . \( -path './build*' -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  LC_ALL=C sort -z >"$list"; then
  echo "could not list the C++ files of the tree" >&2
  exit 1
fi
files=()
while IFS= read -r -d '' file; do files+=("$file"); done <"$list"
if [ ${#files[@]} = 0 ]; then
  echo "no C++ file found in $PWD: nothing would be checked" >&2
  exit 1
fi
unformatted=()
for file in "${files[@]}"; do
  clang-format-14 --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted (run clang-format-14 -i on it): %s\n' "${unformatted[@]}"
  exit 1
fi
echo "clang-format: all ${#files[@]} C++ files are formatted"
