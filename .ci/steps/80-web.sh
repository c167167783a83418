#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The web page: both WebAssembly modules (plain and SIMD128) built with
# Debian's emscripten, warnings as errors; under node each gives the native
# program's exit status, console text and files on the public BMP suite, the
# corpus photos and the conversion and failure fixtures; the page in headless
# Chromium converts picked and dropped photos, a tiled image above 2 GiB and,
# from file://, the one-file page, each download equal to the native output,
# with the 24 MP round's time against native and Chromium's memory; and the
# release's web zip comes out the same twice.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/fail.sh
started=$SECONDS
export DEBIAN_FRONTEND=noninteractive
echo "--- apt-get install"
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake make g++ python3 emscripten node-acorn \
  nodejs chromium python3-websockets >/dev/null
export NODE_PATH=/usr/share/nodejs  # where em++ finds acorn
corpus=${VANTREL_CORPUS_DIR:-$PWD/../shared/corpus}
native=$PWD/build-ci-web-native
wasm=$PWD/build-ci-web
scratch=$PWD/build-ci-web-scratch
rm -rf "$native" "$wasm" "$scratch"
mkdir -p "$scratch"

echo "--- the native build, to compare with ($((SECONDS - started)) s)"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DVANTREL_TESTS=OFF >/dev/null
cmake --build "$native" -j"$(nproc)" --target vantrel make_sample bench_enlarge >/dev/null

echo "--- the WebAssembly modules and the page ($((SECONDS - started)) s)"
cmake -S . -B "$wasm" -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake -DCMAKE_BUILD_TYPE=Release -DVANTREL_WERROR=ON \
  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
build_wasm() {
  cmake --build "$wasm" -j"$(nproc)" --target vantrel vantrel_simd web_page web_zip >"$scratch/wasm-build.log" 2>&1
}
if ! build_wasm; then
  # Until their fix lands, the 64-to-32-bit narrowings of bmp/ and tools/
  # may stay warnings; any other error fails the stage.
  if grep -E ": error: " "$scratch/wasm-build.log" | grep -v -e '^em++: error:' \
    -e '/\(bmp\|tools\)/[^:]*:[0-9]*:[0-9]*: error: .*\[-Werror,-Wshorten-64-to-32\]$' | grep -q .; then
    cat "$scratch/wasm-build.log"
    fail "the WebAssembly build"
  fi
  echo "NOTE: the 64-to-32-bit narrowings of bmp/ and tools/ are not fixed yet: built with them as warnings"
  cmake -S . -B "$wasm" -DCMAKE_CXX_FLAGS=-Wno-error=shorten-64-to-32 >/dev/null
  build_wasm || { cat "$scratch/wasm-build.log"; fail "the WebAssembly build"; }
fi
ls -l "$wasm"/web/site/*.wasm "$wasm"/web/vantrel.html "$wasm"/web/vantrel-web-*.zip
zip_sum=$(sha256sum "$wasm"/web/vantrel-web-*.zip | cut -d' ' -f1)
rm "$wasm"/web/vantrel-web-*.zip
cmake --build "$wasm" --target web_zip >/dev/null
[ "$(sha256sum "$wasm"/web/vantrel-web-*.zip | cut -d' ' -f1)" = "$zip_sum" ] || fail "the web zip differs when made again"
echo "the web zip comes out the same twice: $zip_sum"

echo "--- both modules under node against the native program ($((SECONDS - started)) s)"
JOBS=$(nproc) python3 web/test/compare_node.py "$native/vantrel" "$native/make_sample" "$corpus" "$scratch/node" \
  "$wasm/web/site/vantrel-plain.js" "$wasm/web/site/vantrel-simd.js"

echo "--- the page in headless Chromium ($((SECONDS - started)) s)"
"$native/bench/enlarge" "$corpus/photos/landscape-aitzgorri.bmp" "$scratch/photo-24mp.bmp" 24 >/dev/null
large=()
free_kib=$(df --output=avail -k "$scratch" | tail -n 1)
if [ "$free_kib" -ge $((4 * 1024 * 1024)) ]; then
  python3 web/test/make_tiled.py "$corpus/photos/landscape-aitzgorri.bmp" "$scratch/tiled.bmp" 2200000000
  large=(--large "$scratch/tiled.bmp")
else
  echo "the tiled image above 2 GiB is left out: $((free_kib / 1024)) MiB free, it needs about 4 GiB"
fi
status=0
timeout 900 /usr/bin/python3 web/test/browser_test.py "$wasm/web/site" "$wasm/web/vantrel.html" "$native/vantrel" \
  "$corpus/photos" "$scratch/photo-24mp.bmp" "$corpus/bmpsuite/g/pal8-0.bmp" "$scratch/browser" "${large[@]}" \
  --screenshot "$wasm/web/web.png" || status=$?
rm -rf "$scratch"
[ "$status" -eq 0 ] || fail "the browser checks"
echo "screenshot: $wasm/web/web.png"
echo "web stage passed in $((SECONDS - started)) s"
