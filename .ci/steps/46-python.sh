#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module: pytest on the module of a build of the tree (against
# the program on the corpus photos); then the wheel, built offline with
# Debian's pybind11 and setuptools, installed with pip --no-index into a
# venv over Debian's own packages, where it imports and passes pytest again;
# and the package python3-vantrel, which lintian accepts with no error and no
# warning, and which Debian's python3 imports once it is installed.
# pytest's exit status is the stage's: 5, no test collected, fails too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
source .ci/lib/fail.sh
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ python3-dev python3-pybind11 \
  pybind11-dev python3-numpy python3-pytest python3-pil python3-venv python3-pip python3-setuptools python3-wheel \
  dpkg-dev file lintian >/dev/null

build=$source_dir/build-ci-python
scratch=$(mktemp -d)
installed_by_us=0
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    apt-get purge -y -o DPkg::Lock::Timeout=600 python3-vantrel >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# PATTERN OUTPUT: pytest's summary must say that tests passed and none failed.
run_pytest() {
  local python=$1 log=$2
  shift 2
  local status=0
  (cd "$scratch" && "$python" -m pytest -p no:cacheprovider -q "$source_dir/python/tests" "$@") 2>&1 | tee "$log" ||
    status=${PIPESTATUS[0]}
  [ "$status" = 0 ] || fail "pytest exited with status $status (5: no test collected)"
  grep -E -q '^[0-9]+ passed' "$log" || fail "pytest ran no test"
}

echo "--- the module of a build of the tree"
rm -rf "$build"
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DVANTREL_REQUIRE_ALL_TESTS=ON -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantrel_python vantrel
PYTHONPATH=$build/python VANTREL_PROGRAM=$build/vantrel VANTREL_REQUIRE_ALL_TESTS=1 \
  run_pytest /usr/bin/python3 "$scratch/build-tree.log"

echo "--- the wheel, offline, in a venv"
rm -rf python/build python/*.egg-info
(cd python && CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) /usr/bin/python3 -m pip wheel --no-build-isolation --no-index \
  --wheel-dir "$scratch/wheels" .)
rm -rf python/build python/*.egg-info
wheel=$(ls "$scratch"/wheels/vantrel-*.whl)
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install --no-index "$wheel"
(cd "$scratch" && "$scratch/venv/bin/python" -c 'import vantrel, sys; print(vantrel.__version__, vantrel.__file__)
assert vantrel.__file__.startswith(sys.prefix), "not the installed module"')
VANTREL_PROGRAM=$build/vantrel VANTREL_REQUIRE_ALL_TESTS=1 run_pytest "$scratch/venv/bin/python" "$scratch/venv.log"
echo "--- the package python3-vantrel"
package_build=$source_dir/build-ci-python-package
rm -rf "$package_build"
(
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  eval "$(dpkg-buildflags --export=sh)"
  CXXFLAGS="$CPPFLAGS $CXXFLAGS" cmake -S . -B "$package_build" -DVANTREL_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
)
cmake --build "$package_build" -j"$(nproc)" >/dev/null
(cd "$package_build" && umask 022 && cpack -G DEB >/dev/null)
deb=$(ls "$package_build"/python3-vantrel_*.deb)
dpkg-deb -c "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *"python3-numpy"* && "$depends" == *"python3 (>= 3."* ]] || fail "python3-vantrel does not depend on python3 and python3-numpy"
lintian_status=0
lintian --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$scratch/lintian.txt" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings on python3-vantrel (status $lintian_status)"
installed_by_us=1
apt-get install -y -o DPkg::Lock::Timeout=600 "$deb" >/dev/null
(cd / && /usr/bin/python3 -c 'import vantrel; print(vantrel.__version__, vantrel.__file__)
assert vantrel.__file__.startswith("/usr/lib/python3/dist-packages/"), "not the packaged module"')
VANTREL_PROGRAM=$build/vantrel VANTREL_REQUIRE_ALL_TESTS=1 run_pytest /usr/bin/python3 "$scratch/package.log"
echo "Python module checks passed"
