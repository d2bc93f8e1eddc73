// The system calls through which the common library reaches files and the console: one seam,
// POSIX by default. A test may replace an entry, for instance to make a chosen call fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* dest, std::size_t n);
  ssize_t (*write)(int fd, const void* src, std::size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*close)(int fd);
  ssize_t (*copyFileRange)(int from, int to, std::size_t n);
  int (*datasync)(int fd);
};

// The calls in use. Must stay async-signal-safe: the interrupt handler writes through it.
extern SystemCalls systemCalls;

// The POSIX calls.
SystemCalls posixSystemCalls();
