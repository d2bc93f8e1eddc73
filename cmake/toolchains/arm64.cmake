# SPDX-License-Identifier: MIT
# arm64 (aarch64), 64-bit little-endian: g++-aarch64-linux-gnu, run under qemu-aarch64 (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(boardtoolsTriplet aarch64-linux-gnu)
set(boardtoolsLoader ld-linux-aarch64.so.1)
set(boardtoolsQemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
