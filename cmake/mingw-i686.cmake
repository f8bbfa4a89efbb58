# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (i686, posix thread model: the win32
# model lacks std::mutex and std::thread in GCC 12). Programs and libraries link the compiler's
# C++ library statically; the unwinder (libgcc) is one DLL for the whole process,
# libgcc_s_dw2-1.dll, so that an exception thrown in one of the build's libraries or programs
# can pass through the frames of another (with a copy of the unwinder in each, a DWARF-2
# unwinder cannot see the others' frames and the process ends). cmake/windows-deps.cmake puts
# it, and the thread library it needs, beside the programs and Veltrano.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELTRANO_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${VELTRANO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# (The link options themselves are set in cmake/windows-deps.cmake, where they reach a build
# folder configured before as well.)

# Tests (and GoogleTest's discovery of them) run under wine, through a wrapper that keeps the
# 32-bit wine prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
