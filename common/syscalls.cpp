// SPDX-License-Identifier: MIT
// The POSIX system calls behind the library's seam.
#include "common/syscalls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

namespace posixcall {

#if BOARDTOOLS_HAVE_COPY_FILE_RANGE
ssize_t copyRange(int from, int to, std::size_t n) { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); }
#else
// Where the kernel cannot copy between descriptors: one block through read and write. The input is
// set back by what could not be written, so both positions move by the count returned, as with
// copy_file_range, and a failed write gives its errno when nothing was copied.
ssize_t copyRange(int from, int to, std::size_t n) {
  static unsigned char block[64 * 1024];
  ssize_t got = ::read(from, block, std::min(n, sizeof block));
  if (got <= 0) return got;
  ssize_t done = 0;
  while (done < got) {
    ssize_t put = ::write(to, block + done, static_cast<std::size_t>(got - done));
    if (put <= 0) break;
    done += put;
  }
  if (done < got) {
    int err = errno;
    ::lseek(from, done - got, SEEK_CUR);
    errno = err;
    if (done == 0) return -1;
  }
  return done;
}
#endif

#if BOARDTOOLS_HAVE_FDATASYNC
int syncData(int fd) { return ::fdatasync(fd); }
#else
// Syncs the file's metadata too, which costs more but promises as much.
int syncData(int fd) { return ::fsync(fd); }
#endif

int mountOf(int fd, std::uint64_t* mount, bool* known) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) {
    if (errno != ENOSYS) return -1;
  } else if ((sx.stx_mask & STATX_MNT_ID) != 0 && sx.stx_mnt_id != 0) {
    *known = true;
    *mount = sx.stx_mnt_id;
    return 0;
  }
  // No statx, or one that tells no mount: an emulator may pass the flag on without the number. The
  // handle of the file names the same mount, where the file system gives handles.
  alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  file_handle* handle = new (storage) file_handle{};
  handle->handle_bytes = MAX_HANDLE_SZ;
  int id = 0;
  *known = ::name_to_handle_at(fd, "", handle, &id, AT_EMPTY_PATH) == 0;
  *mount = static_cast<std::uint64_t>(id);
  return 0;
}

}  // namespace posixcall

namespace {

// Each entry's POSIX body, under the entry's own name.
#define BOARDTOOLS_POSIX_CALL(member, kind, result, parameters, arguments, body, file) \
  result member##Posix parameters { return body; }
BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_POSIX_CALL)
#undef BOARDTOOLS_POSIX_CALL

// Constant-initialized, so the seam is in place before any other start-up code runs. Built from
// the list, so that no entry can stand at another's place.
#define BOARDTOOLS_POSIX_ENTRY(member, kind, result, parameters, arguments, body, file) .member = member##Posix,
constexpr SystemCalls posixCalls{BOARDTOOLS_SYSTEM_CALLS(BOARDTOOLS_POSIX_ENTRY)};
#undef BOARDTOOLS_POSIX_ENTRY

}  // namespace

SystemCalls posixSystemCalls() { return posixCalls; }

constinit SystemCalls systemCalls = posixCalls;
