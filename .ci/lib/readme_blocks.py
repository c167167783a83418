#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's commands that CI runs on a new machine.

    readme_blocks.py README OUT_DIR

Writes each ```sh block of the sections "Quick start", "Installing" and
"Using the quantizer in your own program" into OUT_DIR, as quick-start-N.sh
for the first and later-N.sh for the others, numbered in the README's order.
A block is left out when the paragraph before it says "CI does not run":
the README marks its examples so, where a reader sees it.
"""

import os
import sys

KINDS = {"Quick start": "quick-start", "Installing": "later", "Using the quantizer in your own program": "later"}


def main(readme, out):
    os.makedirs(out)
    section, paragraph, ended, fence, block, counts = None, [], False, None, None, {}
    for line in open(readme, encoding="utf-8").read().splitlines():
        if fence is not None:
            if line == "```":
                if block is not None:
                    kind = KINDS[section]
                    counts[kind] = counts.get(kind, 0) + 1
                    with open(os.path.join(out, f"{kind}-{counts[kind]}.sh"), "w") as f:
                        f.write("\n".join(block) + "\n")
                fence, block = None, None
            elif block is not None:
                block.append(line)
        elif line.startswith("```"):
            fence = line
            if line == "```sh" and section in KINDS and "CI does not run" not in " ".join(paragraph):
                block = []
            paragraph = []
        elif line.startswith("## "):
            section, paragraph = line[3:], []
        elif line.strip():
            paragraph = [line.strip()] if ended else paragraph + [line.strip()]
            ended = False
        else:
            ended = True


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
