#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vantrel.exe under Wine against the Linux build, case by case.

Each case runs with each program, in folders of its own prepared alike,
with the same names on standard input, or the same arguments
(tests/command_line_cases.txt), once with standard output and standard error
apart and once with both in one pipe. Unless a case states what Windows must
do instead, the runs must agree: the same exit status, the same standard
output and standard error, apart and merged, once Windows' CRLF line ends are
made LF (and Windows must have written CRLF), and the same files in the
folder afterwards, byte for byte: the output, an existing file kept as it
was, no temporary file left. A case given arguments must leave standard
input, a file, unread.

    compare.py LINUX_VANTREL WINDOWS_VANTREL MAKE_SAMPLE CORPUS_DIR SCRATCH_DIR

Wine is WINE from the environment (default /usr/lib/wine/wine64), run with
the WINEPREFIX and WINEDEBUG of the environment and a UTF-8 locale, in which
Wine takes the arguments; JOBS runs at a time (default one per core), each
given TIMEOUT seconds (default 120). SPAWN_WIDE, which must be given, is
spawn_wide.exe of the Windows build (its target spawn_wide): it starts
vantrel.exe with what Wine cannot pass on from Linux, a lone surrogate in an
argument or no output handles at all. A Windows run that Wine failed to
start, or in which Wine printed lines of its own, is run again, at most
twice, and reported.
Without the folder CORPUS_DIR/photos or CORPUS_DIR/bmpsuite it stops at once,
naming it; one that holds no BMP file is reported as missing and fails the
run, since the comparison is then not the one asked for.
A case that could not be run fails it too, unless ALLOWED_SKIPS lists it with
the reason it gave.
"""

import concurrent.futures
import hashlib
import os
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Union
import zlib

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
TIMEOUT = int(os.environ.get("TIMEOUT", 120))
SPAWN_WIDE = os.path.abspath(os.environ["SPAWN_WIDE"]) if os.environ.get("SPAWN_WIDE") else None
# Wine makes the Windows arguments out of the Linux ones in the locale's
# encoding; the Linux program takes bytes whatever the locale.
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "command_line_cases.txt")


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
    restarts: list = field(default_factory=list)  # why Windows runs were run again
    # The command line: the arguments (None: none at all, the dialogue), the
    # Windows spelling of them, or instead a sh command line in which the
    # function vantrel runs the program.
    arguments: Optional[List[str]] = None
    windows_arguments: Optional[List[str]] = None
    shell: Optional[str] = None
    stdin_unread: bool = False  # standard input a file that must stay unread
    status: Optional[int] = None  # the exit status the table gives
    merged_compared: bool = False  # both streams in one pipe compared too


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


OLD = b"an existing file that must stay as it was\n"
DECOY = b"in.bmp\ndecoy.bmp\n"  # what a run reading its standard input would take for names


def words(value):
    """The words of a table value: apart by blanks; a quoted part may hold
    blanks, and in it \\uXXXX is one UTF-16 unit (a pair of them one
    character, a lone surrogate kept as it is)."""
    found, word, in_word, quoted, at = [], "", False, False, 0
    while at < len(value):
        if value[at] == " " and not quoted:
            if in_word:
                found.append(word)
            word, in_word = "", False
        elif value[at] == '"':
            in_word, quoted = True, not quoted
        elif quoted and value.startswith("\\u", at):
            word += chr(int(value[at + 2:at + 6], 16))
            at += 5
        else:
            in_word = True
            word += value[at]
        at += 1
    if in_word:
        found.append(word)
    return [w.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass") for w in found]


def read_table(path=TABLE):
    """The table's blocks of "key: value" lines, as dictionaries."""
    blocks = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(": ")
            if key not in ("case", "args", "windows", "shell", "stdin", "files", "status", "console", "after"):
                raise ValueError(f"{path}: no such key: {line}")
            if key == "case":
                blocks.append({})
            blocks[-1][key] = value
    return blocks


def image_named(name):
    """An image of its own for every name, so that a file converted from or
    onto the wrong one shows."""
    seed = zlib.crc32(name.encode("utf-8", "surrogatepass"))
    return bmp24(11, 7, lambda x, y: ((seed + x * 37 + y * 101) & 255, ((seed >> 8) + x * 5) & 255,
                                      ((seed >> 16) + y * 53) & 255))


