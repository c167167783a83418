#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A cross-built vantrel under qemu-user against the build machine's own.

The cases are those of the Windows comparison (tests/wine/compare.py): the
corpus photos, the public BMP suite, the conversion fixtures and the failure
rows. Both programs are Linux programs, so every case must come out exactly
alike, those where Windows differs by design included: the same exit status,
the same bytes on standard output and on standard error, and the same files
in the case's folder afterwards. Each case runs once with each program, in a
folder of its own prepared alike, with the same lines on standard input.

    compare.py NATIVE_VANTREL MAKE_SAMPLE CORPUS_DIR SCRATCH_DIR TARGET_COMMAND...

TARGET_COMMAND runs the target's vantrel, as a user of that machine would
run it here, with absolute paths, since each case runs in a folder of its
own: for instance qemu-s390x -L /usr/s390x-linux-gnu "$PWD/build-s390x/vantrel".
JOBS runs at a time (default one per core), each given TIMEOUT seconds
(default 300). A case that cannot be prepared here fails the run, unless the
Windows comparison allows it to be left out for that reason, and so does a
corpus without photos/ or bmpsuite/.
"""

import concurrent.futures
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

TIMEOUT = int(os.environ.get("TIMEOUT", 300))
HERE = os.path.dirname(os.path.abspath(__file__))


def load_wine_cases():
    path = os.path.join(HERE, os.pardir, "wine", "compare.py")
    found = importlib.util.spec_from_file_location("wine_compare", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


wine = load_wine_cases()


def close_console():
    os.close(1)
    os.close(2)


def run(command, folder, stdin, console_closed):
    try:
        if console_closed:
            done = subprocess.run(command, cwd=folder, input=stdin, preexec_fn=close_console, timeout=TIMEOUT)
            return done.returncode, b"", b""
        done = subprocess.run(command, cwd=folder, input=stdin, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return f"no exit within {TIMEOUT} s", b"", b""
    return done.returncode, done.stdout, done.stderr


def compare(number, case, scratch, native, target):
    """The case's problems, empty when both runs agree."""
    tag = f"{number:03d}-{case.group}"
    results = {}
    for side, command in (("native", native), ("target", target)):
        folder = os.path.join(scratch, side, tag)
        try:
            wine.prepare(folder, case.files)
        except wine.Unsupported as e:
            case.skipped = str(e)
            return [] if wine.skip_allowed(case) else [f"cannot be prepared here: {e}"]
        # Names that differ by platform are the Linux ones on both sides.
        stdin = case.names("linux", folder) if callable(case.names) else case.names
        results[side] = run(command, folder, stdin, case.console_closed) + (wine.snapshot(folder),)
    problems = []
    # vantrel ends with 0 or 2 only: anything else is a program that did not
    # start or did not end, which would make two failed runs look alike.
    for side in ("native", "target"):
        if results[side][0] not in (0, 2):
            problems.append(f"the {side} run ended with {results[side][0]!r}, not as vantrel ends")
    for index, what in enumerate(("exit status", "standard output", "standard error", "files afterwards")):
        ours, theirs = results["native"][index], results["target"][index]
        if ours != theirs:
            if what == "files afterwards":
                ours, theirs = sorted(k for k in set(ours) | set(theirs) if ours.get(k) != theirs.get(k)), ""
            problems.append(f"{what} differs: native {ours!r}, target {theirs!r}")
    return problems


def sample_maker(make_sample, folder):
    """The photo-like images that the cases ask for by size, made by make_sample."""

    def sample(width, height):
        path = pathlib.Path(folder, f"sample-{width}x{height}.bmp")
        subprocess.run([make_sample, str(path), str(width), str(height)], check=True, stdout=subprocess.DEVNULL)
        return path.read_bytes()

    return sample


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    native, make_sample, corpus, scratch = (os.path.abspath(a) for a in argv[1:5])
    target = argv[5:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    sample = sample_maker(make_sample, scratch)
    cases = wine.conversion_cases(corpus, sample) + wine.failure_cases(sample)
    jobs = int(os.environ.get("JOBS", os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        problems = list(pool.map(lambda n: compare(n, cases[n], scratch, [native], target), range(len(cases))))

    for case, found in zip(cases, problems):
        if case.skipped and not found:
            print(f"SKIPPED: {case.group} {case.name}: {case.skipped}")
        if found:
            print(f"DIFFERS: {case.group} {case.name}")
            for problem in found:
                print("    " + problem.replace("\n", "\n    "))
    missing = [g for g in ("photo", "suite") if not any(c.group == g for c in cases)]
    for group in missing:
        print(f"MISSING: no {group} files under {corpus}")
    labels = {"photo": "corpus photos", "suite": "public-suite BMPs", "fixture": "conversion fixtures",
              "failure": "failure rows"}
    for group in dict.fromkeys(c.group for c in cases):
        members = [found for case, found in zip(cases, problems) if case.group == group and not case.skipped]
        print(f"{labels.get(group, group)}: {len(members)} compared, {sum(1 for found in members if not found)} alike")
    return 1 if any(problems) or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
