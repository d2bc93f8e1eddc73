// SPDX-License-Identifier: MIT
// Linked into the fault-injection builds of the tools: makes one chosen call through the
// library's system-call seam fail, once or from then on, as the environment says:
//   BOARDTOOLS_FAULT_AT=N       the Nth call (counted from 1) of the kinds below fails
//   BOARDTOOLS_FAULT_ERRNO=E    with this errno (default EIO)
//   BOARDTOOLS_FAULT_ALWAYS=1   and every later call of those kinds fails too
//   BOARDTOOLS_FAULT_KINDS=...  the kinds counted (default all): open, read, write, lseek, fstat,
//                               close, copy, sync, stat (stat and readlink of a name), truncate,
//                               attr (mode and owner), rename, unlink, fcntl, poll
//   BOARDTOOLS_FAULT_HIT=PATH   created when the chosen call is reached, so a test knows the run met it
//   BOARDTOOLS_FAULT_FDS=PATH   at the tool's end, the names of the descriptors that the library opened
//                               and has not closed are written there, one a line (the build links
//                               with -Wl,--wrap=_exit so that every end of a tool passes through here)
//   BOARDTOOLS_FAULT_TRACE=PATH every call through the seam is written there as it is made, one a
//                               line: its kind, a tab and the file it is made on (an absolute name,
//                               or "standard input", "standard output", "standard error")
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/syscalls.h"

