// The POSIX system calls behind the library's seam.
#include "common/syscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
    [](const char* path, struct stat* st, bool followLinks) {
      return followLinks ? ::stat(path, st) : ::lstat(path, st);
    },
    [](const char* path, char* dest, std::size_t n) { return ::readlink(path, dest, n); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); },
};

}  // namespace

SystemCalls posixSystemCalls() { return posixCalls; }

constinit SystemCalls systemCalls = posixCalls;
