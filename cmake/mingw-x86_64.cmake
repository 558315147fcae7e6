# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model); the same
# Win32 services as the 32-bit build, for machines that cannot run 32-bit code.
set(AMBREL_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