namespace {

enum Kind : unsigned {
  kOpen = 1,
  kRead = 2,
  kWrite = 4,
  kLseek = 8,
  kFstat = 16,
  kClose = 32,
  kCopy = 64,
  kSync = 128,
  kStat = 256,
  kTruncate = 512,
  kAttr = 1024,
  kRename = 2048,
  kUnlink = 4096,
  kFcntl = 8192,
  kPoll = 16384
};

SystemCalls real;
int traceFd = -1;
unsigned long long target = 0;
unsigned long long counted = 0;
unsigned kinds = ~0u;
int injected = EIO;
bool always = false;
const char* hitPath = nullptr;
const char* fdsPath = nullptr;

// Descriptors opened through the seam and not yet closed.
constexpr int trackedLimit = 4096;
bool opened[trackedLimit];

void track(int fd, bool isOpen) {
  if (fd >= 0 && fd < trackedLimit) opened[fd] = isOpen;
}

// Writes the names of the descriptors still open; async-signal-safe, as an interrupt ends the tool
// from its signal handler.
void reportOpenDescriptors() {
  if (fdsPath == nullptr) return;
  int out = real.open(fdsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  for (int fd = 0; fd < trackedLimit; ++fd) {
    if (!opened[fd]) continue;
    char link[32] = "/proc/self/fd/";
    std::size_t used = std::strlen(link);
    char digits[12];
    std::size_t count = 0;
    for (int v = fd; count == 0 || v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    while (count > 0) link[used++] = digits[--count];
    link[used] = 0;
    char name[4096];
    ssize_t length = readlink(link, name, sizeof name - 1);
    if (length < 0) length = 0;
    name[length++] = '\n';
    real.write(out, name, static_cast<std::size_t>(length));
  }
  real.close(out);
}

const char* kindName(Kind kind) {
  switch (kind) {
    case kOpen:
      return "open";
    case kRead:
      return "read";
    case kWrite:
      return "write";
    case kLseek:
      return "lseek";
    case kFstat:
      return "fstat";
    case kClose:
      return "close";
    case kCopy:
      return "copy";
    case kSync:
      return "sync";
    case kStat:
      return "stat";
    case kTruncate:
      return "truncate";
    case kAttr:
      return "attr";
    case kRename:
      return "rename";
    case kUnlink:
      return "unlink";
    case kFcntl:
      return "fcntl";
    case kPoll:
      return "poll";
  }
  return "?";
}

// The names of the descriptors opened through the seam, for the trace.
constexpr int namedLimit = 64;
constexpr std::size_t nameRoom = 1024;
char names[namedLimit][nameRoom];

void append(char* line, std::size_t& used, const char* text) {
  while (*text != 0 && used + 2 < nameRoom * 2) line[used++] = *text++;
}

// Writes one line of the trace: the kind and the file. An open names its path (made absolute),
// any other call its descriptor.
void trace(Kind kind, int fd, const char* path = nullptr) {
  if (traceFd < 0) return;
  char line[nameRoom * 2];
  std::size_t used = 0;
  append(line, used, kindName(kind));
  line[used++] = '\t';
  char found[nameRoom];
  if (path != nullptr) {
    if (path[0] != '/' && getcwd(found, sizeof found) != nullptr) {
      append(line, used, found);
      append(line, used, "/");
    }
    append(line, used, path);
  } else if (fd >= 0 && fd < namedLimit && names[fd][0] != 0) {
    append(line, used, names[fd]);
  } else if (fd >= 0 && fd <= 2) {
    append(line, used, fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error");
  } else {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, found, sizeof found - 1);
    found[length < 0 ? 0 : length] = 0;
    append(line, used, found);
  }
  line[used++] = '\n';
  real.write(traceFd, line, used);
}

// Keeps the name of a descriptor the seam opened, for the trace.
void name(int fd, const char* path) {
  if (traceFd < 0 || fd < 0 || fd >= namedLimit) return;
  std::size_t used = 0;
  if (path[0] != '/' && getcwd(names[fd], nameRoom / 2) != nullptr) {
    used = std::strlen(names[fd]);
    names[fd][used++] = '/';
  }
  std::size_t length = std::min(std::strlen(path), nameRoom - 1 - used);
  std::memcpy(names[fd] + used, path, length);
  names[fd][used + length] = 0;
}

// True when this call is to fail; errno is set then.
bool fails(Kind kind) {
  if ((kinds & kind) == 0 || target == 0) return false;
  ++counted;
  if (counted < target || (counted > target && !always)) return false;
  if (counted == target && hitPath != nullptr) {
    int fd = real.open(hitPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) real.close(fd);
  }
  errno = injected;
  return true;
}

unsigned parseKinds(std::string_view list) {
  unsigned result = 0;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view word = list.substr(0, comma);
    if (word == "open") result |= kOpen;
    if (word == "read") result |= kRead;
    if (word == "write") result |= kWrite;
    if (word == "lseek") result |= kLseek;
    if (word == "fstat") result |= kFstat;
    if (word == "close") result |= kClose;
    if (word == "copy") result |= kCopy;
    if (word == "sync") result |= kSync;
    if (word == "stat") result |= kStat;
    if (word == "truncate") result |= kTruncate;
    if (word == "attr") result |= kAttr;
    if (word == "rename") result |= kRename;
    if (word == "unlink") result |= kUnlink;
    if (word == "fcntl") result |= kFcntl;
    if (word == "poll") result |= kPoll;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return result;
}

__attribute__((constructor)) void installFaults() {
  const char* at = std::getenv("BOARDTOOLS_FAULT_AT");
  fdsPath = std::getenv("BOARDTOOLS_FAULT_FDS");
  const char* tracePath = std::getenv("BOARDTOOLS_FAULT_TRACE");
  if (at == nullptr && fdsPath == nullptr && tracePath == nullptr) return;
  if (at != nullptr) target = std::strtoull(at, nullptr, 10);
  if (const char* e = std::getenv("BOARDTOOLS_FAULT_ERRNO")) injected = std::atoi(e);
  if (const char* a = std::getenv("BOARDTOOLS_FAULT_ALWAYS")) always = std::strcmp(a, "1") == 0;
  if (const char* k = std::getenv("BOARDTOOLS_FAULT_KINDS")) kinds = parseKinds(k);
  hitPath = std::getenv("BOARDTOOLS_FAULT_HIT");
  real = posixSystemCalls();
  if (tracePath != nullptr) {
    // Far above the tool's own descriptors, so that their numbers stay as in any other run.
    int fd = real.open(tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    traceFd = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 900);
    if (fd >= 0) real.close(fd);
  }
  systemCalls.open = [](const char* path, int flags, mode_t mode) {
    trace(kOpen, -1, path);
    if (fails(kOpen)) return -1;
    int fd = real.open(path, flags, mode);
    track(fd, true);
    name(fd, path);
    return fd;
  };
  systemCalls.read = [](int fd, void* dest, std::size_t n) -> ssize_t {
    trace(kRead, fd);
    return fails(kRead) ? -1 : real.read(fd, dest, n);
  };
  systemCalls.write = [](int fd, const void* src, std::size_t n) -> ssize_t {
    trace(kWrite, fd);
    return fails(kWrite) ? -1 : real.write(fd, src, n);
  };
  systemCalls.lseek = [](int fd, off_t offset, int whence) -> off_t {
    trace(kLseek, fd);
    return fails(kLseek) ? -1 : real.lseek(fd, offset, whence);
  };
  systemCalls.fstat = [](int fd, struct stat* st) {
    trace(kFstat, fd);
    return fails(kFstat) ? -1 : real.fstat(fd, st);
  };
  systemCalls.close = [](int fd) {
    trace(kClose, fd);
    track(fd, false);
    if (fd >= 0 && fd < namedLimit) names[fd][0] = 0;
    if (!fails(kClose)) return real.close(fd);
    real.close(fd);  // a failed close still releases the descriptor, as on Linux
    errno = injected;
    return -1;
  };
  systemCalls.copyFileRange = [](int from, int to, std::size_t n) -> ssize_t {
    trace(kCopy, to);
    return fails(kCopy) ? -1 : real.copyFileRange(from, to, n);
  };
  systemCalls.datasync = [](int fd) {
    trace(kSync, fd);
    return fails(kSync) ? -1 : real.datasync(fd);
  };
  systemCalls.stat = [](const char* path, struct stat* st, bool followLinks) {
    trace(kStat, -1, path);
    return fails(kStat) ? -1 : real.stat(path, st, followLinks);
  };
  systemCalls.readLink = [](const char* path, char* dest, std::size_t n) -> ssize_t {
    trace(kStat, -1, path);
    return fails(kStat) ? -1 : real.readLink(path, dest, n);
  };
  systemCalls.truncate = [](int fd, off_t length) {
    trace(kTruncate, fd);
    return fails(kTruncate) ? -1 : real.truncate(fd, length);
  };
  systemCalls.changeMode = [](int fd, mode_t mode) {
    trace(kAttr, fd);
    return fails(kAttr) ? -1 : real.changeMode(fd, mode);
  };
  systemCalls.changeOwner = [](int fd, uid_t owner, gid_t group) {
    trace(kAttr, fd);
    return fails(kAttr) ? -1 : real.changeOwner(fd, owner, group);
  };
  systemCalls.rename = [](const char* from, const char* to) {
    trace(kRename, -1, to);
    return fails(kRename) ? -1 : real.rename(from, to);
  };
  systemCalls.unlink = [](const char* path) {
    trace(kUnlink, -1, path);
    return fails(kUnlink) ? -1 : real.unlink(path);
  };
  systemCalls.fcntl = [](int fd, int command, int argument) {
    trace(kFcntl, fd);
    return fails(kFcntl) ? -1 : real.fcntl(fd, command, argument);
  };
  systemCalls.poll = [](pollfd* fds, nfds_t count, int timeoutMs) {
    trace(kPoll, count > 0 ? fds[0].fd : -1);
    return fails(kPoll) ? -1 : real.poll(fds, count, timeoutMs);
  };
}

}  // namespace

// The linker's names for the real _exit and its wrapper (-Wl,--wrap=_exit).
extern "C" [[noreturn]] void __real__exit(int status);  // NOLINT(bugprone-reserved-identifier)

// Every end of a tool.
extern "C" [[noreturn]] void __wrap__exit(int status) {  // NOLINT(bugprone-reserved-identifier)
  reportOpenDescriptors();
  __real__exit(status);
}
