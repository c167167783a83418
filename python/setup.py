# SPDX-License-Identifier: MIT
"""The wheel of the vantrel module, built offline:

    cd python && pip wheel --no-build-isolation --no-index .

setuptools only drives CMake: the extension comes from python/CMakeLists.txt
in a build of the whole project, so that its sources, the processor's row
loops and their flags are those of every other build. The version is the
project() line's."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
VERSION = re.search(r"project\(vantrel VERSION ([0-9.]+)", (PROJECT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # Beside the project's other build folders (build-*), which the tree's
        # checks leave alone, not among the sources.
        build = PROJECT / "build-wheel"
        subprocess.run(
            ["cmake", "-S", str(PROJECT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DVANTREL_TESTS=OFF",
             "-DVANTREL_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 2)))
        subprocess.run(["cmake", "--build", str(build), "--target", "vantrel_python", "-j", jobs], check=True)
        built = sorted((build / "python" / "vantrel").glob("_vantrel*"))
        if not built:
            sys.exit("the CMake build made no vantrel._vantrel: are pybind11-dev and python3-dev installed?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="vantrel",
    version=VERSION,
    description="Octree color quantization of numpy arrays, as the vantrel program does it",
    license="MIT",
    packages=["vantrel"],
    ext_modules=[Extension("vantrel._vantrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    # numpy is not declared: `pip wheel --no-index .` would then need a wheel
    # of it too. The package imports it first thing, so that its absence is
    # told at once; Debian's python3-numpy serves (the python3-vantrel
    # package depends on it).
    zip_safe=False,
)
