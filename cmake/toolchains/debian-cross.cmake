# SPDX-License-Identifier: MIT
# What the cross toolchain files share: Debian's cross compiler for boardtoolsTriplet (the packages
# g++-TRIPLET), the target's libraries in /usr/TRIPLET, and programs that run on this machine as
# they are: their loader and libraries are those of the cross packages (libc6-ARCH-cross), so the
# 64-bit kernel runs an i686 program itself, and qemu-user (through binfmt_misc) one of another
# processor. Libraries built for the target, GoogleTest among them, are found below
# BOARDTOOLS_TARGET_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${boardtoolsTriplet}-gcc)
set(CMAKE_CXX_COMPILER ${boardtoolsTriplet}-g++)

set(boardtoolsSysroot /usr/${boardtoolsTriplet})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOARDTOOLS_TARGET_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${boardtoolsSysroot} ${BOARDTOOLS_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# DT_RPATH rather than DT_RUNPATH: it also finds what the libraries need in turn (libm for libstdc++).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${boardtoolsSysroot}/lib/${boardtoolsLoader} \
-Wl,-rpath,${boardtoolsSysroot}/lib -Wl,--disable-new-dtags")

# The emulator that runs the target's programs for CMake itself (the test discovery), where the
# machine is another.
if(boardtoolsQemu)
  find_program(boardtoolsQemuPath NAMES ${boardtoolsQemu}-static ${boardtoolsQemu})
  if(boardtoolsQemuPath)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${boardtoolsQemuPath})
  endif()
endif()
