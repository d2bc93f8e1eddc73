// The POSIX system calls behind the library's seam.
#include "common/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

SystemCalls posixSystemCalls() {
  SystemCalls calls{};
  calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  calls.read = [](int fd, void* dest, std::size_t n) { return ::read(fd, dest, n); };
  calls.write = [](int fd, const void* src, std::size_t n) { return ::write(fd, src, n); };
  calls.lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
  calls.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  calls.close = [](int fd) { return ::close(fd); };
  calls.copyFileRange = [](int from, int to, std::size_t n) {
    return ::copy_file_range(from, nullptr, to, nullptr, n, 0);
  };
  return calls;
}

SystemCalls systemCalls = posixSystemCalls();