def command_line_cases():
    cases = []
    for row in read_table():
        files = {}
        for word in words(row.get("files", "")):
            name, _, kind = word.partition("=")
            if name.endswith("/"):
                files[name.rstrip("/")] = None  # a folder
            elif kind == "8bit":  # headers that say 8 bits a pixel, as an earlier output's
                files[name] = patched(image_named(name), 28, "<H", 8)
            else:
                files[name] = OLD if kind == "old" else image_named(name)
        typed = b"".join(line.encode("utf-8", "surrogatepass") + b"\n" for line in words(row.get("stdin", "")))
        cases.append(Case("command line", row["case"], files, typed if "stdin" in row else DECOY,
                          arguments=words(row["args"]) if "args" in row else None,
                          windows_arguments=words(row["windows"]) if "windows" in row else None,
                          shell=row.get("shell"), stdin_unread="stdin" not in row, status=int(row["status"])))
        if any(ord(c) < 0x20 for name in files for c in name):
            cases[-1].skipped = "Windows file names hold no control characters"
        elif any("\\" in name for name in files):
            cases[-1].skipped = "Windows file names hold no backslash, which ends a folder there"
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

# The cases that may be left out, each with the start of the reason it must
# give: what the machine lacks, never what the program does. A case left out
# for any other reason, the stopped run among them, fails the comparison.
ALLOWED_SKIPS = {
    # Wine keeps the hidden attribute in an extended attribute, which the file
    # system of the scratch folder may not hold.
    ("failure", "hidden existing output replaced, stays hidden"): "no extended attributes here",
    # A line end or a tab in a file's name, which Windows refuses.
    ("command line", "-0 takes NUL-separated names, one holding a line end and a tab, spelled out in the result line"):
        "Windows file names hold no control characters",
    ("command line", "a backslash in a name is spelled out in the result line"):
        "Windows file names hold no backslash",
}


def skip_allowed(case):
    reason = ALLOWED_SKIPS.get((case.group, case.name))
    return reason is not None and case.skipped.startswith(reason)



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


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def escaped(argument):
    """An argument for spawn_wide: ASCII, with \\uXXXX for every other UTF-16 unit."""
    units = argument.encode("utf-16-le", "surrogatepass")
    spelled = ""
    for at in range(0, len(units), 2):
        unit = units[at] | units[at + 1] << 8
        spelled += "\\\\" if unit == 0x5C else chr(unit) if 0x20 <= unit < 0x7F else f"\\u{unit:04X}"
    return spelled


def command_of(case, side, linux, windows):
    """The command line of one side's run."""
    program = [linux] if side == "linux" else [WINE, windows]
    if case.console_closed and side == "windows":
        # Wine started with descriptors 1 and 2 closed puts files of its own
        # there (the folder, its server's socket), which the program's text
        # would then reach; a Windows parent with no handles to give passes
        # none.
        if not SPAWN_WIDE:
            raise Unsupported("no SPAWN_WIDE to start vantrel.exe without output handles")
        return [WINE, SPAWN_WIDE, "--no-output", windows_path(windows)]
    if case.shell is not None:
        define = "vantrel() { " + " ".join(shlex.quote(p) for p in program) + ' "$@"; }\n'
        return ["/bin/sh", "-c", define + case.shell]
    arguments = case.arguments or []
    if side == "windows" and case.windows_arguments is not None:
        arguments = case.windows_arguments
    try:
        return program + [a.encode("utf-8") for a in arguments]
    except UnicodeEncodeError:
        pass
    # A lone surrogate: Linux gets the bytes it would have in UTF-8, Windows the unit itself.
    if side == "linux":
        return program + [a.encode("utf-8", "surrogatepass") for a in arguments]
    if not SPAWN_WIDE:
        raise Unsupported("no SPAWN_WIDE to pass a lone surrogate")
    return [WINE, SPAWN_WIDE, windows_path(windows)] + [escaped(a) for a in arguments]


def run(command, folder, stdin, console_closed=False, merged=False, stdin_file=None):
    """Exit status, standard output and standard error (both in the first
    when merged), and with stdin_file, which then holds stdin and is standard
    input, its offset afterwards."""
    offset = None
    try:
        if console_closed:
            done = subprocess.run(command, cwd=folder, input=stdin, preexec_fn=close_console, timeout=TIMEOUT,
                                  env=ENVIRONMENT)
            return done.returncode, b"", b"", offset
        streams = dict(stdout=subprocess.PIPE, stderr=subprocess.STDOUT if merged else subprocess.PIPE)
        if stdin_file is None:
            done = subprocess.run(command, cwd=folder, input=stdin, timeout=TIMEOUT, env=ENVIRONMENT, **streams)
        else:
            with open(stdin_file, "wb") as f:
                f.write(stdin)
            with open(stdin_file, "rb") as f:
                done = subprocess.run(command, cwd=folder, stdin=f, timeout=TIMEOUT, env=ENVIRONMENT, **streams)
                offset = os.lseek(f.fileno(), 0, os.SEEK_CUR)
    except subprocess.TimeoutExpired as e:
        return f"no exit within {TIMEOUT} s", e.stdout or b"", e.stderr or b"", offset
    return done.returncode, done.stdout, done.stderr or b"", offset


