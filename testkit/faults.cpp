// SPDX-License-Identifier: MIT
// Linked into the fault-injection builds of the tools: makes one chosen call through the
// library's system-call seam fail, once or from then on, as the environment says:
//   BOARDTOOLS_FAULT_AT=N       the Nth call (counted from 1) of the kinds below fails
//   BOARDTOOLS_FAULT_ERRNO=E    with this errno (default EIO)
//   BOARDTOOLS_FAULT_ALWAYS=1   and every later call of those kinds fails too
//   BOARDTOOLS_FAULT_KINDS=...  the kinds counted, comma-separated (default all): the words of
//                               BOARDTOOLS_FAULT_KINDS in common/syscalls.h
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

// Each kind of call is one bit of the set of kinds counted, in the order of the seam's list.
#define BOARDTOOLS_KIND_INDEX(word) word##Index,
enum KindIndex : unsigned { BOARDTOOLS_FAULT_KINDS(BOARDTOOLS_KIND_INDEX) kindCount };
#undef BOARDTOOLS_KIND_INDEX
static_assert(kindCount <= 32, "the set of kinds counted is one unsigned word");

using Kind = unsigned;
#define BOARDTOOLS_KIND_BIT(word) constexpr Kind k_##word = 1u << word##Index;
BOARDTOOLS_FAULT_KINDS(BOARDTOOLS_KIND_BIT)
#undef BOARDTOOLS_KIND_BIT

#define BOARDTOOLS_KIND_NAME(word) #word,
constexpr const char* kindNames[] = {BOARDTOOLS_FAULT_KINDS(BOARDTOOLS_KIND_NAME)};
#undef BOARDTOOLS_KIND_NAME

SystemCalls real;
int traceFd = -1;
unsigned long long target = 0;
unsigned long long counted = 0;
unsigned kinds = ~0u;
int injected = EIO;
bool always = false;
const char* hitPath = nullptr;
const char* fdsPath = nullptr;

// The names of the descriptors opened through the seam, for the trace: the name each was opened by,
// or the one a link or a rename gave its file since.
constexpr int namedLimit = 64;
constexpr std::size_t nameRoom = 1024;
char names[namedLimit][nameRoom];

bool keepNames() { return traceFd >= 0 || fdsPath != nullptr; }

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
    // A file that had no name when it was opened is named by the name the seam saw it get.
    constexpr std::string_view gone = " (deleted)";
    if (fd < namedLimit && names[fd][0] != 0 && static_cast<std::size_t>(length) >= gone.size() &&
        std::string_view(name, static_cast<std::size_t>(length))
                .substr(static_cast<std::size_t>(length) - gone.size()) == gone) {
      length = static_cast<ssize_t>(std::min(std::strlen(names[fd]), sizeof name - 1));
      std::memcpy(name, names[fd], static_cast<std::size_t>(length));
    }
    name[length++] = '\n';
    real.write(out, name, static_cast<std::size_t>(length));
  }
  real.close(out);
}

const char* kindName(Kind kind) {
  for (unsigned i = 0; i < kindCount; ++i) {
    if (kind == 1u << i) return kindNames[i];
  }
  return "?";
}

void append(char* line, std::size_t& used, const char* text) {
  while (*text != 0 && used + 2 < nameRoom * 2) line[used++] = *text++;
}

