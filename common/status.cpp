// The pending failure code and the mapping of the platform's failure numbers onto the codes.
#include "common/status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
  char folder[4096] = ".";
  auto slash = name.find_last_of('/');
  if (slash == 0) {
    folder[1] = 0;
    folder[0] = '/';
  } else if (slash != std::string_view::npos) {
    if (slash >= sizeof folder) return false;
    std::memcpy(folder, name.data(), slash);
    folder[slash] = 0;
  }
  struct stat st {};
  return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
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
    // A full disk or quota, or a file at its size limit: no room for a new entry.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return shortWrite;
    // EIO among them: a device failure, never to be read as a code of its own (5 would say "access
    // denied").
    default:
      return generalFailure;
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
