# Cross-building the Windows executables from Debian with mingw-w64. The
# "-posix" compilers carry the threads std::mutex and std::thread need; the
# executables are linked static, so they need nothing but system DLLs, and
# run under wine when built (songc at build time, the tests under ctest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The Windows ABI keeps the stack aligned to 16 bytes only, yet GCC spills
# 32- and 64-byte vectors there with aligned moves; the assembler turns
# those into unaligned ones, which cost nothing on aligned data.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

find_program(LUMBRISK_WINE wine)
if(LUMBRISK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMBRISK_WINE})
endif()
