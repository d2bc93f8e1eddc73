// SPDX-License-Identifier: MIT
// Binary files over descriptors, with read-ahead and write-behind. The inner steps return a failure
// code; only the public operations make it pending.
#include "common/binfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "common/console.h"
#include "common/console_internal.h"
#include "common/fdio.h"
#include "common/messages.h"
#include "common/outputplace.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "common/textinput_internal.h"

namespace {

// Makes the failure of a transfer on the file pending, and names the file for the tool's report.
void failOn(const BinaryFile& file, int code) {
  if (code == 0) return;
  noteFailedFile(file.binding == FileBinding::standardInput    ? standardErrorWords::standardInput
                 : file.binding == FileBinding::standardOutput ? standardErrorWords::standardOutput
                                                               : file.name);
  setIoFailure(code);
}

// The buffers of the files open at once.
BufferPool<maxOpenFiles, fileBufferSize> fileBuffers;

// Binds the file to the descriptor. A disk file needs a buffer of its own: false when every one is
// taken, the descriptor then closed.
bool bindFile(BinaryFile& file, FileBinding binding, int fd, std::uint64_t size) {
  file = BinaryFile{};
  if (binding == FileBinding::disk) {
    file.io.data = fileBuffers.take();
    if (file.io.data == nullptr) {
      systemCalls.close(fd);
      return false;
    }
    enrollBuffer(file.io);
  }
  file.binding = binding;
  file.io.fd = fd;
  file.knownSize = size;
  return true;
}

// The size of a regular file, 0 for any other kind; failure is set when the system cannot say.
std::uint64_t statSize(int fd, int& failure) {
  struct stat st {};
  if (systemCalls.fstat(fd, &st) != 0) {
    failure = readFailureCode(errno);
    return 0;
  }
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int flushWriting(BinaryFile& file) {
  if (file.mode != BufferMode::writing || file.io.end == 0) return 0;
  int failure = drainBuffer(file.io, true);
  file.knownSize = std::max(file.knownSize, file.io.offset);
  return failure;
}

// Puts a disk file into the given mode at its current position.
int enterMode(BinaryFile& file, BufferMode mode) {
  if (file.mode == mode) return 0;
  if (int failure = flushWriting(file); failure != 0) return failure;
  if (file.mode == BufferMode::reading) {
    std::uint64_t position = file.io.offset + file.io.begin;
    if (file.io.begin != file.io.end && systemCalls.lseek(file.io.fd, static_cast<off_t>(position), SEEK_SET) < 0) {
      return readFailureCode(errno);
    }
    file.io.offset = position;
  }
  file.io.begin = file.io.end = 0;
  file.mode = mode;
  file.io.holding = mode == BufferMode::writing;
  if (mode == BufferMode::writing) file.written = true;
  file.io.limit = mode == BufferMode::writing && file.io.brokenCode == 0 ? fileBufferSize : 0;
  return 0;
}

// One read() into dest, retrying on interrupts. A stream may keep the tool waiting for its writer,
// so everything held back goes out first.
long readOnce(BinaryFile& file, void* dest, std::size_t n, int& failure) {
  if (file.stream) {
    if (int code = drainHeldOutput(); code != 0) failure = code;
  }
  for (;;) {
    ssize_t got = systemCalls.read(file.io.fd, dest, n);
    if (got >= 0) return got;
    if (errno == EINTR) {
      checkInterrupt();
      continue;
    }
    failure = readFailureCode(errno);
    return -1;
  }
}

void slowPathChecks() {
  checkInterrupt();
  serviceConsole();
}

std::size_t readInto(BinaryFile& file, unsigned char* to, std::size_t n, int& failure) {
  switch (file.binding) {
    case FileBinding::closed:
      failure = fileNotOpen;
      return 0;
    case FileBinding::standardOutput:
      failure = shortRead;
      return 0;
    case FileBinding::standardInput: {
      int readFailure = 0;
      std::size_t got = readConsoleBytes(to, n, readFailure);
      file.io.offset += got;
      if (got < n) failure = readFailure != 0 ? readFailure : static_cast<int>(shortRead);
      return got;
    }
    case FileBinding::disk:
      break;
  }
  if ((failure = enterMode(file, BufferMode::reading)) != 0) return 0;
  std::size_t got = 0;
  while (got < n) {
    std::size_t buffered = file.io.end - file.io.begin;
    if (buffered != 0) {
      std::size_t chunk = std::min(buffered, n - got);
      std::memcpy(to + got, file.io.data + file.io.begin, chunk);
      file.io.begin += static_cast<std::uint32_t>(chunk);
      got += chunk;
      continue;
    }
    file.io.offset += file.io.end;
    file.io.begin = file.io.end = 0;
    std::size_t wanted = n - got;
    if (wanted >= fileBufferSize) {
      long direct = readOnce(file, to + got, wanted, failure);
      if (direct < 0) return got;
      if (direct == 0) break;
      file.io.offset += static_cast<std::uint64_t>(direct);
      got += static_cast<std::size_t>(direct);
      continue;
    }
    long filled = readOnce(file, file.io.data, fileBufferSize, failure);
    if (filled < 0) return got;
    if (filled == 0) break;
    file.io.end = static_cast<std::uint32_t>(filled);
  }
  if (got < n) failure = shortRead;
  return got;
}

int writeFrom(BinaryFile& file, const unsigned char* from, std::size_t n) {
  switch (file.binding) {
    case FileBinding::closed:
      return fileNotOpen;
    case FileBinding::standardInput:
      return shortWrite;
    case FileBinding::standardOutput:
      file.io.offset += n;
      return writeConsoleBytes(from, n);
    case FileBinding::disk:
      break;
  }
  if (file.io.brokenCode != 0) return file.io.brokenCode;
  if (int failure = enterMode(file, BufferMode::writing); failure != 0) return failure;
  while (n > 0) {
    if (file.io.end == 0 && n >= fileBufferSize) {
      // A large block goes straight to the file, as the buffer would only copy it.
      IoBuffer direct{};
      direct.fd = file.io.fd;
      direct.data = const_cast<unsigned char*>(from);
      direct.end = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
      direct.offset = file.io.offset;
      direct.shown = file.io.shown;
      direct.holding = true;
      // Listed while it is written, so that an interrupt writes out the rest of it too.
      enrollBuffer(direct);
      int failure = drainBuffer(direct, true);
      withdrawBuffer(direct);
      std::uint64_t written = direct.offset - file.io.offset;
      file.io.offset = direct.offset;
      file.knownSize = std::max(file.knownSize, file.io.offset);
      if (failure != 0) {
        file.io.brokenCode = failure;
        file.io.limit = 0;
        return failure;
      }
      from += written;
      n -= static_cast<std::size_t>(written);
      continue;
    }
    std::size_t chunk = std::min(fileBufferSize - file.io.end, n);
    std::memcpy(file.io.data + file.io.end, from, chunk);
    file.io.end += static_cast<std::uint32_t>(chunk);
    from += chunk;
    n -= chunk;
    if (file.io.end == fileBufferSize) {
      if (int failure = flushWriting(file); failure != 0) return failure;
    }
  }
  return 0;
}

// The name of the file that openInput opens, off the stack.
PathName scratchName;

// Standard output that is a regular file is an output file too: it is synced.
void syncStandardOutput() {
  if (consoleOutputFailure() != 0) return;
  struct stat st {};
  if (systemCalls.fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (systemCalls.datasync(STDOUT_FILENO) != 0) setIoFailure(writeFailureCode(errno));
}

// Syncs the output: held-back bytes, then the data on the disk.
int syncOutput(BinaryFile& file) {
  if (int failure = flushWriting(file); failure != 0) return failure;
  if (!file.regular || file.io.brokenCode != 0 || file.input) return 0;
  if (!file.written && !file.emptied) return 0;
  if (file.syncedAt == filePosition(file) && !file.emptied) return 0;
  if (systemCalls.datasync(file.io.fd) != 0) return writeFailureCode(errno);
  file.emptied = false;
  file.syncedAt = filePosition(file);
  return 0;
}

// Creates the output that the name gives (outputplace.h decides where it goes) and binds it.
bool createOutput(BinaryFile& file, std::string_view name, bool inPlace) {
  if (name.empty()) {
    return bindFile(file, FileBinding::standardOutput, STDOUT_FILENO, 0);
  }
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(pathNotFound);
    return false;
  }
  static PathName path;
  if (!toPathName(name, path)) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  // Its buffer first: a tool that holds every file it may is refused before anything is made.
  unsigned char* buffer = fileBuffers.take();
  if (buffer == nullptr) {
    setIoFailure(tooManyOpenFiles);
    return false;
  }
  PlacedOutput placed;
  if (int failure = placeOutput(path, name, inPlace, placed); failure != 0) {
    fileBuffers.release(buffer);
    setIoFailure(failure);
    return false;
  }
  file = BinaryFile{};
  file.binding = FileBinding::disk;
  file.io.fd = placed.fd;
  file.io.data = buffer;
  enrollBuffer(file.io);
  file.regular = S_ISREG(placed.st.st_mode);
  file.emptied = file.regular;
  file.identity = placed.identity;
  file.place = placed.place;
  if (file.place != nullptr && file.place->beside) watchNewFile(*file.place, file.io, name);
  return true;
}

// The end of an output written beside its target: the new file, synced, replaces the target, and
// the folder is synced. Returns 0 or the failure; the target then keeps every byte it had, unless
// the rename was made.
int replaceTarget(BinaryFile& file, bool keepOpen) {
  OutputPlace& place = *file.place;
  // A failure met on the way: what was written is not the whole output.
  bool failed = pendingIoFailure() != 0 || file.io.brokenCode != 0;
  int failure = failed ? 0 : syncOutput(file);
  // The console's lines up to here go out first: a console that fails leaves the target as it was.
  // Not for an output named while the run goes on, whose console reports at its own step.
  if (!failed && failure == 0 && !keepOpen) {
    int console = drainHeldOutput();
    failure = consoleOutputFailure() != 0 ? consoleOutputFailure() : console;
  }
  if (failed || failure != 0) {
    dropNewFile(place, file.io.fd);
    return failure;
  }
  return nameNewFile(place, file.io.fd, keepOpen);
}

// Before a file is opened or created, the console's lines so far are written out, so that a
// console that fails stops the tool before it touches any file; but not into the file itself, when
// standard output is the file named.
bool consoleWrittenOut(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return true;
  static PathName path;
  if (toPathName(name, path) && namesStandardOutput(path)) {
    noteFailedFile(name);
    setIoFailure(standardOutputIsOwnFile);
    return false;
  }
  int failure = writeOutConsole();
  if (failure == 0) return true;
  noteFailedFile(standardErrorWords::standardOutput);
  setIoFailure(failure);
  return false;
}

bool openInput(BinaryFile& file, std::string_view name) {
  if (name.empty()) {
    return bindFile(file, FileBinding::standardInput, STDIN_FILENO, 0);
  }
  // No file's name holds a 0 byte: the system would take the name only up to it, another file.
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(openFailureCode(ENOENT, name.substr(0, name.find('\0'))));
    return false;
  }
  PathName& path = scratchName;
  if (!toPathName(name, path)) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  // An input is only read: a file the runner may read opens, whatever its write bits, medium or
  // owner say.
  int fd = openRetrying(path, O_RDONLY);
  if (fd < 0 && errno == ENOENT) fd = openNewFileNamed(path);
  if (fd < 0) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  struct stat st {};
  int failure = 0;
  if (systemCalls.fstat(fd, &st) != 0) failure = openFailureCode(errno, name);
  // A directory never opens as a file.
  if (failure == 0 && S_ISDIR(st.st_mode)) failure = accessDenied;
  bool fifo = S_ISFIFO(st.st_mode);
  FileIdentity identity = identityOf(st);
  if (failure == 0 && S_ISREG(st.st_mode) && isStandardOutput(identity)) failure = standardOutputIsOwnFile;
  if (failure != 0) {
    systemCalls.close(fd);
    setIoFailure(failure);
    return false;
  }
  if (!bindFile(file, FileBinding::disk, fd, S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0)) {
    setIoFailure(tooManyOpenFiles);
    return false;
  }
  file.stream = fifo || S_ISSOCK(st.st_mode);
  file.regular = S_ISREG(st.st_mode);
  file.input = true;
  file.identity = identity;
  noteOpenInput(identity);
  return true;
}

// The frame of the three opens: the console written out first, the file named for the tool's report
// of a failure, and the name kept with the file.
template <typename Open>
bool openNamed(BinaryFile& file, std::string_view name, FileStep step, Open open) {
  if (!consoleWrittenOut(name)) return false;
  if (!open()) {
    noteFailedFile(name, step);
    return false;
  }
  file.name = name;
  file.io.shown = name;
  return true;
}

}  // namespace

