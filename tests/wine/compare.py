#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vantrel.exe under Wine against the Linux build, case by case.

Each case runs once with each program, in two folders of its own prepared
alike, with the same names on standard input. Unless a case states what
Windows must do instead, the two runs must agree: the same exit status, the
same standard output and standard error once Windows' CRLF line ends are made
LF (and Windows must have written CRLF), and the same files in the folder
afterwards, byte for byte: the output, an existing file kept as it was, no
temporary file left.

    compare.py LINUX_VANTREL WINDOWS_VANTREL MAKE_SAMPLE CORPUS_DIR SCRATCH_DIR

Wine is WINE from the environment (default /usr/lib/wine/wine64), run with
the WINEPREFIX and WINEDEBUG of the environment; JOBS runs at a time (default
one per core), each given TIMEOUT seconds (default 120). Without
CORPUS_DIR/photos or CORPUS_DIR/bmpsuite those groups are reported as missing
and fail the run, since the comparison is then not the one asked for.
"""

import concurrent.futures
import hashlib
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, Optional, Union

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
TIMEOUT = int(os.environ.get("TIMEOUT", 120))


@dataclass
class Link:
    """A symbolic link in a case's folder, to a file that is only read."""

    target: str


@dataclass
class ReadOnly:
    """A file without write permission, which Wine shows as read-only."""

    data: bytes


@dataclass
class Hidden:
    """A file with the hidden attribute, kept where Wine keeps it."""

    data: bytes


Content = Union[bytes, Link, ReadOnly, Hidden, None]  # None: a folder
HIDDEN_ATTRIBUTE = "user.DOSATTRIB"


@dataclass
class Expected:
    """What Windows must do where it differs from Linux by design."""

    status: int
    stderr: str  # all of it
    unchanged: bool = True  # the folder afterwards exactly as before


@dataclass
class Case:
    group: str
    name: str
    files: Dict[str, Content]
    # The two lines on standard input, or a function of the side ("linux" or
    # "windows") and the case's folder, for names that differ by platform.
    names: Union[bytes, Callable[[str, str], bytes]]
    windows: Optional[Expected] = None  # None: as on Linux
    # A further check of the Windows run's folder: a problem, or None.
    windows_check: Optional[Callable[[str], Optional[str]]] = None
    console_closed: bool = False  # started with standard output and error closed
    problems: list = field(default_factory=list)
    skipped: Optional[str] = None
    restarts: int = 0  # Windows runs that Wine failed to start, run again


class Unsupported(Exception):
    """This machine cannot prepare the case."""


# --- BMP files made here, in the layout of the project's own fixtures --------


def bmp24(width, height, color=None, info_bytes=40, gap=0, top_down=False, pad=0):
    color = color or (lambda x, y: ((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * y * 7 + 3) & 255))
    row_bytes = (3 * width + 3) // 4 * 4
    off_bits = 14 + info_bytes + gap
    size = off_bits + row_bytes * height
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, off_bits)
    info = struct.pack("<IiiHHIIiiII", info_bytes, width, -height if top_down else height, 1, 24, 0,
                       row_bytes * height, 2835, 2835, 0, 0)
    info += bytes(info_bytes - 40)
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b = color(x, y)
            rows += bytes((b, g, r))
        rows += bytes([pad]) * (row_bytes - 3 * width)
    return head + info + bytes((0xA5 ^ i) & 255 for i in range(gap)) + bytes(rows)


