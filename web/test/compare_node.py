#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The WebAssembly builds under node against the native program.

The cases are those of the cross comparison (tests/cross/compare.py): the
corpus photos, the public BMP suite, the conversion fixtures and the failure
rows, but for those about what the module's in-memory file system does not
model (links, closed consoles, devices, owners, names not UTF-8). Each case runs once natively and
once with each module through web/test/run_node.mjs, in a folder of its own
prepared alike: the same exit status, standard output, standard error and
files afterwards.

    compare_node.py NATIVE_VANTREL MAKE_SAMPLE CORPUS_DIR SCRATCH_DIR MODULE.js...

JOBS runs at a time (default one per core).
"""

import concurrent.futures
import importlib.util
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir, os.pardir)


def load(name, *parts):
    found = importlib.util.spec_from_file_location(name, os.path.join(ROOT, *parts))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


cross = load("cross_compare", "tests", "cross", "compare.py")
wine = cross.wine

# What the in-memory file system has no form of: a link among the outputs,
# a process started without its console, the host's devices, root's right to
# write a read-only file (it checks the modes as for any user), and names
# that are not UTF-8 (it holds names as text, as a browser's File does).
LEFT_OUT = {
    "output is a link, its file replaced": "links",
    "console output closed": "closed descriptors",
    "device as output": "devices",
    "read-only existing output": "owners",
    "output name not UTF-8": "names not UTF-8",
}


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    native, make_sample, corpus, scratch = (os.path.abspath(a) for a in argv[1:5])
    modules = [os.path.abspath(m) for m in argv[5:]]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    sample = cross.sample_maker(make_sample, scratch)
    cases = [c for c in wine.conversion_cases(corpus, sample) + wine.failure_cases(sample) if c.name not in LEFT_OUT]
    jobs = int(os.environ.get("JOBS", os.cpu_count() or 1))
    runner = os.path.join(HERE, "run_node.mjs")
    failed = False
    for module in modules:
        target = ["node", "--no-experimental-fetch", runner, module]
        where = os.path.join(scratch, os.path.basename(module))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            problems = list(pool.map(lambda n: cross.compare(n, cases[n], where, [native], target), range(len(cases))))
        for case, found in zip(cases, problems):
            if found:
                failed = True
                print(f"DIFFERS: {os.path.basename(module)}: {case.group} {case.name}")
                for problem in found:
                    print("    " + problem.replace("\n", "\n    "))
        for group in dict.fromkeys(c.group for c in cases):
            members = [found for case, found in zip(cases, problems) if case.group == group]
            alike = sum(1 for found in members if not found)
            print(f"{os.path.basename(module)}: {group}: {len(members)} compared, {alike} alike")
        shutil.rmtree(where, ignore_errors=True)
    missing = [g for g in ("photo", "suite") if not any(c.group == g for c in cases)]
    for group in missing:
        print(f"MISSING: no {group} files under {corpus}")
    print("left out: " + "; ".join(f"{name} ({why})" for name, why in LEFT_OUT.items()))
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
