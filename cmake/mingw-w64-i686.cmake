# Cross build for 32-bit Windows (the only programs that can load an ASPI manager).
set(TRENNIC_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
