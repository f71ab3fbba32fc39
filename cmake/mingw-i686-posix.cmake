# Cross toolchain for the Win32 unit tests: as mingw-i686.cmake, but with
# the posix thread model (winpthreads), which GoogleTest needs. The loader
# is never built with it: its output is larger.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
