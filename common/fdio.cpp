// SPDX-License-Identifier: MIT
// Descriptors, held output and the end at an interrupt.
#include "common/fdio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "common/errorline.h"
#include "common/messages.h"
#include "common/status.h"
#include "common/syscalls.h"

namespace {

constexpr std::size_t maxBuffers = 32;
// Every buffer that can hold output at once: one per open file, one large write's, the console's.
static_assert(maxBuffers >= maxOpenFiles + 2, "the list of buffers holds every buffer that can hold output");
std::array<IoBuffer*, maxBuffers> buffers{};

volatile std::sig_atomic_t ending = 0;
volatile std::sig_atomic_t interruptEnding = 0;
timespec interruptDeadline{};

// How long an interrupted tool waits, in all, for readers that have stopped reading.
constexpr long interruptGraceMs = 1000;

long msUntil(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
}

bool holdsOutput(const IoBuffer* buffer) { return buffer != nullptr && buffer->holding && buffer->begin < buffer->end; }

std::array<FileIdentity, 16> openInputs{};

struct NewFile {
  const char* name = nullptr;
  IoBuffer* buffer = nullptr;
  int folder = -1;
  std::string_view shown;
  bool targetExisted = false;
};

std::array<NewFile, maxOpenFiles> newFiles{};

std::string_view noticeName;
bool noticeEnabled = false;

// The interrupt's line on standard error, in one write; async-signal-safe.
void tellInterrupt() {
  if (!noticeEnabled) return;
  namespace words = standardErrorWords;
  ErrorLine line;
  line.add(noticeName);
  line.add(words::separator);
  line.add(words::interrupted);
  for (const auto& slot : newFiles) {
    if (slot.name == nullptr) continue;
    line.add(words::nextFile);
    line.addName(slot.shown);
    line.add(slot.targetExisted ? words::keepsEarlierContents : words::isNotCreated);
  }
  line.addStatus(exitInterrupted);
  std::array<char, ErrorLine::bound> text{};
  const std::size_t n = line.render(text.data());
  (void)!systemCalls.write(STDERR_FILENO, text.data(), n);
}

}  // namespace

void enrollBuffer(IoBuffer& buffer) {
  for (auto& slot : buffers) {
    if (slot == nullptr) {
      slot = &buffer;
      return;
    }
  }
}

void withdrawBuffer(IoBuffer& buffer) {
  for (auto& slot : buffers) {
    if (slot == &buffer) slot = nullptr;
  }
}

int drainBuffer(IoBuffer& buffer, bool interruptible) {
  int failure = buffer.brokenCode;
  while (failure == 0 && buffer.begin < buffer.end) {
    long n = writeOut(buffer.fd, buffer.data + buffer.begin, buffer.end - buffer.begin);
    if (n > 0) {
      buffer.begin += static_cast<std::uint32_t>(n);
      // A write to a slow reader that a signal cut short returns the bytes it moved, not EINTR.
      if (interruptible) checkInterrupt();
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (interruptible) checkInterrupt();
      continue;
    }
    failure = n < 0 ? writeFailureCode(errno) : static_cast<int>(shortWrite);
    // A terminal that hangs up fails every write after its SIGHUP: the interrupt ends the tool.
    if (interruptible) checkInterrupt();
  }
  if (failure != 0) {
    buffer.brokenCode = failure;
    buffer.limit = 0;
    // Nothing but the console writes to standard output's descriptor. A file's buffer may be
    // written out at another step than its own (before a read waits), whose line then names it.
    if (buffer.fd == STDOUT_FILENO) {
      noteFailedFile(standardErrorWords::standardOutput);
    } else if (!buffer.shown.empty()) {
      noteFailedFile(buffer.shown);
    }
  }
  buffer.offset += buffer.begin;
  buffer.begin = buffer.end = 0;
  return failure;
}

int drainHeldOutput() {
  int failure = 0;
  for (std::size_t i = maxBuffers; i-- > 0;) {
    if (holdsOutput(buffers[i])) {
      if (int code = drainBuffer(*buffers[i], true); code != 0) failure = code;
    }
  }
  return failure;
}

void drainHeldOutputForExit() {
  for (std::size_t i = maxBuffers; i-- > 0;) {
    if (holdsOutput(buffers[i]) && buffers[i]->brokenCode == 0) drainBuffer(*buffers[i], false);
  }
}

