// The POSIX system calls behind the library's seam.
#include "common/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Constant-initialized, so the seam is in place before any other start-up code runs.
constexpr SystemCalls posixCalls{
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* dest, std::size_t n) { return ::read(fd, dest, n); },
    [](int fd, const void* src, std::size_t n) { return ::write(fd, src, n); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd) { return ::close(fd); },
    [](int from, int to, std::size_t n) { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); },
    [](int fd) { return ::fdatasync(fd); },
};

}  // namespace

SystemCalls posixSystemCalls() { return posixCalls; }

constinit SystemCalls systemCalls = posixCalls;