def text(data):
    return data.decode("utf-8", "replace")


def crlf_only(data):
    """Windows text mode: every line end CRLF; gives the LF text."""
    lf = data.replace(b"\r\n", b"\n")
    return lf if b"\r" not in lf and data.count(b"\n") == lf.count(b"\n") else None


# Lines that Wine itself prints, never vantrel: its loader's, a lost
# connection to its server under load, its debug channels.
WINE_LINES = re.compile(rb"^wine: |wine client error:|Protocol error: |^[0-9a-f]{4}:(err|fixme|warn|trace):", re.M)


def wine_trouble(status, out, err):
    """Why a Windows run says nothing about vantrel.exe, or None. Wine, with
    many programs starting at once, now and then fails to start one: it ends
    with a status of its own before the program prints anything, which every
    run of vantrel does. Under load it may also print lines of its own."""
    if isinstance(status, int) and status not in (0, 2) and out == b"" and err == b"":
        return f"Wine did not start vantrel.exe (status {status})"
    found = WINE_LINES.search(out) or WINE_LINES.search(err)
    if found:
        line = (out + err)[(out + err).find(found.group(0)):].split(b"\n")[0]
        return f"Wine printed {text(line.strip())!r}"
    return None


def run_side(case, side, folder, linux, windows, merged):
    """One side's run of a case in a folder of its own: exit status, both
    streams (merged into the first), the folder before and after."""
    for attempt in range(3):
        if attempt > 0:
            shutil.rmtree(folder)
        prepare(folder, case.files)
        before = snapshot(folder)
        stdin = case.names(side, folder) if callable(case.names) else case.names
        stdin_file = folder + ".stdin" if case.stdin_unread else None
        command = command_of(case, side, linux, windows)
        closed = case.console_closed and side == "linux"
        status, out, err, offset = run(command, folder, stdin, closed, merged, stdin_file)
        trouble = None if side == "linux" else wine_trouble(status, out, err)
        if trouble is None:
            break
        case.restarts.append(trouble + (" (streams merged)" if merged else ""))
    if stdin_file is not None and offset != 0:
        case.problems.append(f"{side}: standard input was read up to offset {offset}")
    return status, out, err, before, snapshot(folder)


def lf_text(case, what, data):
    """Windows console text with LF line ends; a problem noted unless every
    line end was CRLF."""
    lf = crlf_only(data)
    if lf is None:
        case.problems.append(f"Windows {what} has a line end other than CRLF")
        lf = data.replace(b"\r", b"")
    return lf


def check(number, case, scratch, linux, windows):
    tag = f"{number:03d}-{case.group.replace(' ', '-')}"
    results = {}
    if case.skipped:
        return case
    try:
        for side in ("linux", "windows"):
            results[side] = run_side(case, side, os.path.join(scratch, side, tag), linux, windows, False)
        if not case.console_closed and case.windows is None:
            for side in ("linux", "windows"):
                results[side + " merged"] = run_side(case, side, os.path.join(scratch, side, tag + "-merged"),
                                                     linux, windows, True)
    except Unsupported as e:
        case.skipped = str(e)
        return case

    l_status, l_out, l_err, _, l_after = results["linux"]
    w_status, w_out, w_err, w_before, w_after = results["windows"]
    problems = case.problems
    w_out_lf, w_err_lf = lf_text(case, "standard output", w_out), lf_text(case, "standard error", w_err)
    leftovers = [name for name in w_after if os.path.basename(name).startswith(".vantrel-")]
    if leftovers:
        problems.append(f"temporary files left: {leftovers}")
    if case.status is not None and l_status != case.status:
        problems.append(f"exit status on Linux {l_status}, the table says {case.status}")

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
        if "windows merged" in results:
            l_merged, w_merged = results["linux merged"], results["windows merged"]
            w_merged_lf = lf_text(case, "merged console text", w_merged[1])
            if w_merged_lf != l_merged[1]:
                problems.append(f"merged streams differ:\n{text(w_merged_lf)!r}\non Linux:\n{text(l_merged[1])!r}")
            if (w_merged[0], w_merged[4]) != (l_merged[0], l_merged[4]):
                problems.append("the merged runs differ in exit status or files afterwards")
            case.merged_compared = True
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


