// SPDX-License-Identifier: MIT
// The system calls through which the common library reaches files and the console: one seam,
// POSIX by default. A test may replace an entry, for instance to make a chosen call fail.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// Files of 2 GiB and more are opened, sized and copied on 32-bit machines too.
static_assert(sizeof(off_t) == 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* dest, std::size_t n);
  ssize_t (*write)(int fd, const void* src, std::size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*close)(int fd);
  ssize_t (*copyFileRange)(int from, int to, std::size_t n);
  int (*datasync)(int fd);
  // stat() of a name; a symbolic link itself rather than the file it names when not following.
  int (*stat)(const char* path, struct stat* st, bool followLinks);
  ssize_t (*readLink)(const char* path, char* dest, std::size_t n);
  int (*truncate)(int fd, off_t length);
  int (*changeMode)(int fd, mode_t mode);
  int (*changeOwner)(int fd, uid_t owner, gid_t group);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fcntl)(int fd, int command, int argument);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
};

// The calls in use. Must stay async-signal-safe: the interrupt handler writes through it.
extern SystemCalls systemCalls;

// The POSIX calls.
SystemCalls posixSystemCalls();
