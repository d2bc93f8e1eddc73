// SPDX-License-Identifier: MIT
// The POSIX system calls behind the library's seam.
#include "common/syscalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

#if BOARDTOOLS_HAVE_COPY_FILE_RANGE
ssize_t copyRange(int from, int to, std::size_t n) { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); }
#else
// Where the kernel cannot copy between descriptors: one block through read and write. The input is
// set back by what could not be written, so both positions move by the count returned, as with
// copy_file_range, and a failed write gives its errno when nothing was copied.
ssize_t copyRange(int from, int to, std::size_t n) {
  static unsigned char block[64 * 1024];
  ssize_t got = ::read(from, block, std::min(n, sizeof block));
  if (got <= 0) return got;
  ssize_t done = 0;
  while (done < got) {
    ssize_t put = ::write(to, block + done, static_cast<std::size_t>(got - done));
    if (put <= 0) break;
    done += put;
  }
  if (done < got) {
    int err = errno;
    ::lseek(from, done - got, SEEK_CUR);
    errno = err;
    if (done == 0) return -1;
  }
  return done;
}
#endif

#if BOARDTOOLS_HAVE_FDATASYNC
int syncData(int fd) { return ::fdatasync(fd); }
#else
// Syncs the file's metadata too, which costs more but promises as much.
int syncData(int fd) { return ::fsync(fd); }
#endif

// Constant-initialized, so the seam is in place before any other start-up code runs.
constexpr SystemCalls posixCalls{
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* dest, std::size_t n) { return ::read(fd, dest, n); },
    [](int fd, const void* src, std::size_t n) { return ::write(fd, src, n); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd) { return ::close(fd); },
    copyRange,
    syncData,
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