def check_drop(scratch, linux, windows):
    """Files dropped on vantrel.exe in Explorer: started in a console of its
    own (spawn_wide --new-console), with existing files as its arguments, it
    converts each beside itself as --suffix=-8bit does on Linux, and a
    double-click (no arguments) ends after its dialogue. Wine's console of
    its own gives the program no usable standard handles, so what the window
    would show, the wait for Enter and the exit status (2: the result lines
    could not be written) cannot be seen here."""
    case = Case("command line", "files dropped on vantrel.exe, and a double-click", {}, b"")
    inputs = {"a.bmp": image_named("a.bmp"), "photo two.BMP": image_named("photo two.BMP")}
    folders = {side: os.path.join(scratch, side, "drop") for side in ("linux", "windows")}
    for folder in folders.values():
        prepare(folder, inputs)
    run([linux, "--suffix=-8bit", "--"] + list(inputs), folders["linux"], b"")
    status, out, err, _ = run([WINE, SPAWN_WIDE, "--new-console", windows_path(windows)] + list(inputs),
                              folders["windows"], b"")
    if not isinstance(status, int):
        case.problems.append(f"the dropped files: {status}")
    linux_after, windows_after = snapshot(folders["linux"]), snapshot(folders["windows"])
    if sorted(linux_after) != ["a-8bit.bmp", "a.bmp", "photo two-8bit.bmp", "photo two.BMP"]:
        case.problems.append(f"the Linux batch made {sorted(linux_after)}")
    if windows_after != linux_after:
        case.problems.append(f"dropped files: the folder holds {sorted(windows_after)}, "
                             f"not the Linux batch's {sorted(linux_after)}, or other bytes")
    status, out, err, _ = run([WINE, SPAWN_WIDE, "--new-console", windows_path(windows)], folders["windows"], b"")
    if not isinstance(status, int):
        case.problems.append(f"a double-click: {status}")
    if snapshot(folders["windows"]) != windows_after:
        case.problems.append("a double-click changed the folder")
    return case


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    linux, windows, make_sample, corpus, scratch = (os.path.abspath(a) for a in argv[1:])
    if not SPAWN_WIDE or not os.path.isfile(SPAWN_WIDE):
        sys.exit(f"SPAWN_WIDE must name spawn_wide.exe of the Windows build, not {SPAWN_WIDE!r}")
    # Before hours of runs, not after them.
    for folder in (os.path.join(corpus, "photos"), os.path.join(corpus, "bmpsuite")):
        if not os.path.isdir(folder):
            sys.exit(f"no corpus folder {folder}: give the folder that holds photos/ and bmpsuite/")
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    os.makedirs(scratch)

    def sample(width, height):
        path = os.path.join(scratch, f"sample-{width}x{height}.bmp")
        subprocess.run([make_sample, path, str(width), str(height)], check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()

    cases = conversion_cases(corpus, sample) + failure_cases(sample) + command_line_cases()
    # One run alone first: it makes the Wine prefix if there is none yet,
    # which parallel first runs would each try to do.
    run([WINE, windows], scratch, b"")
    jobs = int(os.environ.get("JOBS", os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        done = list(pool.map(lambda n: check(n, cases[n], scratch, linux, windows), range(len(cases))))
    done.append(check_stop(scratch, windows))
    done.append(check_drop(scratch, linux, windows))

    failed = [c for c in done if c.problems]
    for case in failed:
        print(f"DIFFERS: {case.group} {case.name}")
        for problem in case.problems:
            print("    " + problem.replace("\n", "\n    "))
    left_out = [c for c in done if c.skipped and not skip_allowed(c)]
    for case in done:
        if case.skipped:
            verdict = "allowed" if skip_allowed(case) else "not allowed"
            print(f"SKIPPED ({verdict}): {case.group} {case.name}: {case.skipped}")
        for reason in case.restarts:
            print(f"RESTARTED: {case.group} {case.name}: {reason}")
    missing = [g for g in ("photo", "suite") if not any(c.group == g for c in done)]
    for group in missing:
        print(f"MISSING: no {group} files under {corpus}")
    labels = {"photo": "corpus photos", "suite": "public-suite BMPs", "fixture": "conversion fixtures",
              "failure": "failure rows", "command line": "command-line cases"}
    for group, label in labels.items():
        members = [c for c in done if c.group == group and not c.skipped]
        same = sum(1 for c in members if not c.problems)
        print(f"{label}: {len(members)} compared, {same} as expected")
    files = [c for c in done if c.group not in ("failure", "command line") and not c.skipped]
    print(f"files compared: {len(files)}, identical: {sum(1 for c in files if not c.problems)}")
    merged = [c for c in done if c.merged_compared]
    print(f"merged streams: {len(merged)} compared, {sum(1 for c in merged if not c.problems)} as expected")
    return 1 if failed or missing or left_out else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