bool openBinaryInput(BinaryFile& file, std::string_view name) {
  return openNamed(file, name, FileStep::open, [&] { return openInput(file, name); });
}

bool createBinaryOutput(BinaryFile& file, std::string_view name) {
  return openNamed(file, name, FileStep::create, [&] { return createOutput(file, name, false); });
}

bool createBinaryOutputInPlace(BinaryFile& file, std::string_view name) {
  return openNamed(file, name, FileStep::create, [&] { return createOutput(file, name, true); });
}

bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  struct stat first {
  }, second{};
  static PathName path;
  if (!toPathName(a, path) || systemCalls.stat(path.text, &first, true) != 0) return false;
  if (!toPathName(b, path) || systemCalls.stat(path.text, &second, true) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool sameOpenFile(const FileIdentity& a, const BinaryFile& b) {
  return b.binding == FileBinding::disk && sameIdentity(a, b.identity);
}

bool sameOpenFile(const BinaryFile& a, const BinaryFile& b) {
  return a.binding == FileBinding::disk && sameOpenFile(a.identity, b);
}

void closeFile(BinaryFile& file) {
  switch (file.binding) {
    case FileBinding::closed:
      failOn(file, fileNotOpen);
      return;
    case FileBinding::standardInput:
      break;
    case FileBinding::standardOutput:
      writeThrough(file);
      break;
    case FileBinding::disk: {
      int failure = 0;
      if (file.place != nullptr && file.place->beside) {
        failure = replaceTarget(file, false);
      } else {
        bool output = !file.input || file.written || file.io.brokenCode != 0;
        failure = output ? syncOutput(file) : 0;
        // A file created in place: its new entry is synced with it.
        if (failure == 0 && file.place != nullptr && file.regular) failure = syncFolder(*file.place);
        if (systemCalls.close(file.io.fd) != 0 && output && failure == 0 && errno != EINTR) {
          failure = writeFailureCode(errno);
        }
      }
      if (file.input) forgetOpenInput(file.identity);
      releasePlace(file.place);
      failOn(file, failure);
      withdrawBuffer(file.io);
      fileBuffers.release(file.io.data);
      break;
    }
  }
  file = BinaryFile{};
}

void nameOutputNow(BinaryFile& file) {
  if (file.binding != FileBinding::disk || file.place == nullptr || !file.place->beside) return;
  int failure = replaceTarget(file, true);
  if (file.io.fd < 0) {
    // The new file is gone: nothing more can be written.
    file.io.brokenCode = failure != 0 ? failure : static_cast<int>(fileNotOpen);
    file.io.limit = 0;
  }
  // Named, from now on it is the target, written in place; its folder is synced again at the close
  // with the file, as a file created in place is.
  failOn(file, failure);
}

std::uint64_t filePosition(const BinaryFile& file) {
  return file.io.offset + (file.mode == BufferMode::writing ? file.io.end : file.io.begin);
}

std::uint64_t fileSizeOf(BinaryFile& file) {
  int failure = 0;
  switch (file.binding) {
    case FileBinding::closed:
      failOn(file, fileNotOpen);
      return 0;
    case FileBinding::standardInput:
      file.knownSize = filePosition(file) + consoleBytesLeft(failure);
      failOn(file, failure);
      return file.knownSize;
    case FileBinding::standardOutput:
      return filePosition(file);
    case FileBinding::disk:
      break;
  }
  std::uint64_t onDisk = statSize(file.io.fd, failure);
  failOn(file, failure);
  file.knownSize = std::max(onDisk, file.io.offset + (file.mode == BufferMode::writing ? file.io.end : 0));
  return file.knownSize;
}

bool detail::atFileEndSlow(BinaryFile& file) {
  if (file.binding == FileBinding::closed) {
    failOn(file, fileNotOpen);
    return true;
  }
  if (file.stream) {
    if (file.mode == BufferMode::reading && file.io.begin != file.io.end) return false;
    int failure = enterMode(file, BufferMode::reading);
    if (failure != 0) {
      failOn(file, failure);
      return true;
    }
    file.io.offset += file.io.end;
    file.io.begin = file.io.end = 0;
    long got = readOnce(file, file.io.data, fileBufferSize, failure);
    failOn(file, failure);
    if (got <= 0) return true;
    file.io.end = static_cast<std::uint32_t>(got);
    return false;
  }
  std::uint64_t position = filePosition(file);
  if (position < file.knownSize) return false;
  return position >= fileSizeOf(file);
}

void writeThrough(BinaryFile& file) {
  switch (file.binding) {
    case FileBinding::closed:
      failOn(file, fileNotOpen);
      return;
    case FileBinding::standardInput:
      return;
    case FileBinding::standardOutput:
      flushConsole();
      syncStandardOutput();
      return;
    case FileBinding::disk:
      failOn(file, syncOutput(file));
      return;
  }
}

void flushFile(BinaryFile& file) {
  if (file.binding == FileBinding::standardOutput) flushConsole();
  if (file.binding == FileBinding::disk) failOn(file, flushWriting(file));
}

std::size_t readBytesThrough(BinaryFile& file, void* dest, std::size_t n, unsigned char stop) {
  auto* to = static_cast<unsigned char*>(dest);
  if (n == 0) return 0;
  std::size_t got = 0;
  if (file.mode != BufferMode::reading || file.io.begin == file.io.end) {
    if (readBytes(file, to, 1) != 1) return 0;
    if (to[0] == stop) return 1;
    got = 1;
  }
  if (file.mode != BufferMode::reading) return got;
  const unsigned char* from = file.io.data + file.io.begin;
  std::size_t take = std::min<std::size_t>(n - got, file.io.end - file.io.begin);
  if (const void* at = std::memchr(from, stop, take))
    take = static_cast<std::size_t>(static_cast<const unsigned char*>(at) - from) + 1;
  detail::copyRun(to + got, from, take);
  file.io.begin += static_cast<std::uint32_t>(take);
  return got + take;
}

std::size_t detail::readBytesSlow(BinaryFile& file, void* dest, std::size_t n) {
  slowPathChecks();
  int failure = 0;
  std::size_t got = readInto(file, static_cast<unsigned char*>(dest), n, failure);
  failOn(file, failure);
  return got;
}

bool detail::writeBytesSlow(BinaryFile& file, const void* src, std::size_t n) {
  slowPathChecks();
  int failure = writeFrom(file, static_cast<const unsigned char*>(src), n);
  failOn(file, failure);
  return failure == 0;
}

CopyResult copyBytesReturningFailure(BinaryFile& from, BinaryFile& to, std::uint64_t n) {
  CopyResult result;
  std::uint64_t& done = result.copied;
  // What the input has read ahead goes first, through the output's buffer.
  if (from.binding == FileBinding::disk && from.mode == BufferMode::reading && from.io.begin != from.io.end) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, from.io.end - from.io.begin));
    if ((result.failure = writeFrom(to, from.io.data + from.io.begin, chunk)) != 0) {
      noteFailedFile(to.name);
      return result;
    }
    from.io.begin += static_cast<std::uint32_t>(chunk);
    done += chunk;
  }
  // A long run is handed to the kernel; a short one goes through the buffers, where it costs no
  // system call of its own.
  bool kernelCopy = from.binding == FileBinding::disk && to.binding == FileBinding::disk && to.io.brokenCode == 0 &&
                    n - done >= fileBufferSize;
  if (kernelCopy) {
    kernelCopy =
        enterMode(from, BufferMode::reading) == 0 && flushWriting(to) == 0 && enterMode(to, BufferMode::writing) == 0;
    from.io.offset += from.io.end;
    from.io.begin = from.io.end = 0;
  }
  while (kernelCopy && done < n) {
    slowPathChecks();
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 8u << 20));
    ssize_t copied = systemCalls.copyFileRange(from.io.fd, to.io.fd, chunk);
    if (copied < 0 && errno == EINTR) continue;
    // Refused, or failed: the buffered path below meets any failure at its exact byte.
    if (copied <= 0) break;
    from.io.offset += static_cast<std::uint64_t>(copied);
    to.io.offset += static_cast<std::uint64_t>(copied);
    to.knownSize = std::max(to.knownSize, to.io.offset);
    done += static_cast<std::uint64_t>(copied);
  }
  static unsigned char block[2 * fileBufferSize];
  while (done < n) {
    slowPathChecks();
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sizeof block));
    int readFailure = 0;
    std::size_t got = readInto(from, block, chunk, readFailure);
    if (got != 0) {
      if ((result.failure = writeFrom(to, block, got)) != 0) {
        noteFailedFile(to.name);
        return result;
      }
    }
    done += got;
    if (got < chunk) {
      result.failure = readFailure;
      noteFailedFile(from.name);
      break;
    }
  }
  return result;
}

