// Binary files over POSIX descriptors, with read-ahead and write-behind, and the mapping of the
// platform's failure numbers onto the failure codes.
#include "common/binfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "common/console.h"
#include "common/failure.h"
#include "common/internal.h"
#include "common/syscalls.h"

namespace {

constexpr std::size_t maxOpenFiles = 32;
std::array<BinaryFile*, maxOpenFiles> openFiles{};

void enroll(BinaryFile& file) {
  for (auto& slot : openFiles) {
    if (slot == nullptr) {
      slot = &file;
      return;
    }
  }
}

void withdraw(BinaryFile& file) {
  for (auto& slot : openFiles) {
    if (slot == &file) slot = nullptr;
  }
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one access rule of both opens: a file with no write permission bit is read-only for every
// user, root included, and a directory never opens as a file.
int refuseReadOnly(int fd, std::string_view name) {
  struct stat st {};
  if (systemCalls.fstat(fd, &st) != 0) return detail::openFailureCode(errno, name);
  if (S_ISDIR(st.st_mode)) return accessDenied;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return accessDenied;
  return 0;
}

void bind(BinaryFile& file, FileBinding binding, int fd, std::uint64_t size) {
  file = BinaryFile{};
  file.binding = binding;
  file.fd = fd;
  file.knownSize = size;
  if (binding == FileBinding::disk) file.buffer = new unsigned char[fileBufferSize];
  enroll(file);
}

// The size of a regular file, 0 for any other kind; a failure is pending when the system cannot say.
std::uint64_t statSize(int fd) {
  struct stat st {};
  if (systemCalls.fstat(fd, &st) != 0) {
    setIoFailure(detail::readFailureCode(errno));
    return 0;
  }
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Writes buffer[begin, end) out at the descriptor's offset. On a failure the file is broken:
// what is held back is dropped and nothing more is ever written to it.
bool drain(BinaryFile& file, bool interruptible) {
  while (file.begin < file.end) {
    ssize_t n = detail::writeOut(file.fd, file.buffer + file.begin, file.end - file.begin);
    if (n > 0) {
      file.begin += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (interruptible) detail::checkInterrupt();
      continue;
    }
    file.brokenCode = n < 0 ? detail::writeFailureCode(errno) : shortWrite;
    file.bufferOffset += file.begin;
    file.begin = file.end = 0;
    file.mode = BufferMode::idle;
    return false;
  }
  file.bufferOffset += file.end;
  file.knownSize = std::max(file.knownSize, file.bufferOffset);
  file.begin = file.end = 0;
  return true;
}

bool flushWriting(BinaryFile& file) {
  if (file.mode != BufferMode::writing || file.end == 0) return true;
  if (drain(file, true)) return true;
  setIoFailure(file.brokenCode);
  return false;
}

// Puts a disk file into the given mode at its current position.
bool enterMode(BinaryFile& file, BufferMode mode) {
  if (file.mode == mode) return true;
  if (file.mode == BufferMode::writing && !flushWriting(file)) return false;
  if (file.mode == BufferMode::reading) {
    std::uint64_t position = file.bufferOffset + file.begin;
    if (file.begin != file.end && systemCalls.lseek(file.fd, static_cast<off_t>(position), SEEK_SET) < 0) {
      setIoFailure(detail::readFailureCode(errno));
      return false;
    }
    file.bufferOffset = position;
  }
  file.begin = file.end = 0;
  file.mode = mode;
  return true;
}

// One read() into dest, retrying on interrupts; the failure code is pending on a failure.
ssize_t readOnce(BinaryFile& file, void* dest, std::size_t n) {
  for (;;) {
    ssize_t got = systemCalls.read(file.fd, dest, n);
    if (got >= 0) return got;
    if (errno == EINTR) {
      detail::checkInterrupt();
      continue;
    }
    setIoFailure(detail::readFailureCode(errno));
    return -1;
  }
}

void slowPathChecks() {
  detail::checkInterrupt();
  serviceConsole();
}

}  // namespace

namespace detail {

int openRetrying(const std::string& path, int flags, unsigned mode) {
  for (;;) {
    int fd = systemCalls.open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
    checkInterrupt();
    serviceConsole();
  }
}

int openFailureCode(int err, std::string_view name) {
  switch (err) {
    case ENOENT: {
      std::string path(name);
      auto slash = path.find_last_of('/');
      std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      return isDirectory(folder) ? fileNotFound : pathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return accessDenied;
    case EMFILE:
    case ENFILE:
      return tooManyOpenFiles;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return driveNotReady;
    default:
      return err;
  }
}

int readFailureCode(int err) {
  switch (err) {
    case EIO:
      return readFault;
    case EBADF:
      return fileNotOpen;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return driveNotReady;
    default:
      return generalFailure;
  }
}

int writeFailureCode(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE:
      return shortWrite;
    case EIO:
      return writeFault;
    case EROFS:
      return writeProtected;
    case EBADF:
      return fileNotOpen;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return driveNotReady;
    default:
      return generalFailure;
  }
}

}  // namespace detail

bool openBinaryInput(BinaryFile& file, std::string_view name) {
  if (name.empty()) {
    bind(file, FileBinding::standardInput, STDIN_FILENO, 0);
    return true;
  }
  // No file's name holds a 0 byte: the system would take the name only up to it, another file.
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(detail::openFailureCode(ENOENT, name.substr(0, name.find('\0'))));
    return false;
  }
  std::string path(name);
  struct stat st {};
  // A FIFO opened for writing too would never see the end of its writer's data.
  bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = detail::openRetrying(path, fifo ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    setIoFailure(detail::openFailureCode(errno, name));
    return false;
  }
  int refused = refuseReadOnly(fd, name);
  if (refused != 0) {
    systemCalls.close(fd);
    setIoFailure(refused);
    return false;
  }
  int before = takeIoFailure();
  std::uint64_t size = statSize(fd);
  if (int failed = takeIoFailure(); failed != 0) {
    systemCalls.close(fd);
    setIoFailure(failed);
    return false;
  }
  setIoFailure(before);
  bind(file, FileBinding::disk, fd, size);
  file.stream = fifo || S_ISSOCK(st.st_mode);
  return true;
}

bool createBinaryOutput(BinaryFile& file, std::string_view name) {
  if (name.empty()) {
    bind(file, FileBinding::standardOutput, STDOUT_FILENO, 0);
    return true;
  }
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(pathNotFound);
    return false;
  }
  std::string path(name);
  struct stat st {};
  bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = detail::openRetrying(path, fifo ? O_WRONLY : O_RDWR);
  bool existed = fd >= 0;
  if (fd < 0 && errno == ENOENT) {
    fd = detail::openRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    // A dangling symbolic link: the file it names is created.
    if (fd < 0 && errno == EEXIST) fd = detail::openRetrying(path, O_RDWR | O_CREAT, 0666);
  }
  if (fd < 0) {
    setIoFailure(detail::openFailureCode(errno, name));
    return false;
  }
  int refused = existed ? refuseReadOnly(fd, name) : 0;
  if (refused == 0 && systemCalls.fstat(fd, &st) != 0) refused = detail::openFailureCode(errno, name);
  if (refused == 0 && S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    refused = detail::openFailureCode(errno, name);
  }
  if (refused != 0) {
    systemCalls.close(fd);
    setIoFailure(refused);
    return false;
  }
  bind(file, FileBinding::disk, fd, 0);
  return true;
}

bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  struct stat first {
  }, second{};
  return stat(std::string(a).c_str(), &first) == 0 && stat(std::string(b).c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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
      bool output = file.mode == BufferMode::writing || file.brokenCode != 0;
      flushWriting(file);
      if (systemCalls.close(file.fd) != 0 && output && errno != EINTR) setIoFailure(detail::writeFailureCode(errno));
      delete[] file.buffer;
      break;
    }
  }
  withdraw(file);
  file = BinaryFile{};
}

std::uint64_t filePosition(const BinaryFile& file) {
  return file.bufferOffset + (file.mode == BufferMode::writing ? file.end : file.begin);
}

std::uint64_t fileSizeOf(BinaryFile& file) {
  switch (file.binding) {
    case FileBinding::closed:
      setIoFailure(fileNotOpen);
      return 0;
    case FileBinding::standardInput:
      file.knownSize = filePosition(file) + consoleBytesLeft();
      return file.knownSize;
    case FileBinding::standardOutput:
      return filePosition(file);
    case FileBinding::disk:
      break;
  }
  file.knownSize = std::max(statSize(file.fd), file.bufferOffset + (file.mode == BufferMode::writing ? file.end : 0));
  return file.knownSize;
}

bool atFileEndSlow(BinaryFile& file) {
  if (file.binding == FileBinding::closed) {
    setIoFailure(fileNotOpen);
    return true;
  }
  if (file.stream) {
    if (file.mode == BufferMode::reading && file.begin != file.end) return false;
    if (!enterMode(file, BufferMode::reading)) return true;
    file.bufferOffset += file.end;
    file.begin = file.end = 0;
    ssize_t got = readOnce(file, file.buffer, fileBufferSize);
    if (got <= 0) return true;
    file.end = static_cast<std::uint32_t>(got);
    return false;
  }
  std::uint64_t position = filePosition(file);
  if (position < file.knownSize) return false;
  return position >= fileSizeOf(file);
}