long writeOut(int fd, const void* src, std::size_t n) {
  if (interruptEnding == 0) {
    for (;;) {
      ssize_t written = systemCalls.write(fd, src, n);
      if (written >= 0 || errno != EAGAIN) return written;
      // A descriptor that someone else made non-blocking: wait as a blocking one would, and return
      // as a blocking write does when a signal arrives.
      pollfd p{fd, POLLOUT, 0};
      if (systemCalls.poll(&p, 1, -1) < 0 && errno == EINTR) return -1;
    }
  }
  int flags = systemCalls.fcntl(fd, F_GETFL, 0);
  bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  for (;;) {
    if (blocking) systemCalls.fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t written = systemCalls.write(fd, src, n);
    int err = errno;
    if (blocking) systemCalls.fcntl(fd, F_SETFL, flags);
    errno = err;
    if (written >= 0 || errno != EAGAIN) return written;
    long left = msUntil(interruptDeadline);
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || systemCalls.poll(&p, 1, static_cast<int>(left)) <= 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

bool toPathName(std::string_view name, PathName& path) {
  if (name.size() >= maxPathLength) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path.text, name.data(), name.size());
  path.text[name.size()] = 0;
  return true;
}

int openRetrying(const PathName& path, int flags, unsigned mode) {
  for (;;) {
    int fd = systemCalls.open(path.text, flags | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
    checkInterrupt();
  }
}

FileIdentity identityOf(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino, true}; }

void noteOpenInput(const FileIdentity& file) {
  for (auto& slot : openInputs) {
    if (!slot.known) {
      slot = file;
      return;
    }
  }
}

void forgetOpenInput(const FileIdentity& file) {
  for (auto& slot : openInputs) {
    if (sameIdentity(slot, file)) {
      slot = FileIdentity{};
      return;
    }
  }
}

bool isOpenInput(const FileIdentity& file) {
  for (const auto& slot : openInputs) {
    if (sameIdentity(slot, file)) return true;
  }
  return false;
}

bool isStandardOutput(const FileIdentity& file) {
  // Taken once: what standard output is does not change while the tool runs.
  static FileIdentity output;
  static bool taken = false;
  if (!taken) {
    struct stat st {};
    if (systemCalls.fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) output = identityOf(st);
    taken = true;
  }
  return sameIdentity(output, file);
}

bool namesStandardOutput(const PathName& path) {
  struct stat st {};
  return systemCalls.stat(path.text, &st, true) == 0 && S_ISREG(st.st_mode) && isStandardOutput(identityOf(st));
}

void enrollNewFile(const char* name, IoBuffer& buffer, int folder, std::string_view shown, bool targetExisted) {
  for (auto& slot : newFiles) {
    if (slot.name == nullptr) {
      slot.buffer = &buffer;
      slot.folder = folder;
      slot.shown = shown;
      slot.targetExisted = targetExisted;
      slot.name = name;
      return;
    }
  }
}

void withdrawNewFile(const char* name) {
  for (auto& slot : newFiles) {
    if (slot.name == name) slot = NewFile{};
  }
}

void removeNewFiles() {
  for (auto& slot : newFiles) {
    if (slot.name == nullptr) continue;
    // What it holds back would only be written into a file that is gone.
    slot.buffer->holding = false;
    if (slot.name[0] != 0) systemCalls.unlinkAt(slot.folder, slot.name, 0);
    systemCalls.close(slot.buffer->fd);
    slot.buffer->fd = -1;
    systemCalls.close(slot.folder);
    slot = NewFile{};
  }
}

void setInterruptNotice(std::string_view toolName, bool enabled) {
  noticeName = toolName;
  noticeEnabled = enabled;
}

void beginEnding() { ending = 1; }

bool isEnding() { return ending != 0; }

void endInterrupted() {
  ending = 1;
  clock_gettime(CLOCK_MONOTONIC, &interruptDeadline);
  interruptDeadline.tv_sec += interruptGraceMs / 1000;
  interruptEnding = 1;
  tellInterrupt();
  removeNewFiles();
  drainHeldOutputForExit();
  _exit(exitInterrupted);
}
