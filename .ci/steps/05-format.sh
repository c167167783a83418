#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C++ file of the tree as .clang-format says: the stage fails, naming the
# files, when clang-format-14 would change any of them.
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
command -v clang-format-14 >/dev/null || apt-get install -y --no-install-recommends clang-format-14
unformatted=()
while IFS= read -r file; do
  clang-format-14 --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted (run clang-format-14 -i on it): %s\n' "${unformatted[@]}"
  exit 1
fi
echo "clang-format: every C++ file is formatted"