void flushFile(BinaryFile& file) {
  if (file.binding == FileBinding::standardOutput) flushConsole();
  if (file.binding == FileBinding::disk) flushWriting(file);
}

std::size_t readBytesThrough(BinaryFile& file, void* dest, std::size_t n, unsigned char stop) {
  auto* to = static_cast<unsigned char*>(dest);
  if (n == 0) return 0;
  std::size_t got = 0;
  if (file.mode != BufferMode::reading || file.begin == file.end) {
    if (readBytes(file, to, 1) != 1) return 0;
    if (to[0] == stop) return 1;
    got = 1;
  }
  if (file.mode != BufferMode::reading) return got;
  const unsigned char* from = file.buffer + file.begin;
  std::size_t take = std::min<std::size_t>(n - got, file.end - file.begin);
  if (const void* at = std::memchr(from, stop, take))
    take = static_cast<std::size_t>(static_cast<const unsigned char*>(at) - from) + 1;
  detail::copyRun(to + got, from, take);
  file.begin += static_cast<std::uint32_t>(take);
  return got + take;
}

std::size_t readBytesSlow(BinaryFile& file, void* dest, std::size_t n) {
  slowPathChecks();
  auto* to = static_cast<unsigned char*>(dest);
  switch (file.binding) {
    case FileBinding::closed:
      setIoFailure(fileNotOpen);
      return 0;
    case FileBinding::standardOutput:
      setIoFailure(shortRead);
      return 0;
    case FileBinding::standardInput: {
      int before = pendingIoFailure();
      setIoFailure(0);
      takeIoFailure();
      std::size_t got = readConsoleBytes(to, n);
      file.bufferOffset += got;
      int failure = takeIoFailure();
      setIoFailure(before);
      if (got < n) setIoFailure(failure != 0 ? failure : shortRead);
      return got;
    }
    case FileBinding::disk:
      break;
  }
  if (!enterMode(file, BufferMode::reading)) return 0;
  std::size_t got = 0;
  while (got < n) {
    std::size_t buffered = file.end - file.begin;
    if (buffered != 0) {
      std::size_t chunk = std::min(buffered, n - got);
      std::memcpy(to + got, file.buffer + file.begin, chunk);
      file.begin += static_cast<std::uint32_t>(chunk);
      got += chunk;
      continue;
    }
    file.bufferOffset += file.end;
    file.begin = file.end = 0;
    std::size_t wanted = n - got;
    if (wanted >= fileBufferSize) {
      ssize_t direct = readOnce(file, to + got, wanted);
      if (direct < 0) return got;
      if (direct == 0) break;
      file.bufferOffset += static_cast<std::uint64_t>(direct);
      got += static_cast<std::size_t>(direct);
      continue;
    }
    ssize_t filled = readOnce(file, file.buffer, fileBufferSize);
    if (filled < 0) return got;
    if (filled == 0) break;
    file.end = static_cast<std::uint32_t>(filled);
  }
  if (got < n) setIoFailure(shortRead);
  return got;
}