// The name of a descriptor: the one it was opened by, a standard stream's, or the system's.
void appendDescriptor(char* line, std::size_t& used, int fd) {
  if (fd >= 0 && fd < namedLimit && names[fd][0] != 0) {
    append(line, used, names[fd]);
  } else if (fd >= 0 && fd <= 2) {
    append(line, used, fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error");
  } else {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char found[nameRoom];
    ssize_t length = readlink(link, found, sizeof found - 1);
    found[length < 0 ? 0 : length] = 0;
    append(line, used, found);
  }
}

// Writes one line of the trace: the kind and the file. A call on a name names it, made absolute
// from the working folder or from the folder's descriptor it is relative to; any other call names
// its descriptor.
void traceLine(Kind kind, int fd, const char* path) {
  if (traceFd < 0) return;
  char line[nameRoom * 2];
  std::size_t used = 0;
  append(line, used, kindName(kind));
  line[used++] = '\t';
  if (path == nullptr) {
    appendDescriptor(line, used, fd);
  } else if (path[0] == '/') {
    append(line, used, path);
  } else {
    if (fd == AT_FDCWD) {
      char found[nameRoom];
      if (getcwd(found, sizeof found) != nullptr) append(line, used, found);
    } else {
      appendDescriptor(line, used, fd);
    }
    // The folder itself is named by its own name.
    if (std::strcmp(path, ".") != 0 && path[0] != 0) {
      append(line, used, "/");
      append(line, used, path);
    }
  }
  line[used++] = '\n';
  real.write(traceFd, line, used);
}

// The forms of the file a call is made on, as the seam's list gives them.
void trace(Kind kind, int fd) { traceLine(kind, fd, nullptr); }
void trace(Kind kind, const char* path) { traceLine(kind, AT_FDCWD, path); }
void trace(Kind kind, int folder, const char* path) { traceLine(kind, folder, path); }
void trace(Kind kind, const pollfd* fds, nfds_t count) { traceLine(kind, count > 0 ? fds[0].fd : -1, nullptr); }

// Keeps the name of a descriptor the seam opened, for the trace.
void name(int fd, const char* path) {
  if (!keepNames() || fd < 0 || fd >= namedLimit) return;
  std::size_t used = 0;
  if (path[0] != '/' && getcwd(names[fd], nameRoom / 2) != nullptr) {
    used = std::strlen(names[fd]);
    // The working folder itself is named by its own name.
    if (std::strcmp(path, ".") == 0) return;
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
    for (unsigned i = 0; i < kindCount; ++i) {
      if (word == kindNames[i]) result |= 1u << i;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return result;
}

// What an entry does beyond its trace and its failure: nothing, unless an overload for its tag
// says more. Every descriptor opened is tracked and named; a close forgets it, and a failed close
// still releases the descriptor, as on Linux.
#define BOARDTOOLS_CALL_TAG(member, kind, result, parameters, arguments, body, file) \
  struct member##Tag {};
BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_CALL_TAG)
#undef BOARDTOOLS_CALL_TAG

template <typename Tag, typename... Arguments>
void beforeCall(Tag /*unused*/, Arguments... /*unused*/) {}
template <typename Tag, typename Result, typename... Arguments>
void afterCall(Tag /*unused*/, Result /*unused*/, Arguments... /*unused*/) {}
template <typename Tag, typename Result, typename... Arguments>
Result failedCall(Tag /*unused*/, Result* /*unused*/, Arguments... /*unused*/) {
  return static_cast<Result>(-1);
}

void noteOpened(int fd, const char* path) {
  track(fd, true);
  name(fd, path);
}
void afterCall(openTag /*unused*/, int fd, const char* path, int /*unused*/, mode_t /*unused*/) {
  noteOpened(fd, path);
}

// The name of a file in a folder's descriptor, for the names of the trace: a file reached through
// /proc/self/fd is named as the descriptor it opens.
void nameIn(char (&to)[nameRoom], int folder, const char* path) {
  constexpr std::string_view descriptors = "/proc/self/fd/";
  if (std::strncmp(path, descriptors.data(), descriptors.size()) == 0) {
    int fd = std::atoi(path + descriptors.size());
    if (fd >= 0 && fd < namedLimit && names[fd][0] != 0) {
      std::memcpy(to, names[fd], nameRoom);
      return;
    }
  }
  char line[nameRoom * 2];
  std::size_t used = 0;
  if (path[0] == '/') {
    append(line, used, path);
  } else {
    if (folder == AT_FDCWD) {
      char found[nameRoom];
      if (getcwd(found, sizeof found) != nullptr) append(line, used, found);
    } else {
      appendDescriptor(line, used, folder);
    }
    append(line, used, "/");
    append(line, used, path);
  }
  std::size_t length = std::min(used, nameRoom - 1);
  std::memcpy(to, line, length);
  to[length] = 0;
}

// A file opened in a folder is named by its path there; an anonymous one (O_TMPFILE) is
// "(new file)" in its folder until a link names it.
void afterCall(openAtTag /*unused*/, int fd, int folder, const char* path, int flags, mode_t /*unused*/) {
  track(fd, true);
  if (!keepNames() || fd < 0 || fd >= namedLimit) return;
  nameIn(names[fd], folder, (flags & O_TMPFILE) == O_TMPFILE ? "(new file)" : path);
}

// A link of a descriptor's file names that descriptor; a rename renames every descriptor it names.
void afterCall(linkAtTag /*unused*/, int done, int /*unused*/, const char* from, int toFolder, const char* to,
               int /*unused*/) {
  constexpr std::string_view descriptors = "/proc/self/fd/";
  if (done != 0 || !keepNames() || std::strncmp(from, descriptors.data(), descriptors.size()) != 0) return;
  int fd = std::atoi(from + descriptors.size());
  if (fd >= 0 && fd < namedLimit) nameIn(names[fd], toFolder, to);
}
void afterCall(renameAtTag /*unused*/, int done, int fromFolder, const char* from, int toFolder, const char* to) {
  if (done != 0 || !keepNames()) return;
  char old[nameRoom];
  nameIn(old, fromFolder, from);
  for (auto& named : names) {
    if (std::strcmp(named, old) == 0) nameIn(named, toFolder, to);
  }
}

void beforeCall(closeTag /*unused*/, int fd) {
  track(fd, false);
  if (fd >= 0 && fd < namedLimit) names[fd][0] = 0;
}
int failedCall(closeTag /*unused*/, int* /*unused*/, int fd) {
  real.close(fd);
  errno = injected;
  return -1;
}

#define BOARDTOOLS_UNPACK(...) __VA_ARGS__

// One wrapper for every entry of the seam: traced, counted, failed when chosen, else the real call.
// NOLINTBEGIN(bugprone-macro-parentheses): the list's parameters are pieces of declarations.
#define BOARDTOOLS_FAULTY_CALL(member, kind, result, parameters, arguments, body, file)                                \
  result member##Faulty parameters {                                                                                   \
    trace(k_##kind, BOARDTOOLS_UNPACK file);                                                                           \
    beforeCall(member##Tag{}, BOARDTOOLS_UNPACK arguments);                                                            \
    if (fails(k_##kind)) return failedCall(member##Tag{}, static_cast<result*>(nullptr), BOARDTOOLS_UNPACK arguments); \
    result done = real.member arguments;                                                                               \
    afterCall(member##Tag{}, done, BOARDTOOLS_UNPACK arguments);                                                       \
    return done;                                                                                                       \
  }
BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_FAULTY_CALL)
#undef BOARDTOOLS_FAULTY_CALL

// The seam with every entry wrapped, built from the list. The record's entries must be the list's,
// so that no call of the seam escapes its faults.
#define BOARDTOOLS_FAULTY_ENTRY(member, kind, result, parameters, arguments, body, file) .member = member##Faulty,
constexpr SystemCalls faultyCalls{BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_FAULTY_ENTRY)};
#undef BOARDTOOLS_FAULTY_ENTRY
#define BOARDTOOLS_COUNT_ENTRY(member, kind, result, parameters, arguments, body, file) +1
static_assert(sizeof(SystemCalls) == (0 BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_COUNT_ENTRY)) * sizeof(void (*)()),
              "every entry of SystemCalls comes from the seam's list and has its fault wrapper");
#undef BOARDTOOLS_COUNT_ENTRY
// NOLINTEND(bugprone-macro-parentheses)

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
  systemCalls = faultyCalls;
}

}  // namespace

// The linker's names for the real _exit and its wrapper (-Wl,--wrap=_exit).
extern "C" [[noreturn]] void __real__exit(int status);  // NOLINT(bugprone-reserved-identifier)

// Every end of a tool.
extern "C" [[noreturn]] void __wrap__exit(int status) {  // NOLINT(bugprone-reserved-identifier)
  reportOpenDescriptors();
  __real__exit(status);
}
