# SPDX-License-Identifier: MIT
# s390x, 64-bit big-endian: g++-s390x-linux-gnu, run under qemu-s390x (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(boardtoolsTriplet s390x-linux-gnu)
set(boardtoolsLoader ld64.so.1)
set(boardtoolsQemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
