# Cross-build for Windows x86-64 with Debian's mingw-w64 compilers
# (package g++-mingw-w64-x86-64-posix). The posix thread model is the one
# whose C++ runtime has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TB_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TB_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TB_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${TB_MINGW_TRIPLE}-strip CACHE FILEPATH "")
# The binary-contract tests read the DLL's import and export tables with it.
set(CMAKE_OBJDUMP ${TB_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Headers and libraries come from the mingw-w64 sysroot only: the build
# host's own (glibc) headers must never leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${TB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
