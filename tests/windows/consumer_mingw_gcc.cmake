# mingw-w64's gcc and GNU ld as an agent engineer's cross toolchain uses
# them, for a module's CMake project: package searches are not confined to
# the sysroot, so the release is found on CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
