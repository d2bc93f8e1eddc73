// Binary files over descriptors, with read-ahead and write-behind. The inner steps return a failure
// code; only the public operations make it pending.
#include "common/binfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/console.h"
#include "common/console_internal.h"
#include "common/fdio.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "common/textinput_internal.h"

namespace {

// The one access rule of both opens: a file with no write permission bit is read-only for every
// user, root included, and a directory never opens as a file.
int refuseReadOnly(int fd, std::string_view name) {
  struct stat st {};
  if (systemCalls.fstat(fd, &st) != 0) return openFailureCode(errno, name);
  if (S_ISDIR(st.st_mode)) return accessDenied;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return accessDenied;
  return 0;
}

// The buffers of the files open at once.
BufferPool<8, fileBufferSize> fileBuffers;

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

// Writes the file through: held-back bytes, then the data on the disk and its new folder entry.
int syncOutput(BinaryFile& file) {
  if (int failure = flushWriting(file); failure != 0) return failure;
  if (!file.written || !file.regular || file.io.brokenCode != 0) return 0;
  if (file.syncedAt == filePosition(file) && !file.syncFolder) return 0;
  if (systemCalls.datasync(file.io.fd) != 0) return writeFailureCode(errno);
  if (file.syncFolder) {
    // A folder that cannot be opened keeps its entry as the system does; the data is on the disk.
    int folder = open(file.folder.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failed = folder >= 0 && systemCalls.datasync(folder) != 0 ? writeFailureCode(errno) : 0;
    if (folder >= 0) close(folder);
    file.syncFolder = false;
    if (failed != 0) return failed;
  }
  file.syncedAt = filePosition(file);
  return 0;
}

// The folder that holds the file of the path.
void folderOf(const PathName& path, PathName& folder) {
  const char* slash = std::strrchr(path.text, '/');
  if (slash == nullptr) {
    std::strcpy(folder.text, ".");
  } else if (slash == path.text) {
    std::strcpy(folder.text, "/");
  } else {
    auto length = static_cast<std::size_t>(slash - path.text);
    std::memcpy(folder.text, path.text, length);
    folder.text[length] = 0;
  }
}

}  // namespace

bool openBinaryInput(BinaryFile& file, std::string_view name) {
  if (name.empty()) {
    return bindFile(file, FileBinding::standardInput, STDIN_FILENO, 0);
  }
  // No file's name holds a 0 byte: the system would take the name only up to it, another file.
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(openFailureCode(ENOENT, name.substr(0, name.find('\0'))));
    return false;
  }
  PathName path;
  if (!toPathName(name, path)) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  struct stat st {};
  // A FIFO opened for writing too would never see the end of its writer's data.
  bool fifo = stat(path.text, &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = openRetrying(path, fifo ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  int failure = refuseReadOnly(fd, name);
  std::uint64_t size = failure == 0 ? statSize(fd, failure) : 0;
  if (failure != 0) {
    systemCalls.close(fd);
    setIoFailure(failure);
    return false;
  }
  if (!bindFile(file, FileBinding::disk, fd, size)) {
    setIoFailure(tooManyOpenFiles);
    return false;
  }
  file.stream = fifo || S_ISSOCK(st.st_mode);
  file.regular = S_ISREG(st.st_mode);
  return true;
}

bool createBinaryOutput(BinaryFile& file, std::string_view name) {
  if (name.empty()) {
    return bindFile(file, FileBinding::standardOutput, STDOUT_FILENO, 0);
  }
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(pathNotFound);
    return false;
  }
  PathName path;
  if (!toPathName(name, path)) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  struct stat st {};
  bool fifo = stat(path.text, &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = openRetrying(path, fifo ? O_WRONLY : O_RDWR);
  bool existed = fd >= 0;
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    // A dangling symbolic link: the file it names is created.
    if (fd < 0 && errno == EEXIST) fd = openRetrying(path, O_RDWR | O_CREAT, 0666);
    created = fd >= 0;
  }
  if (fd < 0) {
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  int refused = existed ? refuseReadOnly(fd, name) : 0;
  if (refused == 0 && systemCalls.fstat(fd, &st) != 0) refused = openFailureCode(errno, name);
  if (refused == 0 && S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    refused = openFailureCode(errno, name);
  }
  if (refused != 0) {
    systemCalls.close(fd);
    setIoFailure(refused);
    return false;
  }
  if (!bindFile(file, FileBinding::disk, fd, 0)) {
    setIoFailure(tooManyOpenFiles);
    return false;
  }
  file.regular = S_ISREG(st.st_mode);
  if (created && file.regular) {
    folderOf(path, file.folder);
    file.syncFolder = true;
  }
  return true;
}

bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  struct stat first {
  }, second{};
  PathName firstPath, secondPath;
  if (!toPathName(a, firstPath) || !toPathName(b, secondPath)) return false;
  return stat(firstPath.text, &first) == 0 && stat(secondPath.text, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool sameOpenFile(BinaryFile& a, BinaryFile& b) {
  if (a.binding != FileBinding::disk || b.binding != FileBinding::disk) return false;
  struct stat first {
  }, second{};
  return fstat(a.io.fd, &first) == 0 && fstat(b.io.fd, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void closeFile(BinaryFile& file) {
  switch (file.binding) {
    case FileBinding::closed:
      setIoFailure(fileNotOpen);
      return;
    case FileBinding::standardInput:
    case FileBinding::standardOutput:
      break;
    case FileBinding::disk: {
      bool output = file.written || file.io.brokenCode != 0;
      int failure = syncOutput(file);
      if (systemCalls.close(file.io.fd) != 0 && output && errno != EINTR) failure = writeFailureCode(errno);
      setIoFailure(failure);
      withdrawBuffer(file.io);
      fileBuffers.release(file.io.data);
      break;
    }
  }
  file = BinaryFile{};
}

std::uint64_t filePosition(const BinaryFile& file) {
  return file.io.offset + (file.mode == BufferMode::writing ? file.io.end : file.io.begin);
}

std::uint64_t fileSizeOf(BinaryFile& file) {
  int failure = 0;
  switch (file.binding) {
    case FileBinding::closed:
      setIoFailure(fileNotOpen);
      return 0;
    case FileBinding::standardInput:
      file.knownSize = filePosition(file) + consoleBytesLeft(failure);
      setIoFailure(failure);
      return file.knownSize;
    case FileBinding::standardOutput:
      return filePosition(file);
    case FileBinding::disk:
      break;
  }
  std::uint64_t onDisk = statSize(file.io.fd, failure);
  setIoFailure(failure);
  file.knownSize = std::max(onDisk, file.io.offset + (file.mode == BufferMode::writing ? file.io.end : 0));
  return file.knownSize;
}

bool detail::atFileEndSlow(BinaryFile& file) {
  if (file.binding == FileBinding::closed) {
    setIoFailure(fileNotOpen);
    return true;
  }
  if (file.stream) {
    if (file.mode == BufferMode::reading && file.io.begin != file.io.end) return false;
    int failure = enterMode(file, BufferMode::reading);
    if (failure != 0) {
      setIoFailure(failure);
      return true;
    }
    file.io.offset += file.io.end;
    file.io.begin = file.io.end = 0;
    long got = readOnce(file, file.io.data, fileBufferSize, failure);
    setIoFailure(failure);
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
      setIoFailure(fileNotOpen);
      return;
    case FileBinding::standardInput:
      return;
    case FileBinding::standardOutput:
      flushConsole();
      return;
    case FileBinding::disk:
      setIoFailure(syncOutput(file));
      return;
  }
}

void flushFile(BinaryFile& file) {
  if (file.binding == FileBinding::standardOutput) flushConsole();
  if (file.binding == FileBinding::disk) setIoFailure(flushWriting(file));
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
  setIoFailure(failure);
  return got;
}

bool detail::writeBytesSlow(BinaryFile& file, const void* src, std::size_t n) {
  slowPathChecks();
  int failure = writeFrom(file, static_cast<const unsigned char*>(src), n);
  setIoFailure(failure);
  return failure == 0;
}

CopyResult tryCopyBytes(BinaryFile& from, BinaryFile& to, std::uint64_t n) {
  CopyResult result;
  std::uint64_t& done = result.copied;
  // What the input has read ahead goes first, through the output's buffer.
  if (from.binding == FileBinding::disk && from.mode == BufferMode::reading && from.io.begin != from.io.end) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, from.io.end - from.io.begin));
    if ((result.failure = writeFrom(to, from.io.data + from.io.begin, chunk)) != 0) return result;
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
      if ((result.failure = writeFrom(to, block, got)) != 0) return result;
    }
    done += got;
    if (got < chunk) {
      result.failure = readFailure;
      break;
    }
  }
  return result;
}

std::uint64_t copyBytes(BinaryFile& from, BinaryFile& to, std::uint64_t n) {
  CopyResult result = tryCopyBytes(from, to, n);
  setIoFailure(result.failure);
  return result.copied;
}
