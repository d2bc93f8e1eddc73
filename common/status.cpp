// The pending failure code and the mapping of the platform's failure numbers onto the codes.
#include "common/status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/syscalls.h"

namespace detail {
int pendingCode = 0;
volatile std::sig_atomic_t interruptRequested = 0;
volatile std::sig_atomic_t waitingIdle = 0;
}  // namespace detail

void setIoFailure(int code) {
  if (code != 0) detail::pendingCode = code;
}

int takeIoFailure() {
  int code = detail::pendingCode;
  detail::pendingCode = 0;
  return code;
}

namespace {

// True when the folder that holds the named file exists.
bool folderExists(std::string_view name) {
  // Kept off the stack, which may be small.
  static char folder[4096];
  folder[0] = '.';
  folder[1] = 0;
  auto slash = name.find_last_of('/');
  if (slash == 0) {
    folder[0] = '/';
  } else if (slash != std::string_view::npos) {
    if (slash >= sizeof folder) return false;
    std::memcpy(folder, name.data(), slash);
    folder[slash] = 0;
  }
  struct stat st {};
  return systemCalls.stat(folder, &st, true) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int openFailureCode(int err, std::string_view name) {
  switch (err) {
    case ENOENT:
      return folderExists(name) ? fileNotFound : pathNotFound;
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
