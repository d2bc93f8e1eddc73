// SPDX-License-Identifier: MIT
// Descriptors: the buffers that hold output back for them, the one loop that writes such a buffer
// out, the one list of every buffer that holds output (console output and output files alike),
// writes that wait for a slow reader only as long as an interrupt allows, and the end of the tool
// at an interrupt. The library's own layer: the tools call none of it, although binfile.h and
// textinput.h include it for the types their records hold.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/iobuffer.h"
#include "common/status.h"

// The disk files a tool holds open at once: each takes one of binfile's buffers, and an output
// one place of its own (outputplace.h). An open beyond them fails with 4 (too many open files).
inline constexpr std::size_t maxOpenFiles = 8;

// Puts the buffer on the list of buffers that the tool writes out before it waits for input and at
// every end; withdraw before the buffer goes away. The list holds the buffer of every file that can
// be open at once, the console's and that of one large write (checked where it is kept).
void enrollBuffer(IoBuffer& buffer);
void withdrawBuffer(IoBuffer& buffer);

// Writes data[begin, end) out, then empties the buffer. Returns 0, or the failure code of a failed
// write, the buffer then broken and what it held dropped. When interruptible, an interrupt ends the
// program after any write, whole, cut short or failed, with what is left written out within the
// interrupt's grace.
int drainBuffer(IoBuffer& buffer, bool interruptible);

// Writes out every listed buffer that holds output, latest listed first. Returns 0, or the code of
// the last failure. Can end the program at an interrupt.
int drainHeldOutput();

// Writes out every listed buffer that holds output, ignoring failures, with the interrupt deadline
// once the tool ends at an interrupt; for the ends of a tool. Safe in a signal handler while the
// buffers are idle.
void drainHeldOutputForExit();

// Writes as a blocking write() does, also on a descriptor made non-blocking by someone else. Once
// the tool ends at an interrupt it waits for a reader that has stopped reading only until a short
// deadline, then gives up with EAGAIN.
long writeOut(int fd, const void* src, std::size_t n);

// Buffers of size bytes each, count of them, taken at start, so that a file's open takes no memory.
template <std::size_t count, std::size_t size>
class BufferPool {
 public:
  // A free buffer, or null when all are taken.
  unsigned char* take() {
    for (std::size_t i = 0; i < count; ++i) {
      if (!taken_[i]) {
        taken_[i] = true;
        return buffers_[i];
      }
    }
    return nullptr;
  }
  void release(const unsigned char* buffer) {
    for (std::size_t i = 0; i < count; ++i) {
      if (buffers_[i] == buffer) taken_[i] = false;
    }
  }

 private:
  unsigned char buffers_[count][size];
  bool taken_[count];
};

// The longest path the system opens, with its terminating 0 byte.
inline constexpr std::size_t maxPathLength = 4096;

// A name as the system takes it, 0-terminated, in an array of its own bound.
struct PathName {
  char text[maxPathLength];
};

// Copies name into path. False, with errno ENAMETOOLONG, when no path of the system is that long.
// REQUIRES: name holds no 0 byte.
bool toPathName(std::string_view name, PathName& path);

// open() through the system call seam, with O_NOCTTY and O_CLOEXEC, retried while a signal
// interrupts a wait (a FIFO without a peer). Can end the program at an interrupt.
int openRetrying(const PathName& path, int flags, unsigned mode = 0);

// What a file of the file system is, whatever name or link reached it: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};
FileIdentity identityOf(const struct stat& st);
inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b);

// The files that the tool holds open for reading, so that no output is ever emptied over one. At
// most 16 at once.
void noteOpenInput(const FileIdentity& file);
void forgetOpenInput(const FileIdentity& file);
bool isOpenInput(const FileIdentity& file);

// True when standard output is a regular file and that file is this one: the tool's console lines
// would then be written into it.
bool isStandardOutput(const FileIdentity& file);
// The same for the file that a name gives now, before it is opened.
bool namesStandardOutput(const PathName& path);

// New files that are to reach their name only at the tool's success: at every other end, the
// interrupt included, they are removed, their held output is dropped, and their descriptor and
// that of their folder are closed. name is the new file's name in the folder, read when the file is
// removed: empty while the file has none (an anonymous file goes with its descriptor). It must stay
// in place while the file is listed. One for every file that can be open at once.
// shown is the target's name as the caller gave it, for the line an interrupt writes.
void enrollNewFile(const char* name, IoBuffer& buffer, int folder, std::string_view shown, bool targetExisted);
void withdrawNewFile(const char* name);
// Removes every listed new file. Async-signal-safe; takes no memory.
void removeNewFiles();

// The line that an interrupt writes on standard error, when enabled: the tool's name, and what
// became of each new file's target. The name must stay in place.
void setInterruptNotice(std::string_view toolName, bool enabled);

// Can end the program: once SIGINT, SIGTERM or SIGHUP has arrived, ends the tool at the interrupt.
inline void checkInterrupt();

// Ends the tool with status 255 after writing every held buffer out (at most about 1 s in all for
// readers that have stopped reading).
[[noreturn]] void endInterrupted();

// From now on the tool is ending: a further interrupt ends it at once.
void beginEnding();
bool isEnding();

// ---- Inline bodies --------------------------------------------------------------------------

inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

inline void checkInterrupt() {
  if (detail::interruptRequested != 0) endInterrupted();
}
