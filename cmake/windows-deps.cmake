# The libraries of the 32-bit Windows build. Debian ships none of them built for mingw, so each is
# built here from the sources that scripts/windows-setup put in place: LMDB from Debian's source
# package (unpacked into the build folder), GoogleTest from the sources of Debian's googletest
# package; toml++, CLI11, fmt and nlohmann-json are used header-only. Each gets the name that
# the Linux build's find_package gives it, so the layers' CMakeLists.txt are the same on both platforms.

set(VELTRANO_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH "Sources of the Windows build's libraries")
set(VELTRANO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(VELTRANO_HEADER_ONLY_ROOT /usr/include CACHE PATH "Where the header-only libraries' headers are")

# A path of the build machine as the Windows programs spell it. Under wine, drive Z: is the root
# of the Unix file system, so "/srv/x" is "Z:/srv/x"; a native build spells its paths already.
if(CMAKE_CROSSCOMPILING)
  set(VELTRANO_BUILD_PATH_PREFIX "Z:")
else()
  set(VELTRANO_BUILD_PATH_PREFIX "")
endif()

# LMDB, as a static library.
file(GLOB lmdb_dirs ${VELTRANO_DEPS_DIR}/lmdb-*/libraries/liblmdb)
list(SORT lmdb_dirs)
list(POP_BACK lmdb_dirs lmdb_dir)
if(NOT lmdb_dir OR NOT EXISTS ${lmdb_dir}/mdb.c)
  message(FATAL_ERROR "LMDB's sources are not in ${VELTRANO_DEPS_DIR}: run scripts/windows-setup")
endif()
add_library(veltrano-lmdb STATIC ${lmdb_dir}/mdb.c ${lmdb_dir}/midl.c)
target_include_directories(veltrano-lmdb SYSTEM PUBLIC ${lmdb_dir})
# LMDB's own code is not ours to keep warning-free.
target_compile_options(veltrano-lmdb PRIVATE -w)
set_target_properties(veltrano-lmdb PROPERTIES POSITION_INDEPENDENT_CODE OFF)
add_library(PkgConfig::LMDB ALIAS veltrano-lmdb)

# GoogleTest and GoogleMock, built with the rest.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELTRANO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (Its CMakeLists.txt names them GTest::gtest, GTest::gtest_main, ... itself.)
foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -w)
endforeach()
# Each test program starts GoogleTest's watcher of its main thread before main(), so that no thread
# is still starting when it ends (tests/support/thread_watcher_start_windows.cc says why).
foreach(lib gtest_main gmock_main)
  target_sources(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/tests/support/thread_watcher_start_windows.cc)
  target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
endforeach()

# The header-only libraries: only their own folders are put on the include path (never the host's
# whole /usr/include, whose C library headers are Linux's).
set(header_only_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only_dir})
foreach(dir fmt CLI toml++ nlohmann)
  if(NOT EXISTS ${VELTRANO_HEADER_ONLY_ROOT}/${dir})
    message(FATAL_ERROR "${VELTRANO_HEADER_ONLY_ROOT}/${dir} is missing: run scripts/windows-setup")
  endif()
  file(CREATE_LINK ${VELTRANO_HEADER_ONLY_ROOT}/${dir} ${header_only_dir}/${dir} SYMBOLIC)
endforeach()
add_library(veltrano-header-only INTERFACE)
target_include_directories(veltrano-header-only SYSTEM INTERFACE ${header_only_dir})
add_library(fmt::fmt ALIAS veltrano-header-only)
add_library(CLI11::CLI11 ALIAS veltrano-header-only)
add_library(tomlplusplus::tomlplusplus ALIAS veltrano-header-only)
add_library(nlohmann_json::nlohmann_json ALIAS veltrano-header-only)
target_compile_definitions(veltrano-header-only INTERFACE FMT_HEADER_ONLY=1)

# How everything links (cmake/mingw-i686.cmake). A build folder configured when everything was
# linked statically keeps "-static" in its cache: it is dropped from there.
foreach(kind EXE SHARED MODULE)
  if(CMAKE_${kind}_LINKER_FLAGS STREQUAL "-static")
    set(CMAKE_${kind}_LINKER_FLAGS "" CACHE STRING "Flags used by the linker" FORCE)
  endif()
endforeach()
add_link_options(-static-libstdc++ -shared-libgcc)

# The compiler's DLLs that every program and library of the build needs (cmake/mingw-i686.cmake):
# beside the programs, where Windows looks first.
foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "${dll} is not where the compiler looks: run scripts/windows-setup")
  endif()
  file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
