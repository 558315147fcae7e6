# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex work). The runtime is linked statically: the programs need
# no DLL beside them. Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(AMBREL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
