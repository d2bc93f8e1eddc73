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
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
  if (at == nullptr && fdsPath == nullptr) return;
  if (at != nullptr) target = std::strtoull(at, nullptr, 10);
  if (const char* e = std::getenv("BOARDTOOLS_FAULT_ERRNO")) injected = std::atoi(e);
  if (const char* a = std::getenv("BOARDTOOLS_FAULT_ALWAYS")) always = std::strcmp(a, "1") == 0;
  if (const char* k = std::getenv("BOARDTOOLS_FAULT_KINDS")) kinds = parseKinds(k);
  hitPath = std::getenv("BOARDTOOLS_FAULT_HIT");
  real = posixSystemCalls();
  systemCalls.open = [](const char* path, int flags, mode_t mode) {
    if (fails(kOpen)) return -1;
    int fd = real.open(path, flags, mode);
    track(fd, true);
    return fd;
  };
  systemCalls.read = [](int fd, void* dest, std::size_t n) -> ssize_t {
    return fails(kRead) ? -1 : real.read(fd, dest, n);
  };
  systemCalls.write = [](int fd, const void* src, std::size_t n) -> ssize_t {
    return fails(kWrite) ? -1 : real.write(fd, src, n);
  };
  systemCalls.lseek = [](int fd, off_t offset, int whence) -> off_t {
    return fails(kLseek) ? -1 : real.lseek(fd, offset, whence);
  };
  systemCalls.fstat = [](int fd, struct stat* st) { return fails(kFstat) ? -1 : real.fstat(fd, st); };
  systemCalls.close = [](int fd) {
    track(fd, false);
    if (!fails(kClose)) return real.close(fd);
    real.close(fd);  // a failed close still releases the descriptor, as on Linux
    errno = injected;
    return -1;
  };
  systemCalls.copyFileRange = [](int from, int to, std::size_t n) -> ssize_t {
    return fails(kCopy) ? -1 : real.copyFileRange(from, to, n);
  };
  systemCalls.datasync = [](int fd) { return fails(kSync) ? -1 : real.datasync(fd); };
  systemCalls.stat = [](const char* path, struct stat* st, bool followLinks) {
    return fails(kStat) ? -1 : real.stat(path, st, followLinks);
  };
  systemCalls.readLink = [](const char* path, char* dest, std::size_t n) -> ssize_t {
    return fails(kStat) ? -1 : real.readLink(path, dest, n);
  };
  systemCalls.truncate = [](int fd, off_t length) { return fails(kTruncate) ? -1 : real.truncate(fd, length); };
  systemCalls.changeMode = [](int fd, mode_t mode) { return fails(kAttr) ? -1 : real.changeMode(fd, mode); };
  systemCalls.changeOwner = [](int fd, uid_t owner, gid_t group) {
    return fails(kAttr) ? -1 : real.changeOwner(fd, owner, group);
  };
  systemCalls.rename = [](const char* from, const char* to) { return fails(kRename) ? -1 : real.rename(from, to); };
  systemCalls.unlink = [](const char* path) { return fails(kUnlink) ? -1 : real.unlink(path); };
  systemCalls.fcntl = [](int fd, int command, int argument) {
    return fails(kFcntl) ? -1 : real.fcntl(fd, command, argument);
  };
  systemCalls.poll = [](pollfd* fds, nfds_t count, int timeoutMs) {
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
