# Cross-build for Windows x86-64: clang and lld 16 in mingw mode, against
# Debian's mingw-w64 headers, C runtime and GNU C++ runtime (packages
# clang-16, lld-16, llvm, g++-mingw-w64-x86-64-posix). lld writes the PDB that Windows'
# debuggers read, matched to the DLL by the GUID and age of its CodeView
# record, and makes the PE header's time stamp a hash of the content.
# The posix thread model is the one whose C++ runtime has std::thread and
# std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TB_MINGW_TRIPLE x86_64-w64-mingw32)
set(TB_MINGW_GCC_DIR /usr/lib/gcc/${TB_MINGW_TRIPLE}/12-posix CACHE PATH
  "The GNU C++ runtime of the posix thread model: its headers and static libraries")
set(CMAKE_SYSROOT /usr/${TB_MINGW_TRIPLE})
# 16, not Debian's default 14: 14 writes each compiler command line, with the
# build's own folders in it, into the debug information, and so into the
# PDB, whose hash is the DLL's time stamp and GUID.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${TB_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TB_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${TB_MINGW_TRIPLE}-windres)
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP llvm-strip CACHE FILEPATH "")
# The binary-contract tests read the DLL's import and export tables with it.
set(CMAKE_OBJDUMP ${TB_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# clang does not find Debian's GNU runtime folder by itself (its name
# carries the thread model), so its C++ headers are named here, ahead of the
# C headers, and its libraries are searched; lld needs no order among static
# libraries, so the thread library that libstdc++ calls can come first.
# type_info's equality is the library's own out-of-line function, as g++
# compiled it; an inline copy of clang's would clash with it at the link.
set(tb_cxx_headers
  "-D__GXX_TYPEINFO_EQUALITY_INLINE=0 -nostdinc++ -isystem ${TB_MINGW_GCC_DIR}/include/c++"
  "-isystem ${TB_MINGW_GCC_DIR}/include/c++/${TB_MINGW_TRIPLE}"
  "-isystem ${TB_MINGW_GCC_DIR}/include/c++/backward")
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${tb_cxx_headers})
# lld 16, not 14: 14 writes the export table from ordinal 0, an empty slot
# that a reader counts as a fourth, nameless export.
set(TB_LLD /usr/bin/ld.lld-16 CACHE FILEPATH "lld, 16 or later (Debian package lld-16)")
set(tb_link "-Wno-unused-command-line-argument -fuse-ld=lld --ld-path=${TB_LLD}")
string(APPEND tb_link " -L${TB_MINGW_GCC_DIR} -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tb_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tb_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tb_link}")

# Headers and libraries come from the mingw-w64 sysroot only: the build
# host's own (glibc) headers must never leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${TB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
