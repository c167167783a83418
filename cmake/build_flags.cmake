# SPDX-License-Identifier: MIT
# Compiler and linker options for every target of the project, beside the
# warnings: hardening that Debian's dpkg-buildflags does not give, and
# nothing of the build machine's folders or clock in what is built, so that
# two builds of one commit in different folders give the same bytes.
include(CheckCXXCompilerFlag)

# Stack clash protection probes every page of a large stack frame, so that
# no frame can jump over the guard page; control-flow protection marks the
# targets of indirect branches for the processor's checks (x86 only: the
# check fails elsewhere). Windows probes large frames by itself (__chkstk),
# and MinGW-w64's gcc 12 stops with an internal error on such a frame when
# given -fstack-clash-protection, so a Windows build gets neither.
# Each is probed with warnings as errors: clang for WebAssembly takes
# -fstack-clash-protection with only a warning that it is unused, which a
# build with VANTREL_WERROR then refuses.
if(NOT WIN32)
  set(CMAKE_REQUIRED_FLAGS -Werror)
  foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "VANTREL_HAVE${flag}" have_flag)
    check_cxx_compiler_flag(${flag} ${have_flag})
    if(${have_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_FLAGS)
endif()

# The source folder becomes "." and the build folder "build" in the debug
# information and in __FILE__. The build folder comes second: it may lie
# inside the source folder, and the last map that matches wins.
check_cxx_compiler_flag(-ffile-prefix-map=/a=b VANTREL_HAVE_FILE_PREFIX_MAP)
if(VANTREL_HAVE_FILE_PREFIX_MAP)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

# A Windows executable carries its link time in its header unless told not
# to. (The ZIP's copy gets SOURCE_DATE_EPOCH's time there from strip, which
# cpack runs with it set.)
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# The program carries the C++ runtime (libstdc++ and libgcc) itself: a run
# then neither maps nor relocates those libraries, about a millisecond of the
# few that converting a small image takes. Not in a shared build, whose
# quantizer library needs the shared runtime (a process must not hold two),
# nor under the sanitizers, whose own runtimes expect the shared one; Windows
# builds link everything statically anyway. VANTREL_PROGRAM_LINK_OPTIONS
# goes to the program and to the benchmark's floors, so that they all start
# alike. Valgrind frees the runtime's emergency exception pool at exit
# through __gnu_cxx::__freeres, which it finds among the dynamic symbols only:
# exported, the pool is not reported as still reachable.
option(VANTREL_STATIC_CXX_RUNTIME "Link the C++ runtime into the program statically (not in a shared build)" ON)
set(VANTREL_PROGRAM_LINK_OPTIONS)
if(VANTREL_STATIC_CXX_RUNTIME AND NOT BUILD_SHARED_LIBS AND NOT VANTREL_SANITIZE AND NOT WIN32)
  set(vantrel_static_runtime -static-libstdc++ -static-libgcc -Wl,--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${vantrel_static_runtime})
  check_cxx_source_compiles("#include <string>
int main(int argc, char**) { return static_cast<int>(std::string(static_cast<std::size_t>(argc), 'x').size()); }"
    VANTREL_HAVE_STATIC_CXX_RUNTIME)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VANTREL_HAVE_STATIC_CXX_RUNTIME)
    set(VANTREL_PROGRAM_LINK_OPTIONS ${vantrel_static_runtime})
  endif()
endif()
