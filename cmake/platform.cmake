# SPDX-License-Identifier: MIT
# What the C library of the target offers, set once for every target of the project: 64-bit file
# offsets (and a 64-bit time_t where the C library can give one) on 32-bit machines too, and the
# Linux-only calls, which the system-call seam replaces with plain POSIX ones where they are missing.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)

# Without it a 32-bit off_t makes open and fstat fail with EOVERFLOW on every file of 2 GiB or more.
# common/syscalls.h asserts that off_t has 64 bits.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# Defined where it gives an 8-byte time_t: with GNU libc 2.34 or later on a 32-bit machine, and on
# every 64-bit one, where it changes nothing. An older C library would ignore it.
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_cxx_source_compiles("#include <ctime>
static_assert(sizeof(std::time_t) == 8);
int main() {}" BOARDTOOLS_HAVE_TIME_BITS_64)
if(BOARDTOOLS_HAVE_TIME_BITS_64)
  add_compile_definitions(_TIME_BITS=64)
endif()

# Each found call is used by the seam; a cache entry set to OFF beforehand (-D...=OFF) builds the
# POSIX replacement instead, as on a system without the call.
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
check_cxx_symbol_exists(copy_file_range "unistd.h" BOARDTOOLS_HAVE_COPY_FILE_RANGE)
check_cxx_symbol_exists(fdatasync "unistd.h" BOARDTOOLS_HAVE_FDATASYNC)
unset(CMAKE_REQUIRED_DEFINITIONS)
foreach(call IN ITEMS COPY_FILE_RANGE FDATASYNC)
  if(BOARDTOOLS_HAVE_${call})
    add_compile_definitions(BOARDTOOLS_HAVE_${call}=1)
  endif()
endforeach()