std::uint64_t copyBytes(BinaryFile& from, BinaryFile& to, std::uint64_t n) {
  CopyResult result = copyBytesReturningFailure(from, to, n);
  setIoFailure(result.failure);
  return result.copied;
}

std::uint64_t detail::skipBytesSlow(BinaryFile& file, std::uint64_t n) {
  const std::uint64_t held = file.mode == BufferMode::reading ? file.io.end - file.io.begin : 0;
  if (file.binding == FileBinding::disk && file.regular && !file.stream && n - std::min(n, held) >= fileBufferSize) {
    // Past the read-ahead: the size says how far the file goes, and one seek gets there.
    slowPathChecks();
    int failure = enterMode(file, BufferMode::reading);
    const std::uint64_t position = file.io.offset + file.io.begin;
    struct stat st {};
    if (failure == 0 && systemCalls.fstat(file.io.fd, &st) != 0) failure = readFailureCode(errno);
    if (failure != 0) {
      failOn(file, failure);
      return 0;
    }
    file.knownSize = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t skipped = std::min(n, file.knownSize - std::min(file.knownSize, position));
    if (systemCalls.lseek(file.io.fd, static_cast<off_t>(position + skipped), SEEK_SET) < 0) {
      failOn(file, readFailureCode(errno));
      return 0;
    }
    file.io.offset = position + skipped;
    file.io.begin = file.io.end = 0;
    if (skipped < n) failOn(file, shortRead);
    return skipped;
  }
  // A short skip, and any skip of anything else, goes by reading, a block at a time.
  unsigned char scratch[4096];
  std::uint64_t skipped = 0;
  while (skipped < n) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - skipped, sizeof scratch));
    const std::size_t got = readBytes(file, scratch, chunk);
    skipped += got;
    if (got < chunk) break;
  }
  return skipped;
}
