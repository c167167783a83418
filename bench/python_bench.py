#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vantrel.quantize against Pillow's fast octree on the same numpy arrays,
side by side in one run, with ratios; the module's cost over the library's
call (the C interface's, through ctypes, on the same array) at 24 MP; and N
calls from N threads at once against N calls in a row.

  cmake --build BUILD --target vantrel_python vantrel_c bench_enlarge
  /usr/bin/python3 bench/python_bench.py BUILD [PHOTOS_DIR]

Pillow runs as a black box: Image.fromarray(a).quantize(236,
method=FASTOCTREE, dither=NONE) and np.asarray of its result, which is what
a caller holding an array needs. Each figure is the median of several runs,
the two alternating. The 24 MP input is a corpus photo enlarged by
bench/enlarge, read by Pillow as every array here is (top-down RGB)."""

import ctypes
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
from PIL import Image

build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path("build").resolve()
photos_dir = Path(sys.argv[2] if len(sys.argv) > 2 else Path(__file__).resolve().parents[1] / ".." / "shared" /
                  "corpus" / "photos")
sys.path.insert(0, str(build / "python"))
import vantrel  # noqa: E402  (from the build named)


def median_time(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def side_by_side(calls, runs):
    """Median seconds of each call, the calls alternating, in turns whose
    order is reversed every other time, so that no call always follows the
    same one."""
    times = [[] for _ in calls]
    for run in range(runs):
        order = list(range(len(calls)))
        if run % 2:
            order.reverse()
        for i in order:
            start = time.perf_counter()
            calls[i]()
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def pillow(a):
    return np.asarray(Image.fromarray(a).quantize(236, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE))


# The C interface, for the library's own time on the same array.
class CImage(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("row_stride", ctypes.c_ssize_t), ("layout", ctypes.c_int)]


class CResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("color_count", ctypes.c_int), ("palette", ctypes.c_uint8 * 768),
                ("max_error", ctypes.c_double), ("average_error", ctypes.c_double)]


library = ctypes.CDLL(str(build / "capi" / "libvantrel.so.1"))
library.vantrel_quantize.argtypes = [ctypes.POINTER(CImage), ctypes.c_int, ctypes.c_void_p, ctypes.c_ssize_t,
                                     ctypes.POINTER(CResult)]


def c_call(a, indexes):
    image = CImage(a.ctypes.data, a.shape[1], a.shape[0], a.strides[0], 0)
    result = CResult(ctypes.sizeof(CResult))
    status = library.vantrel_quantize(ctypes.byref(image), 236, indexes.ctypes.data, a.shape[1], ctypes.byref(result))
    assert status == 0
    return result


def threads_against_a_row(images, n):
    """Seconds of n calls in a row and of n calls from n threads at once."""
    chosen = [images[i % len(images)] for i in range(n)]

    def in_a_row():
        for a in chosen:
            vantrel.quantize(a)

    def at_once():
        workers = [threading.Thread(target=vantrel.quantize, args=(a,)) for a in chosen]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    return side_by_side([in_a_row, at_once], 5)


print(f"vantrel {vantrel.__version__} module from {build / 'python'}; Pillow {Image.__version__}; "
      f"{os.cpu_count()} processors")
large_bmp = build / "bench-inputs" / "landscape-aitzgorri-24mp.bmp"
if not large_bmp.exists():
    large_bmp.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(build / "bench" / "enlarge"), str(photos_dir / "landscape-aitzgorri.bmp"),
                    str(large_bmp) + ".part", "24"], check=True)
    os.replace(str(large_bmp) + ".part", large_bmp)
large = np.asarray(Image.open(large_bmp).convert("RGB"))
small = {p.stem: np.asarray(Image.open(p).convert("RGB")) for p in sorted(photos_dir.glob("*.bmp"))}
small = {name: a for name, a in small.items() if a.shape[0] * a.shape[1] >= 500_000}  # the photos of about 1 MP

print("\nseconds (median), Pillow's time over vantrel's")
print(f"{'image':<28} {'pixels':>10} {'vantrel':>9} {'Pillow':>9} {'ratio':>7}")
ratios_small = []
for name, a, runs in [("landscape-aitzgorri 24 MP", large, 5)] + [(n, a, 15) for n, a in small.items()]:
    ours, theirs = side_by_side([lambda: vantrel.quantize(a), lambda: pillow(a)], runs)
    print(f"{name:<28} {a.shape[1]}x{a.shape[0]:<5} {ours:9.4f} {theirs:9.4f} {theirs / ours:7.2f}")
    if a is not large:
        ratios_small.append(theirs / ours)
print(f"ratio over the {len(ratios_small)} photos of about 1 MP: median {statistics.median(ratios_small):.2f}, "
      f"lowest {min(ratios_small):.2f}")

# The library's call into a new array of indexes each time, as the module
# makes one; and into one array used again, whose pages are already mapped.
reused = np.empty(large.shape[:2], np.uint8)
module, c, c_reused = side_by_side([lambda: vantrel.quantize(large),
                                    lambda: c_call(large, np.empty(large.shape[:2], np.uint8)),
                                    lambda: c_call(large, reused)], 16)
palette, module_indexes, stats = vantrel.quantize(large)
result = c_call(large, reused)
assert result.color_count == stats.colors and np.array_equal(module_indexes, reused)
print(f"\n24 MP: the module {module:.4f} s, the library's call {c:.4f} s: the module costs "
      f"{100 * (module / c - 1):+.1f}%")
print(f"       (the library's call into indexes whose pages are mapped already: {c_reused:.4f} s)")

print("\nN calls from N threads at once against N calls in a row (seconds, median of 5)")
for label, images in (("photos of about 1 MP", list(small.values())), ("24 MP", [large])):
    for n in sorted({2, 4, min(8, os.cpu_count() or 1)}):
        row, at_once = threads_against_a_row(images, n)
        print(f"{label:<22} N={n}: in a row {row:.4f}, at once {at_once:.4f}: {row / at_once:.2f} times as fast")
