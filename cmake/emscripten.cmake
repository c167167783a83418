# SPDX-License-Identifier: MIT
# WebAssembly build with Debian's emscripten (packages emscripten, node-acorn
# and nodejs; em++ needs NODE_PATH=/usr/share/nodejs to find acorn):
#   NODE_PATH=/usr/share/nodejs cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
# web/CMakeLists.txt makes the program two modules, with plain and with
# SIMD128 row loops, for the page and for node, and the page itself.
# Debian's emscripten comes with its system libraries built and its cache
# read-only: no flag may ask for a variant of them it does not ship.
set(VANTREL_EMSCRIPTEN_ROOT /usr/share/emscripten CACHE PATH "Emscripten's folder (Debian's by default)")
if(EXISTS ${VANTREL_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
  set(EMSCRIPTEN_ROOT_PATH ${VANTREL_EMSCRIPTEN_ROOT})
  include(${VANTREL_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
else()
  message(FATAL_ERROR "no Emscripten.cmake under ${VANTREL_EMSCRIPTEN_ROOT} (Debian: apt-get install emscripten)")
endif()
