// SPDX-License-Identifier: MIT
// The pending failure code and the mapping of the platform's failure numbers onto the codes.
#include "common/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/syscalls.h"

namespace detail {
int pendingCode = 0;
int lastErrno = 0;
volatile std::sig_atomic_t interruptRequested = 0;
volatile std::sig_atomic_t waitingIdle = 0;
}  // namespace detail

namespace {

std::string_view failedFile;
FileStep failedStep = FileStep::transfer;
// The code that the last mapped platform failure number gave.
int mappedCode = 0;

// The noted cause, its parts kept in one array of their own, off the stack.
FailureCause cause;
char causeText[768];

// Copies the part into causeText from at, as much as fits; gives the copy.
std::string_view keep(std::string_view part, std::size_t& at) {
  const std::size_t n = std::min(part.size(), sizeof causeText - at);
  // An empty part may have no data at all.
  if (n != 0) std::memcpy(causeText + at, part.data(), n);
  std::string_view copy(causeText + at, n);
  at += n;
  return copy;
}

// Records the number behind a code.
int mapped(int err, int code) {
  detail::lastErrno = err;
  mappedCode = code;
  return code;
}

}  // namespace

void setIoFailure(int code) {
  if (code != 0) detail::pendingCode = code;
}

int takeIoFailure() {
  int code = detail::pendingCode;
  detail::pendingCode = 0;
  // A failure taken is dealt with: a later report does not name its file.
  failedFile = {};
  failedStep = FileStep::transfer;
  mappedCode = 0;
  cause = FailureCause{};
  return code;
}

void noteFailureCause(int code, std::string_view before, std::string_view name, std::string_view after,
                      bool withFileAndCause) {
  if (code == 0) return;
  // The first failure is the one that is told: a later one while it is pending is its consequence.
  if (cause.code != 0 && cause.code == detail::pendingCode) return;
  std::size_t at = 0;
  cause.code = code;
  cause.before = keep(before, at);
  cause.name = keep(name, at);
  cause.after = keep(after, at);
  cause.withFileAndCause = withFileAndCause;
}

FailureCause failureCause(int code) { return code != 0 && code == cause.code ? cause : FailureCause{}; }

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

void noteFailedFile(std::string_view name, FileStep step) {
  failedFile = name;
  failedStep = step;
}

std::string_view failedFileName() { return failedFile; }

FileStep failedFileStep() { return failedStep; }

int failedErrno(int code) { return code != 0 && code == mappedCode ? detail::lastErrno : 0; }

namespace {

int openFailureCodeOf(int err, std::string_view name) {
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
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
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

int readFailureCodeOf(int err) {
  switch (err) {
    case EIO:
      return readFault;
    case EBADF:
      return fileNotOpen;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return driveNotReady;
    default:
      return generalFailure;
  }
}

int writeFailureCodeOf(int err) {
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
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return driveNotReady;
    default:
      return generalFailure;
  }
}

}  // namespace

int openFailureCode(int err, std::string_view name) { return mapped(err, openFailureCodeOf(err, name)); }

int readFailureCode(int err) { return mapped(err, readFailureCodeOf(err)); }

int writeFailureCode(int err) { return mapped(err, writeFailureCodeOf(err)); }
