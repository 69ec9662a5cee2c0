# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model):
#   cmake -S . -B build-win64 -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
# The 32-bit build takes TRENNIC_MINGW_ARCH=i686 from cmake/mingw-w64-i686.cmake.
if(NOT DEFINED TRENNIC_MINGW_ARCH)
  set(TRENNIC_MINGW_ARCH x86_64)
endif()
set(_triple ${TRENNIC_MINGW_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TRENNIC_MINGW_ARCH})
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs run under wine when CMake or the tests need to run them.
find_program(TRENNIC_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TRENNIC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRENNIC_WINE})
endif()
