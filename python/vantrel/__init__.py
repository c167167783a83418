# SPDX-License-Identifier: MIT
"""vantrel's octree color quantizer for numpy arrays.

quantize(pixels) chooses a palette of at most 236 colors (or max_colors, up
to 256) for an image and gives every pixel its palette index, as the vantrel
program does for a BMP file.

The row order decides the palette: the octree is built from the rows in the
order given. For the program's result on a BMP image stored bottom-up (as
ordinary BMP files are), pass its rows in that stored order; an array read
top-down, as Pillow gives it, is reversed with a[::-1], which is a view and
is read in place.

Calls from several threads run in parallel: each works with the GIL released
and on a palette of its own, and gives exactly the result it gives alone.

convert_file(input, output) does the program's whole job on two BMP files.
"""

import os
from collections import namedtuple

import numpy  # noqa: F401  (the extension's arrays are numpy's: its absence is told here)

from . import _vantrel

__all__ = ["quantize", "convert_file", "Error", "Stats", "__version__"]
__version__ = _vantrel.version

Stats = namedtuple("Stats", ["colors", "max_error", "average_error"])
Stats.__doc__ = """What quantize measured: the palette's size, and the largest and the
average distance in RGB of a pixel to the palette color that replaces it."""


def quantize(pixels, max_colors=236, *, order="rgb"):
    """Quantize an image into at most max_colors (1 to 256) colors.

    pixels: a uint8 numpy array of shape (height, width, 3) or (height,
    width, 4), red, green, blue (order="rgb") or blue, green, red
    (order="bgr"); a fourth channel (alpha or padding) is ignored. Any
    strides are taken, negative ones too: an array whose pixels are 3 or 4
    bytes apart with adjacent channels (a[::-1], a[::2], a[..., :3] of an
    RGBA array, rows with padding) is read in place, others are copied once.

    The rows are quantized in the order of the array's first axis, and that
    order decides the palette. For the vantrel program's result on a BMP
    file, give its rows in the file's stored order: for an array read
    top-down (Pillow's np.asarray(Image.open(name))) that is a[::-1] when the
    file stores its rows bottom-up, as ordinary BMP files do; the indexes then
    come in the same order.

    The work runs with the GIL released, so that calls from several threads
    run in parallel; each gives exactly its single-threaded result.

    Returns (palette, indexes, stats): palette a (colors, 3) uint8 array of
    red, green, blue; indexes a (height, width) uint8 array in the rows'
    order given; stats a Stats(colors, max_error, average_error). An image
    without pixels has an empty palette and errors of 0.

    Raises TypeError for pixels that are not a uint8 numpy array, ValueError
    for another shape, max_colors out of range or an unknown order, and
    MemoryError when memory runs out.
    """
    palette, indexes, stats = _vantrel.quantize(pixels, max_colors, order)
    return palette, indexes, Stats(*stats)


class Error(Exception):
    """A conversion that failed: message is the program's error message (what
    its "ERROR:" line says), stats the statistics of a mapping pass that ran
    before the failure (a Stats), or None."""

    def __init__(self, message, stats=None):
        super().__init__(message)
        self.message = message
        self.stats = stats


def convert_file(input, output, *, console=None):
    """Convert the 24-bit BMP file input into the 8-bit BMP file output, as
    the vantrel program does: the same output bytes, the same safe placement
    (an existing output is replaced only by a whole new file), the same
    failures.

    input, output: file names (str, bytes or os.PathLike). console, when
    given, is called as console(stream, text) with each piece of console text
    the moment the program would print it, stream "stdout" (the statistics)
    or "stderr" (progress and error lines), text a line (or a blank line and
    a line) ending in a newline; without it nothing is printed. An exception
    it raises ends the call once the conversion has cleaned up.

    The work runs with the GIL released: conversions from several threads run
    in parallel. Returns the Stats of the conversion; raises vantrel.Error
    with the program's message when it fails, TypeError for a name that is
    not one.
    """
    if not hasattr(_vantrel, "convert_file"):
        raise NotImplementedError("this build of vantrel has no converter (built without the program)")
    ok, message, stats = _vantrel.convert_file(os.fsencode(input), os.fsencode(output), console)
    stats = Stats(*stats) if stats is not None else None
    if not ok:
        raise Error(message, stats)
    return stats
