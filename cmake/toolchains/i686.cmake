# SPDX-License-Identifier: MIT
# i686, 32-bit little-endian: g++-i686-linux-gnu; a 64-bit x86 kernel runs its programs natively.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(boardtoolsTriplet i686-linux-gnu)
set(boardtoolsLoader ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