bool writeBytesSlow(BinaryFile& file, const void* src, std::size_t n) {
  slowPathChecks();
  const auto* from = static_cast<const unsigned char*>(src);
  switch (file.binding) {
    case FileBinding::closed:
      setIoFailure(fileNotOpen);
      return false;
    case FileBinding::standardInput:
      setIoFailure(shortWrite);
      return false;
    case FileBinding::standardOutput:
      file.bufferOffset += n;
      if (writeConsoleBytes(from, n)) return true;
      setIoFailure(consoleOutputFailure());
      return false;
    case FileBinding::disk:
      break;
  }
  if (file.brokenCode != 0) {
    setIoFailure(file.brokenCode);
    return false;
  }
  if (!enterMode(file, BufferMode::writing)) return false;
  while (n > 0) {
    std::size_t room = fileBufferSize - file.end;
    if (file.end == 0 && n >= fileBufferSize) {
      // A large block goes straight to the file, as the buffer would only copy it. An interrupt is
      // seen once the block is written: no byte of it may be lost.
      BinaryFile direct = file;
      direct.buffer = const_cast<unsigned char*>(from);
      direct.begin = 0;
      direct.end = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
      bool ok = drain(direct, false);
      std::uint64_t written = direct.bufferOffset - file.bufferOffset;
      file.bufferOffset = direct.bufferOffset;
      file.knownSize = std::max(file.knownSize, file.bufferOffset);
      if (!ok) {
        file.brokenCode = direct.brokenCode;
        file.mode = BufferMode::idle;
        setIoFailure(file.brokenCode);
        return false;
      }
      from += written;
      n -= static_cast<std::size_t>(written);
      continue;
    }
    std::size_t chunk = std::min(room, n);
    std::memcpy(file.buffer + file.end, from, chunk);
    file.end += static_cast<std::uint32_t>(chunk);
    from += chunk;
    n -= chunk;
    if (file.end == fileBufferSize && !flushWriting(file)) return false;
  }
  return true;
}

std::uint64_t copyBytes(BinaryFile& from, BinaryFile& to, std::uint64_t n) {
  std::uint64_t done = 0;
  // What the input has read ahead goes first, through the output's buffer.
  if (from.binding == FileBinding::disk && from.mode == BufferMode::reading && from.begin != from.end) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, from.end - from.begin));
    if (!writeBytes(to, from.buffer + from.begin, chunk)) return 0;
    from.begin += static_cast<std::uint32_t>(chunk);
    done += chunk;
  }
  // A long run is handed to the kernel; a short one goes through the buffers, where it costs no
  // system call of its own.
  bool kernelCopy = from.binding == FileBinding::disk && to.binding == FileBinding::disk && to.brokenCode == 0 &&
                    n - done >= fileBufferSize;
  if (kernelCopy) {
    kernelCopy = enterMode(from, BufferMode::reading) && flushWriting(to) && enterMode(to, BufferMode::writing);
    from.bufferOffset += from.end;
    from.begin = from.end = 0;
  }
  while (kernelCopy && done < n) {
    slowPathChecks();
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 8u << 20));
    ssize_t copied = systemCalls.copyFileRange(from.fd, to.fd, chunk);
    if (copied < 0 && errno == EINTR) continue;
    // Refused, or failed: the buffered path below meets any failure at its exact byte.
    if (copied <= 0) break;
    from.bufferOffset += static_cast<std::uint64_t>(copied);
    to.bufferOffset += static_cast<std::uint64_t>(copied);
    to.knownSize = std::max(to.knownSize, to.bufferOffset);
    done += static_cast<std::uint64_t>(copied);
  }
  static unsigned char block[2 * fileBufferSize];
  while (done < n) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sizeof block));
    std::size_t got = readBytes(from, block, chunk);
    if (got != 0 && !writeBytes(to, block, got)) return done;
    done += got;
    if (got < chunk) break;
  }
  return done;
}

void flushAllFiles() {
  for (BinaryFile* file : openFiles) {
    if (file != nullptr && file->binding == FileBinding::disk) flushWriting(*file);
  }
}

void flushAllFilesForExit() {
  for (BinaryFile* file : openFiles) {
    if (file != nullptr && file->binding == FileBinding::disk && file->mode == BufferMode::writing &&
        file->brokenCode == 0) {
      drain(*file, false);
    }
  }
}