def patched(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def names(a, b):
    return (a + "\n" + b + "\n").encode()


# --- the cases -----------------------------------------------------------------


def conversion_cases(corpus, sample):
    cases = []
    photos = os.path.join(corpus, "photos")
    for file in sorted(f for f in os.listdir(photos) if f.endswith(".bmp")) if os.path.isdir(photos) else []:
        cases.append(Case("photo", file, {file: Link(os.path.join(photos, file))}, names(file, "out.bmp")))
    suite = os.path.join(corpus, "bmpsuite")
    for folder, _, files in sorted(os.walk(suite)):
        for file in sorted(f for f in files if f.endswith(".bmp")):
            relative = os.path.relpath(os.path.join(folder, file), suite)
            cases.append(Case("suite", relative, {file: Link(os.path.join(folder, file))}, names(file, "out.bmp")))

    few = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 250), (1, 2, 3)]
    fixtures = {
        "1x1": bmp24(1, 1),
        "2x3": bmp24(2, 3),
        "width 3, 3 pad bytes": bmp24(3, 4),
        "width 5, 1 pad byte": bmp24(5, 7),
        "width 6, 2 pad bytes": bmp24(6, 5),
        "top-down": bmp24(17, 9, top_down=True),
        "124-byte header": bmp24(13, 8, info_bytes=124),
        "gap before the rows": bmp24(9, 9, gap=37),
        "pad bytes not zero": bmp24(7, 6, pad=0xEE),
        "five colors kept exactly": bmp24(40, 30, lambda x, y: few[(x // 8 + y // 6) % 5]),
        "one row, 3000 wide": bmp24(3000, 1),
        "one column, 2000 high": bmp24(1, 2000),
        "photo-like sample 480x320": sample(480, 320),
        "photo-like sample 97x61": sample(97, 61),
    }
    for label, data in fixtures.items():
        cases.append(Case("fixture", label, {"in.bmp": data}, names("in.bmp", "out.bmp")))
    return cases


def failure_cases(sample):
    good = bmp24(21, 13)
    old = b"an existing file that must stay as it was\n"
    ident = Expected(2, "ERROR: file names are identical\n")
    cases = []

    def row(name, files, stdin, windows=None, windows_check=None):
        cases.append(Case("failure", name, files, stdin, windows, windows_check))

    # Cut short: every header boundary, and pixel data that ends early.
    for length in (0, 1, 13, 14, 30, 53, 54, 60, len(good) - 1):
        row(f"input cut to {length} bytes", {"in.bmp": good[:length]}, names("in.bmp", "out.bmp"))
    row("cut input, existing output kept", {"in.bmp": good[:100], "out.bmp": old}, names("in.bmp", "out.bmp"))

    # Each header refusal.
    refusals = {
        "not BM": patched(good, 0, "<2s", b"XY"),
        "OS/2 bitmap array BA": patched(good, 0, "<2s", b"BA"),
        "12-byte core header": patched(good, 14, "<I", 12),
        "8-bit": patched(good, 28, "<H", 8),
        "32-bit": patched(good, 28, "<H", 32),
        "RLE compressed": patched(good, 30, "<I", 1),
        "bit fields": patched(good, 30, "<I", 3),
        "width 0": patched(good, 18, "<i", 0),
        "negative width": patched(good, 18, "<i", -5),
        "height 0": patched(good, 22, "<i", 0),
        "too large": patched(patched(good, 18, "<i", 70000), 22, "<i", 70000),
        "bfOffBits beyond the end": patched(good, 10, "<I", 1 << 20),
        "bfOffBits at 4 GiB - 1": patched(good, 10, "<I", 0xFFFFFFFF),
    }
    for label, data in refusals.items():
        row(label, {"in.bmp": data}, names("in.bmp", "out.bmp"))
    row("refused input, existing output kept", {"in.bmp": refusals["8-bit"], "out.bmp": old},
        names("in.bmp", "out.bmp"))

    # Names and files.
    row("missing input", {}, names("missing.bmp", "out.bmp"))
    row("missing input, existing output kept", {"out.bmp": old}, names("missing.bmp", "out.bmp"))
    row("no input at all", {"in.bmp": good}, b"")
    row("empty input name", {"in.bmp": good}, names("", "out.bmp"))
    row("empty output name", {"in.bmp": good}, names("in.bmp", ""))
    row("output in a missing folder", {"in.bmp": good}, names("in.bmp", "missing/out.bmp"))
    row("output is a folder", {"in.bmp": good, "folder": None}, names("in.bmp", "folder"))
    row("output name ends in /", {"in.bmp": good}, names("in.bmp", "out.bmp/"))
    row("existing output replaced", {"in.bmp": good, "out.bmp": old}, names("in.bmp", "out.bmp"))
    row("hidden existing output replaced, stays hidden", {"in.bmp": good, "out.bmp": Hidden(old)},
        names("in.bmp", "out.bmp"), windows_check=still_hidden("out.bmp"))
    row("names with Windows line ends", {"in.bmp": good},
        lambda side, folder: b"in.bmp\r\nout.bmp\r\n" if side == "windows" else names("in.bmp", "out.bmp"))
    row("output is a link, its file replaced", {"in.bmp": good, "sub": None, "sub/real.bmp": old,
                                                "out.bmp": Link("sub/real.bmp")}, names("in.bmp", "out.bmp"))
    row("output in a subfolder", {"in.bmp": good, "sub": None}, names("in.bmp", "sub/out.bmp"))
    cases.append(Case("failure", "console output closed", {"in.bmp": good}, names("in.bmp", "out.bmp"),
                      console_closed=True))
    row("UTF-8 names", {"café ü.bmp": good}, names("café ü.bmp", "日本 ø.bmp"))
    row("input name not UTF-8, and no such file", {"in.bmp": good}, b"\xe9t\xe9.bmp\nout.bmp\n")
    row("a NUL in the input name", {"in.bmp": good}, b"in.bmp\0x\nout.bmp\n")
    row("a NUL in the output name", {"in.bmp": good}, b"in.bmp\nout.bmp\0x\n")
    row("a long name", {"in.bmp": good}, names("in.bmp", "n" * 150 + ".bmp"))
    row("same name twice", {"in.bmp": good}, names("in.bmp", "in.bmp"))
    row("same file through ./", {"in.bmp": good}, names("in.bmp", "./in.bmp"))
    row("same file through a folder and ..", {"in.bmp": good, "sub": None}, names("in.bmp", "sub/../in.bmp"))
    row("same file by its absolute name", {"in.bmp": good},
        lambda side, folder: names("in.bmp", absolute(side, folder, "in.bmp")))
    row("device as output", {"in.bmp": good},
        lambda side, folder: names("in.bmp", "NUL" if side == "windows" else "/dev/null"))

    # Where Windows differs by design.
    done = "\nBuilding color quantization octree ...\nInitializing color palette ...\n" \
           "Mapping colors to 8-bit palette ...\n\nColor quantization complete\n"
    row("trailing blank and dot, dropped from the name", {"in.bmp": good}, names("in.bmp", "out.bmp. "),
        Expected(0, done, unchanged=False), only_files("in.bmp", "out.bmp"))
    row("Ctrl-Z ends the input, as in any text read", {"in.bmp": good}, b"in.bmp\nout\x1a.bmp\n",
        Expected(0, done, unchanged=False), only_files("in.bmp", "out"))
    row("read-only existing output", {"in.bmp": good, "out.bmp": ReadOnly(old)}, names("in.bmp", "out.bmp"),
        Expected(2, "ERROR: could not open file out.bmp\n"))
    row("same file in other letter case", {"in.bmp": good}, names("in.bmp", "IN.BMP"), ident)
    row("same file through a backslash", {"in.bmp": good, "sub": None}, names("in.bmp", "sub\\..\\in.bmp"), ident)
    row("output name ends in \\", {"in.bmp": good}, names("in.bmp", "out.bmp\\"),
        Expected(2, "ERROR: could not open file out.bmp\\\n"))
    row("output name not UTF-8", {"in.bmp": good}, b"in.bmp\n\xff.bmp\n",
        Expected(2, "ERROR: could not open file \ufffd.bmp\n"))
    row("input is a folder", {"folder": None}, names("folder", "out.bmp"),
        Expected(2, "ERROR: could not open file folder\n"))
    return cases


def only_files(*expected):
    def check(folder):
        found = sorted(os.listdir(folder))
        return None if found == sorted(expected) else f"files afterwards: {found}"

    return check


def still_hidden(name):
    def check(folder):
        try:
            value = os.getxattr(os.path.join(folder, name), HIDDEN_ATTRIBUTE)
        except OSError as e:
            return f"{name}: no attributes ({e})"
        return None if int(value.split(b"\0")[0], 16) & 2 else f"{name} is no longer hidden: {value!r}"

    return check


def absolute(side, folder, name):
    if side == "linux":
        return os.path.join(folder, name)
    return "Z:" + os.path.join(folder, name).replace("/", "\\")


# --- running and comparing -------------------------------------------------------


def prepare(folder, files):
    os.makedirs(folder)
    for name, content in files.items():
        path = os.path.join(folder, name)
        if content is None:
            os.makedirs(path)
        elif isinstance(content, Link):
            os.symlink(content.target, path)
        elif isinstance(content, Hidden):
            with open(path, "wb") as f:
                f.write(content.data)
            try:
                os.setxattr(path, HIDDEN_ATTRIBUTE, b"0x2")
            except OSError as e:
                raise Unsupported(f"no extended attributes here ({e.strerror})") from e
        elif isinstance(content, ReadOnly):
            with open(path, "wb") as f:
                f.write(content.data)
            os.chmod(path, 0o444)
        else:
            with open(path, "wb") as f:
                f.write(content)


def snapshot(folder):
    """Every entry below the folder: a link's target, a file's digest and
    whether it may be written (Windows has no mode; Wine maps its read-only
    attribute onto the owner's write permission)."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = ("folder",)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entries[relative] = ("file", digest, info.st_size, bool(info.st_mode & stat.S_IWUSR))
    return entries


def close_console():
    os.close(1)
    os.close(2)


def run(command, folder, stdin, console_closed=False):
    try:
        if console_closed:
            done = subprocess.run(command, cwd=folder, input=stdin, preexec_fn=close_console, timeout=TIMEOUT)
            return done.returncode, b"", b""
        done = subprocess.run(command, cwd=folder, input=stdin, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return f"no exit within {TIMEOUT} s", e.stdout or b"", e.stderr or b""
    return done.returncode, done.stdout, done.stderr


def text(data):
    return data.decode("utf-8", "replace")


def crlf_only(data):
    """Windows text mode: every line end CRLF; gives the LF text."""
    lf = data.replace(b"\r\n", b"\n")
    return lf if b"\r" not in lf and data.count(b"\n") == lf.count(b"\n") else None


def never_started(status, out, err):
    """Wine, with many programs starting at once, now and then fails to start
    one: it ends with a status of its own before the program prints its banner,
    which every run of vantrel does first."""
    return isinstance(status, int) and status not in (0, 2) and out == b"" and err == b""


def check(number, case, scratch, linux, windows):
    tag = f"{number:03d}-{case.group}"
    results = {}
    for side, command in (("linux", [linux]), ("windows", [WINE, windows])):
        folder = os.path.join(scratch, side, tag)
        for attempt in range(3):
            if attempt > 0:
                shutil.rmtree(folder)
            try:
                prepare(folder, case.files)
            except Unsupported as e:
                case.skipped = str(e)
                return case
            before = snapshot(folder)
            stdin = case.names(side, folder) if callable(case.names) else case.names
            status, out, err = run(command, folder, stdin, case.console_closed)
            if side == "linux" or case.console_closed or not never_started(status, out, err):
                break
            case.restarts += 1
        results[side] = (status, out, err, before, snapshot(folder))

    l_status, l_out, l_err, _, l_after = results["linux"]
    w_status, w_out, w_err, w_before, w_after = results["windows"]
    problems = case.problems
    w_out_lf, w_err_lf = crlf_only(w_out), crlf_only(w_err)
    if w_out_lf is None or w_err_lf is None:
        problems.append("Windows console text has a line end other than CRLF")
        w_out_lf, w_err_lf = w_out.replace(b"\r", b""), w_err.replace(b"\r", b"")
    leftovers = [name for name in w_after if os.path.basename(name).startswith(".vantrel-")]
    if leftovers:
        problems.append(f"temporary files left: {leftovers}")

    expected = case.windows
    if expected is None:
        if w_status != l_status:
            problems.append(f"exit status {w_status}, on Linux {l_status}")
        if w_out_lf != l_out:
            problems.append(f"standard output differs:\n{text(w_out_lf)!r}\non Linux:\n{text(l_out)!r}")
        if w_err_lf != l_err:
            problems.append(f"standard error differs:\n{text(w_err_lf)!r}\non Linux:\n{text(l_err)!r}")
        if w_after != l_after:
            differing = sorted(k for k in set(w_after) | set(l_after) if w_after.get(k) != l_after.get(k))
            problems.append(f"files afterwards differ: {differing}")
    else:
        if w_status != expected.status:
            problems.append(f"exit status {w_status}, expected {expected.status}")
        if text(w_err_lf) != expected.stderr:
            problems.append(f"standard error {text(w_err_lf)!r}, expected {expected.stderr!r}")
        if expected.unchanged and w_after != w_before:
            problems.append("the folder changed")
    if case.windows_check is not None:
        problem = case.windows_check(os.path.join(scratch, "windows", tag))
        if problem:
            problems.append(problem)
    return case


def check_stop(scratch, windows):
    """Ctrl-C in the middle of a conversion (Wine turns SIGINT into it): the
    temporary file goes, no output appears, and the status is the one Windows
    gives a run ended by Ctrl-C, STATUS_CONTROL_C_EXIT, of which a Unix
    parent sees the low byte."""
    case = Case("failure", "Ctrl-C during a conversion", {}, b"")
    folder = os.path.join(scratch, "windows", "stop")
    os.makedirs(folder)
    # Large enough for about a second of work, quick to write: one row repeated.
    width, height = 12000, 12000
    row = bytes((x * 7 + y) & 255 for x in range(width) for y in range(3))
    with open(os.path.join(folder, "in.bmp"), "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(row) * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(row) * height, 2835, 2835, 0, 0))
        for _ in range(height):
            f.write(row)
    process = subprocess.Popen([WINE, windows], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    process.stdin.write(names("in.bmp", "out.bmp"))
    process.stdin.close()
    deadline = time.monotonic() + TIMEOUT
    while process.poll() is None and time.monotonic() < deadline:
        if any(name.startswith(".vantrel-") for name in os.listdir(folder)):
            process.send_signal(signal.SIGINT)
            break
        time.sleep(0.01)
    else:
        process.kill()
        process.wait()
        case.skipped = "the run ended before it could be stopped" if process.returncode == 0 else None
        if not case.skipped:
            case.problems.append(f"no temporary file seen; exit status {process.returncode}")
        return case
    try:
        status = process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
        case.problems.append("Ctrl-C did not end the run")
    if status != 0xC000013A & 0xFF:
        case.problems.append(f"exit status {status}, not {0xC000013A & 0xFF}")
    # Wine's server closes a stopped process's files, and so removes the
    # file deleted while open, just after the process ends.
    settled = time.monotonic() + 5
    while time.monotonic() < settled and len(os.listdir(folder)) > 1:
        time.sleep(0.05)
    left = sorted(name for name in os.listdir(folder) if name != "in.bmp")
    if left:
        case.problems.append(f"files left: {left}")
    os.remove(os.path.join(folder, "in.bmp"))
    return case


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    linux, windows, make_sample, corpus, scratch = (os.path.abspath(a) for a in argv[1:])
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    os.makedirs(scratch)

    def sample(width, height):
        path = os.path.join(scratch, f"sample-{width}x{height}.bmp")
        subprocess.run([make_sample, path, str(width), str(height)], check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()

    cases = conversion_cases(corpus, sample) + failure_cases(sample)
    # One run alone first: it makes the Wine prefix if there is none yet,
    # which parallel first runs would each try to do.
    run([WINE, windows], scratch, b"")
    jobs = int(os.environ.get("JOBS", os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        done = list(pool.map(lambda n: check(n, cases[n], scratch, linux, windows), range(len(cases))))
    done.append(check_stop(scratch, windows))

    failed = [c for c in done if c.problems]
    for case in failed:
        print(f"DIFFERS: {case.group} {case.name}")
        for problem in case.problems:
            print("    " + problem.replace("\n", "\n    "))
    for case in done:
        if case.skipped:
            print(f"SKIPPED: {case.group} {case.name}: {case.skipped}")
        if case.restarts:
            print(f"RESTARTED: {case.group} {case.name}: Wine did not start vantrel.exe {case.restarts} time(s)")
    missing = [g for g in ("photo", "suite") if not any(c.group == g for c in done)]
    for group in missing:
        print(f"MISSING: no {group} files under {corpus}")
    labels = {"photo": "corpus photos", "suite": "public-suite BMPs", "fixture": "conversion fixtures",
              "failure": "failure rows"}
    for group, label in labels.items():
        members = [c for c in done if c.group == group and not c.skipped]
        same = sum(1 for c in members if not c.problems)
        print(f"{label}: {len(members)} compared, {same} as expected")
    files = [c for c in done if c.group != "failure" and not c.skipped]
    print(f"files compared: {len(files)}, identical: {sum(1 for c in files if not c.problems)}")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
