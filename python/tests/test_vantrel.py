# SPDX-License-Identifier: MIT
"""vantrel.quantize against the program on the corpus photos, its views and
copies, its refusals, an empty image, and calls from several threads."""

import os
import subprocess
import sys
import threading
import time
import tracemalloc
from pathlib import Path

import numpy as np
import pytest

import vantrel

CORPUS = Path(os.environ.get("VANTREL_CORPUS_DIR", Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus"))
PROGRAM = os.environ.get("VANTREL_PROGRAM", "")
REQUIRED = os.environ.get("VANTREL_REQUIRE_ALL_TESTS", "0") in ("1", "ON", "TRUE")


def missing(reason):
    if REQUIRED:
        pytest.fail(reason + " (every test is required)")
    pytest.skip(reason)


def photos():
    names = sorted((CORPUS / "photos").glob("*.bmp"))
    if not names:
        missing(f"no corpus photos in {CORPUS / 'photos'}")
    return names


def stored_rows(path):
    """The pixels of a 24-bit BMP as the file stores them: (rows, width, 3),
    blue, green, red, first stored row first; and its height's sign."""
    data = Path(path).read_bytes()
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    row_bytes = (3 * width + 3) & ~3
    rows = abs(height)
    raw = np.frombuffer(data, np.uint8, count=row_bytes * rows, offset=offset).reshape(rows, row_bytes)
    return raw[:, : 3 * width].reshape(rows, width, 3), height > 0


def program_output(path, tmp_path):
    """The program's palette, stored rows of indexes and console figures."""
    if not PROGRAM:
        missing("no program (VANTREL_PROGRAM) to compare with")
    output = tmp_path / (path.stem + "-8bit.bmp")
    run = subprocess.run([PROGRAM, str(path), str(output)], capture_output=True, text=True, check=True)
    data = output.read_bytes()
    width = int.from_bytes(data[18:22], "little", signed=True)
    rows = abs(int.from_bytes(data[22:26], "little", signed=True))
    quads = np.frombuffer(data, np.uint8, count=1024, offset=54).reshape(256, 4)
    row_bytes = (width + 3) & ~3
    indexes = np.frombuffer(data, np.uint8, count=row_bytes * rows, offset=1078).reshape(rows, row_bytes)[:, :width]
    figures = {}
    for line in run.stdout.splitlines():
        name, _, value = line.partition(" = ")
        figures[name] = value
    return quads[:, 2::-1], indexes, figures


def check_against_program(result, program):
    palette, indexes, stats = result
    quads, program_indexes, figures = program
    assert stats.colors == int(figures["Number of quantized colors"])
    assert palette.shape == (stats.colors, 3)
    np.testing.assert_array_equal(palette, quads[: stats.colors])
    assert not quads[stats.colors :].any()
    np.testing.assert_array_equal(indexes, program_indexes)
    assert f"{stats.max_error:2.2f}" == figures["Maximum quantization error"]
    assert f"{stats.average_error:2.2f}" == figures["Average quantization error"]


def test_photos_in_stored_order_and_from_pillow_reversed_give_the_programs_result(tmp_path):
    Image = pytest.importorskip("PIL.Image") if not REQUIRED else __import__("PIL.Image").Image
    for path in photos():
        program = program_output(path, tmp_path)
        rows, bottom_up = stored_rows(path)
        check_against_program(vantrel.quantize(rows, order="bgr"), program)
        top_down = np.asarray(Image.open(path).convert("RGB"))
        check_against_program(vantrel.quantize(top_down[::-1] if bottom_up else top_down), program)


def same(a, b):
    np.testing.assert_array_equal(a[0], b[0])
    np.testing.assert_array_equal(a[1], b[1])
    assert a[2] == b[2]


def test_views_give_what_their_contiguous_copies_give():
    rows, _ = stored_rows(photos()[0])
    rgb = np.ascontiguousarray(rows[..., ::-1])
    alpha = np.arange(rgb.shape[0] * rgb.shape[1], dtype=np.uint8).reshape(rgb.shape[:2] + (1,))
    rgba = np.concatenate([rgb, alpha], axis=2)
    padded = np.zeros((rgb.shape[0], rgb.shape[1] + 7, 3), np.uint8)[:, : rgb.shape[1]]
    padded[...] = rgb
    views = {
        "rows reversed": rgb[::-1],
        "every other row and third column": rgb[::2, ::3],
        "columns reversed": rgb[:, ::-1],
        "padded rows": padded,
        "transposed": rgb.transpose(1, 0, 2),
        "RGBA": rgba,
        "RGBA rows reversed": rgba[::-1],
        "the RGB of RGBA": rgba[..., :3],
        "one row": rgb[5:6],
        "one column": rgb[:, 7:8],
        "a Fortran-ordered copy": np.asfortranarray(rgb),
    }
    for name, view in views.items():
        for order in ("rgb", "bgr"):
            same(vantrel.quantize(view, 64, order=order), vantrel.quantize(np.ascontiguousarray(view), 64, order=order))
    # A fourth channel is ignored, and BGR is RGB with its channels swapped.
    same(vantrel.quantize(rgba), vantrel.quantize(rgb))
    same(vantrel.quantize(rgb[..., ::-1], order="bgr"), vantrel.quantize(rgb))


def peak_bytes(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_views_of_a_layout_it_takes_are_read_in_place():
    rgba = np.random.default_rng(1).integers(0, 256, (1500, 1000, 4), dtype=np.uint8)
    image_bytes = 1500 * 1000 * 3
    for view in (rgba[::-1], rgba[..., :3], rgba[:, :, :3][::-1]):
        assert peak_bytes(lambda: vantrel.quantize(view)) < image_bytes / 2  # the indexes alone are a third
    # The instrument sees a copy where one is made.
    assert peak_bytes(lambda: vantrel.quantize(rgba[:, ::-1])) > image_bytes


@pytest.mark.parametrize(
    "pixels, kwargs, error",
    [
        ([[[1, 2, 3]]], {}, TypeError),
        (np.zeros((2, 2, 3), np.float32), {}, TypeError),
        (np.zeros((2, 2, 3), np.int16), {}, TypeError),
        (np.zeros((2, 2), np.uint8), {}, ValueError),
        (np.zeros((2, 2, 5), np.uint8), {}, ValueError),
        (np.zeros((2, 2, 2), np.uint8), {}, ValueError),
        (np.zeros((1, 2, 2, 3), np.uint8), {}, ValueError),
        (np.zeros((2, 2, 3), np.uint8), {"max_colors": 0}, ValueError),
        (np.zeros((2, 2, 3), np.uint8), {"max_colors": 257}, ValueError),
        (np.zeros((2, 2, 3), np.uint8), {"max_colors": 2.5}, TypeError),
        (np.zeros((2, 2, 3), np.uint8), {"order": "rgba"}, ValueError),
        (np.zeros((2, 2, 3), np.uint8), {"order": 3}, TypeError),
    ],
)
def test_refuses_bad_arguments(pixels, kwargs, error):
    with pytest.raises(error):
        vantrel.quantize(pixels, **kwargs)


def test_order_is_keyword_only():
    with pytest.raises(TypeError):
        vantrel.quantize(np.zeros((2, 2, 3), np.uint8), 236, "bgr")


@pytest.mark.parametrize("shape", [(0, 10, 3), (10, 0, 3), (0, 0, 4)])
def test_an_empty_image_has_no_colors(shape):
    palette, indexes, stats = vantrel.quantize(np.zeros(shape, np.uint8))
    assert palette.shape == (0, 3) and palette.dtype == np.uint8
    assert indexes.shape == shape[:2] and indexes.dtype == np.uint8
    assert stats == vantrel.Stats(0, 0.0, 0.0)


def test_a_few_colors_are_kept_exactly():
    pixels = np.array([[[255, 0, 0], [0, 255, 0]], [[0, 0, 255], [255, 0, 0]]], np.uint8)
    palette, indexes, stats = vantrel.quantize(pixels)
    assert stats == vantrel.Stats(3, 0.0, 0.0)
    np.testing.assert_array_equal(palette[indexes], pixels)


def test_threads_run_in_parallel_each_with_its_single_threaded_result():
    rng = np.random.default_rng(7)
    images = [rng.integers(low, high, (700, 900, 3), dtype=np.uint8) for low, high in ((0, 256), (60, 90), (0, 40))]
    images += [np.ascontiguousarray(stored_rows(path)[0]) for path in photos()[:3]]
    alone = [vantrel.quantize(image) for image in images]

    # Another Python thread keeps running all the while: it can only while
    # the calls leave the GIL.
    stop = threading.Event()
    spins = [0]

    def spin():
        while not stop.is_set():
            spins[0] += 1

    results = {}

    def work(t):
        for round_ in range(3):
            for i in range(len(images)):
                j = (i + t) % len(images)
                results[(t, round_, j)] = vantrel.quantize(images[j])

    spinner = threading.Thread(target=spin)
    spinner.start()
    workers = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    stop.set()
    spinner.join()
    assert len(results) == 4 * 3 * len(images)
    for (t, round_, j), result in results.items():
        same(result, alone[j])
    assert spins[0] > 0


def test_the_gil_is_released_during_a_call():
    image = np.random.default_rng(3).integers(0, 256, (2000, 2000, 3), dtype=np.uint8)
    start = time.perf_counter()
    vantrel.quantize(image)
    calls = max(1, int(0.3 / (time.perf_counter() - start)))  # calls enough for 0.3 s at least

    def calls_in_a_row():
        for _ in range(calls):
            vantrel.quantize(image)

    start = time.perf_counter()
    calls_in_a_row()
    duration = time.perf_counter() - start

    # How far this thread counts in that time alone, then while another
    # thread makes the calls: held, the GIL would let it count only between
    # switches (every 5 ms) of calls that each take longer, a small share.
    def count_for(seconds):
        n, end = 0, time.perf_counter() + seconds
        while time.perf_counter() < end:
            n += 1
        return n

    alone = count_for(duration)
    started, done = threading.Event(), threading.Event()

    def work():
        started.set()
        calls_in_a_row()
        done.set()

    counted = 0
    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    while not done.is_set():
        counted += 1
        time.perf_counter()
    worker.join()
    assert counted > alone * 0.3, (counted, alone)


def needs_converter():
    if not hasattr(vantrel._vantrel, "convert_file"):
        pytest.skip("a build without the converter (the library alone)")


def run_program(input, output):
    if not PROGRAM:
        missing("no program (VANTREL_PROGRAM) to compare with")
    return subprocess.run([PROGRAM, str(input), str(output)], capture_output=True)


BANNER = (b"\nVantrel, Version 1.00B\nConverts an uncompressed 24-bit BMP image into an 8-bit BMP image\n"
          b"of at most 236 colors chosen by octree color quantization.\n\n")


def test_convert_file_writes_the_programs_file_and_console_text(tmp_path):
    needs_converter()
    for path in photos():
        program = run_program(path, tmp_path / "program.bmp")
        assert program.returncode == 0
        pieces = []
        stats = vantrel.convert_file(path, tmp_path / "call.bmp", console=lambda s, t: pieces.append((s, t)))
        assert (tmp_path / "call.bmp").read_bytes() == (tmp_path / "program.bmp").read_bytes()
        assert BANNER + "".join(t for s, t in pieces if s == "stdout").encode() == program.stdout
        assert "".join(t for s, t in pieces if s == "stderr").encode() == program.stderr
        assert f"Number of quantized colors = {stats.colors}\n" in program.stdout.decode()
        assert f"Average quantization error = {stats.average_error:2.2f}\n" in program.stdout.decode()


def test_convert_file_fails_as_the_program_does(tmp_path):
    needs_converter()
    photo = photos()[0]
    cases = [
        ("a missing input", tmp_path / "missing.bmp", tmp_path / "out.bmp", f"could not open file {tmp_path}/missing.bmp"),
        ("identical names", photo, photo, "file names are identical"),
        ("not a BMP", Path(__file__), tmp_path / "out.bmp", f"file {__file__} invalid BMP format"),
        ("a full device", photo, Path("/dev/full"), "could not write to file /dev/full"),
    ]
    for name, input, output, message in cases:
        program = run_program(input, output)
        pieces = []
        with pytest.raises(vantrel.Error) as raised:
            vantrel.convert_file(input, output, console=lambda s, t: pieces.append((s, t)))
        assert raised.value.message == message == str(raised.value), name
        assert f"ERROR: {message}\n".encode() in program.stderr, name
        assert "".join(t for s, t in pieces if s == "stderr").encode() == program.stderr, name
        # A mapping pass that stopped printed its statistics after the error.
        assert (raised.value.stats is not None) == (b"Number of quantized colors" in program.stdout), name
        assert not (tmp_path / "out.bmp").exists(), name


def test_convert_file_without_a_console_prints_nothing(tmp_path, capfd):
    needs_converter()
    stats = vantrel.convert_file(photos()[0], tmp_path / "out.bmp")
    with pytest.raises(vantrel.Error):
        vantrel.convert_file(tmp_path / "missing.bmp", tmp_path / "other.bmp")
    assert capfd.readouterr() == ("", "")
    assert stats.colors > 0


def test_convert_file_refuses_names_that_are_none(tmp_path):
    needs_converter()
    for input, output in ((None, tmp_path / "out.bmp"), (photos()[0], 5)):
        with pytest.raises(TypeError):
            vantrel.convert_file(input, output)


def test_an_exception_of_the_console_ends_the_call_after_the_clean_up(tmp_path):
    needs_converter()

    def console(stream, text):
        if "Mapping" in text:
            raise KeyError("stop")

    with pytest.raises(KeyError):
        vantrel.convert_file(photos()[0], tmp_path / "out.bmp", console=console)
    # The conversion itself went on: its file is whole, nothing else is left.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.bmp"]
    assert (tmp_path / "out.bmp").read_bytes()[:2] == b"BM"
