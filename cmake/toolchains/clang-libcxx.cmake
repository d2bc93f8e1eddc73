# SPDX-License-Identifier: MIT
# clang with LLVM's C++ library (libc++-dev, libc++abi-dev) on this machine. Libraries built with
# it, GoogleTest among them, are found below BOARDTOOLS_TARGET_PREFIX: libstdc++'s builds of them
# do not link with libc++.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -stdlib=libc++)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOARDTOOLS_TARGET_PREFIX)
if(BOARDTOOLS_TARGET_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH ${BOARDTOOLS_TARGET_PREFIX})
endif()
