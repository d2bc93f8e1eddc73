// SPDX-License-Identifier: MIT
// The system calls through which the common library reaches files and the console: one seam,
// POSIX by default. A test may replace an entry, for instance to make a chosen call fail.
//
// The seam is one list, BOARDTOOLS_SYSTEM_CALLS: each call is named there once, with its kind, its
// signature, its POSIX body and the file it is made on. The SystemCalls record, the POSIX calls,
// the fault layer's wrappers and its kinds all come from that list, so that a call added to it is
// added everywhere; the kinds a fault can be injected into are BOARDTOOLS_FAULT_KINDS.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Files of 2 GiB and more are opened, sized and copied on 32-bit machines too.
static_assert(sizeof(off_t) == 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

// The kinds of call that a fault can be injected into, each a word of BOARDTOOLS_FAULT_KINDS:
// K(word). Several calls may share a kind (the look-ups of a name, the attributes of a file).
#define BOARDTOOLS_FAULT_KINDS(K) \
  K(open)                         \
  K(read)                         \
  K(write)                        \
  K(lseek)                        \
  K(fstat)                        \
  K(close)                        \
  K(copy)                         \
  K(sync)                         \
  K(stat)                         \
  K(truncate)                     \
  K(attr)                         \
  K(link)                         \
  K(rename)                       \
  K(unlink)                       \
  K(fcntl)                        \
  K(poll)

// Every call of the seam: X(member, kind, result, (parameters), (arguments), body, (file)), where
// body is the POSIX call (over the parameters) and file names what the call is made on, for the
// fault layer's trace: (fd) a descriptor, (path) a name, (fd, path) a name in a folder's
// descriptor, (fds, count) the first of a poll's descriptors.
#define BOARDTOOLS_SYSTEM_CALLS(X)                                                                                     \
  X(open, open, int, (const char* path, int flags, mode_t mode), (path, flags, mode), ::open(path, flags, mode),       \
    (path))                                                                                                            \
  X(read, read, ssize_t, (int fd, void* dest, std::size_t n), (fd, dest, n), ::read(fd, dest, n), (fd))                \
  X(write, write, ssize_t, (int fd, const void* src, std::size_t n), (fd, src, n), ::write(fd, src, n), (fd))          \
  X(lseek, lseek, off_t, (int fd, off_t offset, int whence), (fd, offset, whence), ::lseek(fd, offset, whence), (fd))  \
  X(fstat, fstat, int, (int fd, struct stat* st), (fd, st), ::fstat(fd, st), (fd))                                     \
  X(close, close, int, (int fd), (fd), ::close(fd), (fd))                                                              \
  X(copyFileRange, copy, ssize_t, (int from, int to, std::size_t n), (from, to, n), posixcall::copyRange(from, to, n), \
    (to))                                                                                                              \
  X(datasync, sync, int, (int fd), (fd), posixcall::syncData(fd), (fd))                                                \
  /* stat() of a name; a symbolic link itself rather than the file it names when not following. */                     \
  X(stat, stat, int, (const char* path, struct stat* st, bool followLinks), (path, st, followLinks),                   \
    followLinks ? ::stat(path, st) : ::lstat(path, st), (path))                                                        \
  X(readLink, stat, ssize_t, (const char* path, char* dest, std::size_t n), (path, dest, n),                           \
    ::readlink(path, dest, n), (path))                                                                                 \
  X(truncate, truncate, int, (int fd, off_t length), (fd, length), ::ftruncate(fd, length), (fd))                      \
  X(changeMode, attr, int, (int fd, mode_t mode), (fd, mode), ::fchmod(fd, mode), (fd))                                \
  X(changeOwner, attr, int, (int fd, uid_t owner, gid_t group), (fd, owner, group), ::fchown(fd, owner, group), (fd))  \
  /* A name in a folder's descriptor (AT_FDCWD: the working folder). */                                                \
  X(openAt, open, int, (int folder, const char* path, int flags, mode_t mode), (folder, path, flags, mode),            \
    ::openat(folder, path, flags, mode), (folder, path))                                                               \
  X(statAt, stat, int, (int folder, const char* path, struct stat* st, int flags), (folder, path, st, flags),          \
    ::fstatat(folder, path, st, flags), (folder, path))                                                                \
  /* The mount that holds the file, where the system tells it; false when it does not. */                              \
  X(mountOf, stat, int, (int fd, std::uint64_t* mount, bool* known), (fd, mount, known),                               \
    posixcall::mountOf(fd, mount, known), (fd))                                                                        \
  X(listAttributes, stat, ssize_t, (int fd, char* list, std::size_t size), (fd, list, size),                           \
    ::flistxattr(fd, list, size), (fd))                                                                                \
  X(getAttribute, stat, ssize_t, (int fd, const char* attribute, void* value, std::size_t size),                       \
    (fd, attribute, value, size), ::fgetxattr(fd, attribute, value, size), (fd))                                       \
  /* The inode flags of a file (FS_IOC_GETFLAGS): append-only, immutable. */                                           \
  X(fileFlags, stat, int, (int fd, int* flags), (fd, flags), ::ioctl(fd, FS_IOC_GETFLAGS, flags), (fd))                \
  X(linkAt, link, int, (int fromFolder, const char* from, int toFolder, const char* to, int flags),                    \
    (fromFolder, from, toFolder, to, flags), ::linkat(fromFolder, from, toFolder, to, flags), (toFolder, to))          \
  X(renameAt, rename, int, (int fromFolder, const char* from, int toFolder, const char* to),                           \
    (fromFolder, from, toFolder, to), ::renameat(fromFolder, from, toFolder, to), (toFolder, to))                      \
  X(unlinkAt, unlink, int, (int folder, const char* path, int flags), (folder, path, flags),                           \
    ::unlinkat(folder, path, flags), (folder, path))                                                                   \
  X(fcntl, fcntl, int, (int fd, int command, int argument), (fd, command, argument), ::fcntl(fd, command, argument),   \
    (fd))                                                                                                              \
  X(poll, poll, int, (pollfd * fds, nfds_t count, int timeoutMs), (fds, count, timeoutMs),                             \
    ::poll(fds, count, timeoutMs), (fds, count))

// The list's parameters are pieces of declarations, which parentheses would break.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define BOARDTOOLS_SEAM_MEMBER(member, kind, result, parameters, arguments, body, file) result(*member) parameters;

struct SystemCalls {
  BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_SEAM_MEMBER)
};

#undef BOARDTOOLS_SEAM_MEMBER

// The calls in use. Must stay async-signal-safe: the interrupt handler writes through it.
extern SystemCalls systemCalls;

// The POSIX calls.
SystemCalls posixSystemCalls();

// The POSIX bodies that are more than one call.
namespace posixcall {
ssize_t copyRange(int from, int to, std::size_t n);
int syncData(int fd);
int mountOf(int fd, std::uint64_t* mount, bool* known);
}  // namespace posixcall
