// SPDX-License-Identifier: MIT
// Where an output goes: the kernel's resolution of its name, its new file beside the target, the
// naming of that file over the target, and the cases that are written in place.
#include "common/outputplace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/status.h"
#include "common/syscalls.h"

namespace {

std::array<OutputPlace, maxOpenFiles> outputPlaces;

// A place of the table, given back at every end unless handed on to the output's file.
class PlaceHold {
 public:
  PlaceHold() {
    for (auto& place : outputPlaces) {
      if (!place.taken) {
        place = OutputPlace{};
        place.taken = true;
        place_ = &place;
        return;
      }
    }
  }
  ~PlaceHold() { releasePlace(place_); }
  PlaceHold(const PlaceHold&) = delete;
  PlaceHold& operator=(const PlaceHold&) = delete;
  explicit operator bool() const { return place_ != nullptr; }
  OutputPlace* operator->() const { return place_; }
  OutputPlace& operator*() const { return *place_; }
  OutputPlace* handOn() {
    OutputPlace* place = place_;
    place_ = nullptr;
    return place;
  }

 private:
  OutputPlace* place_ = nullptr;
};

// A descriptor closed at every end unless handed on.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) systemCalls.close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int handOn() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// How the placing of an output goes on.
enum class Choice : std::uint8_t { beside, inPlace, lookAgain, failed };

// How often a name that changes while the output is placed is looked at again.
constexpr int maxLooksAtAChangingName = 16;

bool isOneOf(int err, std::initializer_list<int> errors) {
  for (int e : errors) {
    if (err == e) return true;
  }
  return false;
}

// The folder part of a path's text ("." for none) and its last component.
void splitPath(const char* path, PathName& folder, const char*& base) {
  const char* slash = std::strrchr(path, '/');
  base = slash == nullptr ? path : slash + 1;
  if (slash == nullptr) {
    std::strcpy(folder.text, ".");
  } else if (slash == path) {
    std::strcpy(folder.text, "/");
  } else {
    auto length = static_cast<std::size_t>(slash - path);
    std::memcpy(folder.text, path, length);
    folder.text[length] = 0;
  }
}

// A component that can be an entry of a folder of its own: not empty, ".", ".." or too long.
bool isEntryName(const char* base) {
  std::size_t length = std::strlen(base);
  return length != 0 && length < maxEntryName && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
}

// Where the kernel found what it opened: the absolute name of the descriptor's file, as
// /proc/self/fd tells it. Choice::inPlace where the system cannot tell (no /proc, a name longer
// than a path, a file that has no name left).
Choice nameOfOpened(int fd, PathName& name, int& failure) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = systemCalls.readLink(link, name.text, maxPathLength - 1);
  if (length < 0) {
    if (isOneOf(errno, {ENOENT, ENOTDIR, EACCES})) return Choice::inPlace;
    failure = openFailureCode(errno, "");
    return Choice::failed;
  }
  if (static_cast<std::size_t>(length) >= maxPathLength - 1) return Choice::inPlace;
  name.text[length] = 0;
  constexpr std::string_view gone = " (deleted)";
  std::string_view told(name.text, static_cast<std::size_t>(length));
  if (told.empty() || told[0] != '/') return Choice::inPlace;
  if (told.size() >= gone.size() && told.substr(told.size() - gone.size()) == gone) return Choice::inPlace;
  return Choice::beside;
}

// Opens a folder so that it can be synced. Choice::inPlace where that is refused.
Choice openFolder(const PathName& folderName, Descriptor& folder, int& failure, std::string_view name) {
  folder.reset(openRetrying(folderName, O_RDONLY | O_DIRECTORY));
  if (folder.get() >= 0) return Choice::beside;
  // A folder that cannot be read cannot be synced; one swapped meanwhile is looked at again.
  if (isOneOf(errno, {EACCES, EPERM, ENAMETOOLONG})) return Choice::inPlace;
  if (isOneOf(errno, {ENOENT, ENOTDIR})) return Choice::lookAgain;
  failure = openFailureCode(errno, name);
  return Choice::failed;
}

// Confirms that the folder's entry base names the file st describes; false with the failure when
// the folder cannot say.
bool confirmEntry(int folder, const char* base, const struct stat& st, bool& confirmed, int& failure,
                  std::string_view name) {
  struct stat entry {};
  confirmed = false;
  if (systemCalls.statAt(folder, base, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (isOneOf(errno, {ENOENT, ENOTDIR})) return true;
    failure = openFailureCode(errno, name);
    return false;
  }
  confirmed = entry.st_dev == st.st_dev && entry.st_ino == st.st_ino;
  return true;
}

// True when the file carries extended attributes that a new file would not: anything but the
// security label that the folder gives every new file.
Choice attributesAllowNewFile(int fd, int& failure, std::string_view name) {
  static char list[4096];
  ssize_t length = systemCalls.listAttributes(fd, list, sizeof list);
  if (length < 0) {
    if (isOneOf(errno, {ENOTSUP, EOPNOTSUPP})) return Choice::beside;
    // More names than the list holds: more than a label.
    if (errno == ERANGE) return Choice::inPlace;
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  for (ssize_t at = 0; at < length;) {
    const char* attribute = list + at;
    if (std::strcmp(attribute, "security.selinux") != 0) return Choice::inPlace;
    at += static_cast<ssize_t>(std::strlen(attribute)) + 1;
  }
  return Choice::beside;
}

// A folder whose entries may not be removed or renamed (append-only, immutable) keeps its target
// only in place.
Choice folderAllowsRename(int folder, int& failure, std::string_view name) {
  int flags = 0;
  if (systemCalls.fileFlags(folder, &flags) != 0) {
    if (isOneOf(errno, {ENOTTY, ENOTSUP, EOPNOTSUPP, EINVAL, ENOSYS})) return Choice::beside;
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0 ? Choice::inPlace : Choice::beside;
}

// True when the runner belongs to the group, so that it may give a file that group.
bool inGroup(gid_t group) {
  if (getegid() == group) return true;
  static std::array<gid_t, 4096> groups;
  // More groups than the list holds: taken as not one of them, so the file is written in place.
  int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// The tests of an existing target beside which a new file is to be written: what it carries, where
// it is mounted, and whether the runner may give its owner and replace its entry.
Choice newFileCanStandFor(int target, const struct stat& st, int folder, int& failure, std::string_view name) {
  if (Choice c = attributesAllowNewFile(target, failure, name); c != Choice::beside) return c;
  struct stat folderSt {};
  if (systemCalls.fstat(folder, &folderSt) != 0) {
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  // A mount point: the rename could not replace it.
  std::uint64_t targetMount = 0;
  std::uint64_t folderMount = 0;
  bool targetKnown = false;
  bool folderKnown = false;
  if (systemCalls.mountOf(target, &targetMount, &targetKnown) != 0 ||
      systemCalls.mountOf(folder, &folderMount, &folderKnown) != 0) {
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  if (targetKnown && folderKnown ? targetMount != folderMount : st.st_dev != folderSt.st_dev) return Choice::inPlace;
  if (Choice c = folderAllowsRename(folder, failure, name); c != Choice::beside) return c;
  const uid_t runner = geteuid();
  if (runner != 0) {
    // A sticky folder lets only a file's owner or the folder's remove its entry.
    if ((folderSt.st_mode & S_ISVTX) != 0 && runner != st.st_uid && runner != folderSt.st_uid) return Choice::inPlace;
    // Only its owner, a member of its group, may give a file that owner and group.
    if (runner != st.st_uid || !inGroup(st.st_gid)) return Choice::inPlace;
  }
  return Choice::beside;
}

// A hidden name for the new file in the folder: no pattern for the target's kind of file matches
// it, it fits a folder's entry, and it differs at every call.
void newFileName(const char* target, char (&name)[maxEntryName]) {
  static std::uint64_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t state = (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15u);
  state ^= state >> 31;
  state *= 0xBF58476D1CE4E5B9u;
  state ^= state >> 27;
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // "." + the target's name + "." + six letters, within an entry's bound.
  constexpr std::size_t added = 8;
  const std::size_t kept = std::min(std::strlen(target), maxEntryName - 1 - added);
  char* p = name;
  *p++ = '.';
  std::memcpy(p, target, kept);
  p += kept;
  *p++ = '.';
  for (int i = 0; i < 6; ++i, state /= 62) *p++ = letters[state % 62];
  *p = 0;
}

// The mode an ordinary create of a file with 0666 gives in the folder: the folder's default ACL
// where it has one, else 0666 less the umask.
mode_t createdMode(int folder) {
  // The default ACL as the system stores it: a version word, then entries of a tag, the
  // permissions and an id.
  static unsigned char acl[4 + 8 * 64];
  ssize_t length = systemCalls.getAttribute(folder, "system.posix_acl_default", acl, sizeof acl);
  if (length >= 4) {
    unsigned ownerBits = 0;
    unsigned groupBits = 0;
    unsigned maskBits = 0;
    unsigned otherBits = 0;
    bool masked = false;
    for (ssize_t at = 4; at + 8 <= length; at += 8) {
      const unsigned tag = acl[at] | (acl[at + 1] << 8);
      const unsigned permissions = (acl[at + 2] | (acl[at + 3] << 8)) & 7u;
      if (tag == 0x01) ownerBits = permissions;
      if (tag == 0x04) groupBits = permissions;
      if (tag == 0x10) {
        maskBits = permissions;
        masked = true;
      }
      if (tag == 0x20) otherBits = permissions;
    }
    return static_cast<mode_t>(0666u & ((ownerBits << 6) | ((masked ? maskBits : groupBits) << 3) | otherBits));
  }
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Starts the new file in the folder: anonymous where the file system allows it, else under a fresh
// hidden name created exclusively (a name that exists, a planted file or link, is never opened).
// A new target's anonymous file is created as an ordinary create would make it; any other new
// file stays the runner's own, 0600, until the close.
Choice startNewFile(OutputPlace& place, Descriptor& file, int& failure, std::string_view name) {
  const mode_t mode = place.targetExisted ? 0600 : 0666;
  for (;;) {
    int fd = systemCalls.openAt(place.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      file.reset(fd);
      place.anonymous = true;
      return Choice::beside;
    }
    if (errno != EINTR) break;
    checkInterrupt();
  }
  if (isOneOf(errno, {EOPNOTSUPP, EISDIR, EINVAL})) {
    char candidate[maxEntryName];
    for (int attempt = 0; attempt < 100; ++attempt) {
      newFileName(place.target, candidate);
      int fd = systemCalls.openAt(place.folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        std::memcpy(place.newName, candidate, sizeof candidate);
        file.reset(fd);
        return Choice::beside;
      }
      if (errno == EINTR) checkInterrupt();
      if (errno != EEXIST && errno != EINTR) break;
    }
  }
  // A folder that takes no new file keeps its target only in place.
  if (isOneOf(errno, {EACCES, EPERM, EROFS, ENAMETOOLONG})) return Choice::inPlace;
  failure = openFailureCode(errno, name);
  return Choice::failed;
}

// The new file of a replaced target must carry nothing the target lacks: a folder's default ACL
// would give it an access list of its own.
Choice newFileCarriesNothing(const OutputPlace& place, Descriptor& file, int& failure, std::string_view name) {
  Choice c = attributesAllowNewFile(file.get(), failure, name);
  if (c == Choice::inPlace) {
    if (place.newName[0] != 0) systemCalls.unlinkAt(place.folder, place.newName, 0);
    file.reset(-1);
  }
  return c;
}

// Opens the output in place: created when missing, else emptied once it is known to be no open
// input of the tool, so that the system's protections of files in shared folders apply. When
// expected is given, the file opened must be the one it describes: a name that names another file
// by the time it is opened gives Choice::lookAgain, the file left as it is. A regular file that
// the kernel has already opened (through) is opened again through its descriptor, so that it is
// that very file.
Choice openInPlace(const PathName& path, std::string_view name, const struct stat* expected, PlacedOutput& placed,
                   int& failure, int through = -1) {
  struct stat st {};
  bool existed = expected != nullptr || systemCalls.stat(path.text, &st, true) == 0;
  if (expected != nullptr) st = *expected;
  bool fifo = existed && S_ISFIFO(st.st_mode);
  Descriptor fd;
  if (through >= 0 && S_ISREG(st.st_mode)) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", through);
    fd.reset(systemCalls.openAt(AT_FDCWD, link, O_RDWR | O_NOCTTY | O_CLOEXEC, 0));
    if (fd.get() < 0 && !isOneOf(errno, {ENOENT, ENOTDIR})) {
      failure = openFailureCode(errno, name);
      return Choice::failed;
    }
  }
  if (fd.get() < 0) fd.reset(openRetrying(path, (fifo ? O_WRONLY : O_RDWR) | O_CREAT, 0666));
  if (fd.get() < 0) {
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  failure = existed ? refuseReadOnly(fd.get(), name) : 0;
  if (failure == 0 && systemCalls.fstat(fd.get(), &st) != 0) failure = openFailureCode(errno, name);
  if (failure == 0 && expected != nullptr && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) {
    return Choice::lookAgain;
  }
  // A name that reached no file a moment ago and now reaches one with bytes: another file has taken
  // it meanwhile, which is not emptied.
  if (failure == 0 && !existed && S_ISREG(st.st_mode) && st.st_size != 0) return Choice::lookAgain;
  FileIdentity identity = identityOf(st);
  if (failure == 0 && S_ISREG(st.st_mode) && isStandardOutput(identity)) failure = standardOutputIsOwnFile;
  // An open input is left as it is: the tool refuses it as the same file.
  bool clash = isOpenInput(identity);
  if (failure == 0 && !clash && S_ISREG(st.st_mode) && st.st_size != 0 && systemCalls.truncate(fd.get(), 0) != 0) {
    failure = openFailureCode(errno, name);
  }
  if (failure != 0) return Choice::failed;
  // A file this run created has a new entry in its folder, which is synced with it.
  const bool created = !existed && S_ISREG(st.st_mode);
  PlaceHold place;
  if (created) {
    if (!place) {
      failure = tooManyOpenFiles;
      return Choice::failed;
    }
    static PathName folderName;
    static PathName opened;
    const char* base = nullptr;
    int unknown = 0;
    splitPath(nameOfOpened(fd.get(), opened, unknown) == Choice::beside ? opened.text : path.text, folderName, base);
    place->folder = openRetrying(folderName, O_RDONLY | O_DIRECTORY);
    if (place->folder < 0) {
      failure = openFailureCode(errno, name);
      return Choice::failed;
    }
  }
  placed.st = st;
  placed.identity = identity;
  placed.fd = fd.handOn();
  placed.place = created ? place.handOn() : nullptr;
  return Choice::inPlace;
}

// An output whose name names no file: the new file, linked under the name at the close.
Choice placeNewTarget(const PathName& path, std::string_view name, PlacedOutput& placed, int& failure) {
  static PathName folderName;
  const char* base = nullptr;
  splitPath(path.text, folderName, base);
  if (!isEntryName(base)) return Choice::inPlace;
  PlaceHold place;
  if (!place) {
    failure = tooManyOpenFiles;
    return Choice::failed;
  }
  Descriptor folder(openRetrying(folderName, O_RDONLY | O_DIRECTORY));
  if (folder.get() < 0) {
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  if (Choice c = folderAllowsRename(folder.get(), failure, name); c != Choice::beside) return c;
  place->folder = folder.handOn();
  std::memcpy(place->target, base, std::strlen(base) + 1);
  Descriptor file;
  if (Choice c = startNewFile(*place, file, failure, name); c != Choice::beside) return c;
  // The fallback's named file is the runner's alone until its close gives it its mode.
  place->giveMode = !place->anonymous;
  if (place->giveMode) place->mode = createdMode(place->folder);
  if (systemCalls.fstat(file.get(), &placed.st) != 0) {
    failure = openFailureCode(errno, name);
    if (place->newName[0] != 0) systemCalls.unlinkAt(place->folder, place->newName, 0);
    return Choice::failed;
  }
  place->beside = true;
  placed.identity = identityOf(placed.st);
  placed.fd = file.handOn();
  placed.place = place.handOn();
  return Choice::beside;
}

// An output whose name names an existing regular file of one name: tested as the shell's create
// would be, then its folder found and confirmed, then the cases in place.
Choice placeBesideTarget(const PathName& path, std::string_view name, PlacedOutput& placed, int& failure) {
  // May the runner write it? The kernel decides, as for `>`: permissions, protected files. Not
  // blocking: a FIFO that has taken the name meanwhile is looked at again.
  Descriptor target(openRetrying(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0666));
  if (target.get() < 0) {
    if (errno == ENXIO) return Choice::lookAgain;
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  struct stat st {};
  if ((failure = refuseReadOnly(target.get(), name)) != 0) return Choice::failed;
  if (systemCalls.fstat(target.get(), &st) != 0) {
    failure = openFailureCode(errno, name);
    return Choice::failed;
  }
  // What the kernel opened decides from here on, whatever the name named a moment before: written in
  // place, it is that very file.
  const auto inPlace = [&] { return openInPlace(path, name, &st, placed, failure, target.get()); };
  const auto unlessInPlace = [&](Choice c) { return c == Choice::inPlace ? inPlace() : c; };
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return inPlace();
  FileIdentity identity = identityOf(st);
  if (isStandardOutput(identity)) {
    failure = standardOutputIsOwnFile;
    return Choice::failed;
  }
  // Its folder: the one whose entry names that very file. The file has one name only, so a folder
  // that holds it is its folder: first the folder the name's text gives, and where the name's last
  // part was a link, or another file has taken the name, the folder that /proc says the kernel
  // opened it in.
  static PathName opened;
  static PathName folderName;
  Descriptor folder;
  const char* base = nullptr;
  splitPath(path.text, folderName, base);
  if (!isEntryName(base)) return inPlace();
  bool confirmed = false;
  if (Choice c = openFolder(folderName, folder, failure, name); c == Choice::failed) return c;
  if (folder.get() >= 0 && !confirmEntry(folder.get(), base, st, confirmed, failure, name)) return Choice::failed;
  // A name that moves while it is looked at (renamed to and fro) is looked up again at once: the
  // file keeps its one name in one folder, whichever name that is at the moment.
  static PathName lastFolder;
  lastFolder.text[0] = 0;
  for (int tries = 0; !confirmed && tries < maxLooksAtAChangingName; ++tries) {
    if (Choice c = nameOfOpened(target.get(), opened, failure); c != Choice::beside) return unlessInPlace(c);
    splitPath(opened.text, folderName, base);
    if (!isEntryName(base)) return inPlace();
    if (std::strcmp(folderName.text, lastFolder.text) != 0) {
      if (Choice c = openFolder(folderName, folder, failure, name); c != Choice::beside) return unlessInPlace(c);
      std::memcpy(lastFolder.text, folderName.text, std::strlen(folderName.text) + 1);
    }
    if (!confirmEntry(folder.get(), base, st, confirmed, failure, name)) return Choice::failed;
  }
  // Taken away or replaced meanwhile: the name is looked at again.
  if (!confirmed) return Choice::lookAgain;
  if (Choice c = newFileCanStandFor(target.get(), st, folder.get(), failure, name); c != Choice::beside) {
    return unlessInPlace(c);
  }
  // Its test is done: the new file takes no more descriptors than the target did.
  target.reset(-1);
  PlaceHold place;
  if (!place) {
    failure = tooManyOpenFiles;
    return Choice::failed;
  }
  place->folder = folder.handOn();
  place->targetExisted = true;
  std::memcpy(place->target, base, std::strlen(base) + 1);
  Descriptor file;
  if (Choice c = startNewFile(*place, file, failure, name); c != Choice::beside) return unlessInPlace(c);
  if (Choice c = newFileCarriesNothing(*place, file, failure, name); c != Choice::beside) return unlessInPlace(c);
  struct stat made {};
  if (systemCalls.fstat(file.get(), &made) != 0) {
    failure = openFailureCode(errno, name);
    if (place->newName[0] != 0) systemCalls.unlinkAt(place->folder, place->newName, 0);
    return Choice::failed;
  }
  place->giveOwner = made.st_uid != st.st_uid || made.st_gid != st.st_gid;
  // A named new file given to another owner could be written by that owner before its set-id bits
  // come back: such a target is written in place, where a write by another clears those bits.
  if (!place->anonymous && place->giveOwner && (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
    systemCalls.unlinkAt(place->folder, place->newName, 0);
    file.reset(-1);
    return inPlace();
  }
  place->owner = st.st_uid;
  place->group = st.st_gid;
  place->giveMode = true;
  place->mode = st.st_mode & 07777;
  place->beside = true;
  placed.st = made;
  placed.identity = identity;
  placed.fd = file.handOn();
  placed.place = place.handOn();
  return Choice::beside;
}

// One look at what the name reaches, through the kernel, and the placing it calls for.
Choice placeOnce(const PathName& path, std::string_view name, PlacedOutput& placed, int& failure) {
  struct stat st {};
  {
    Descriptor reached(openRetrying(path, O_PATH));
    if (reached.get() < 0) {
      if (errno != ENOENT) {
        failure = openFailureCode(errno, name);
        return Choice::failed;
      }
      // A plain missing entry is a new target; a dangling link is written in place.
      if (systemCalls.stat(path.text, &st, false) == 0) return Choice::inPlace;
      if (errno != ENOENT) {
        failure = openFailureCode(errno, name);
        return Choice::failed;
      }
      return placeNewTarget(path, name, placed, failure);
    }
    if (systemCalls.fstat(reached.get(), &st) != 0) {
      failure = openFailureCode(errno, name);
      return Choice::failed;
    }
  }
  if (S_ISDIR(st.st_mode)) {
    failure = accessDenied;
    return Choice::failed;
  }
  // A device, a FIFO or a file of several names keeps what its name means only when written in place.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return openInPlace(path, name, &st, placed, failure);
  }
  return placeBesideTarget(path, name, placed, failure);
}

}  // namespace

int refuseReadOnly(int fd, std::string_view name) {
  struct stat st {};
  if (systemCalls.fstat(fd, &st) != 0) return openFailureCode(errno, name);
  if (S_ISDIR(st.st_mode)) return accessDenied;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return accessDenied;
  return 0;
}

int placeOutput(const PathName& path, std::string_view name, bool inPlace, PlacedOutput& placed) {
  placed = PlacedOutput{};
  int failure = 0;
  for (int look = 1; look <= maxLooksAtAChangingName; ++look) {
    Choice c = inPlace ? openInPlace(path, name, nullptr, placed, failure) : placeOnce(path, name, placed, failure);
    // A dangling link and a name that placeOnce found no new file for.
    if (c == Choice::inPlace && placed.fd < 0) c = openInPlace(path, name, nullptr, placed, failure);
    if (c == Choice::failed) return failure != 0 ? failure : static_cast<int>(generalFailure);
    if (c != Choice::lookAgain) return 0;
    placed = PlacedOutput{};
    failure = 0;
  }
  return openFailureCode(ESTALE, name);
}

void watchNewFile(OutputPlace& place, IoBuffer& buffer, std::string_view shown) {
  place.buffer = &buffer;
  enrollNewFile(place.newName, buffer, place.folder, shown, place.targetExisted);
}

void dropNewFile(OutputPlace& place, int& fd) {
  if (fd >= 0) systemCalls.close(fd);
  fd = -1;
  if (place.newName[0] != 0) systemCalls.unlinkAt(place.folder, place.newName, 0);
  if (place.linkedAsTarget) systemCalls.unlinkAt(place.folder, place.target, 0);
  withdrawNewFile(place.newName);
  place.newName[0] = 0;
  place.linkedAsTarget = false;
}

namespace {

// Links the anonymous file into the folder: under the target's own name for a new target, else
// (or when that name has appeared meanwhile) under a fresh hidden name. Returns 0 or the errno.
int linkNewFile(OutputPlace& place, int fd) {
  char from[40];
  std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  if (!place.targetExisted) {
    if (systemCalls.linkAt(AT_FDCWD, from, place.folder, place.target, AT_SYMLINK_FOLLOW) == 0) {
      place.linkedAsTarget = true;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  char candidate[maxEntryName];
  for (int attempt = 0; attempt < 100; ++attempt) {
    newFileName(place.target, candidate);
    if (systemCalls.linkAt(AT_FDCWD, from, place.folder, candidate, AT_SYMLINK_FOLLOW) == 0) {
      std::memcpy(place.newName, candidate, sizeof candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

int nameNewFile(OutputPlace& place, int& fd, bool keepOpen) {
  int failure = 0;
  // Owner and group, then the mode: a change of owner clears the set-id bits that the mode sets.
  if (place.giveOwner && systemCalls.changeOwner(fd, place.owner, place.group) != 0) failure = writeFailureCode(errno);
  if (failure == 0 && place.giveMode && systemCalls.changeMode(fd, place.mode) != 0) failure = writeFailureCode(errno);
  if (failure == 0 && place.anonymous) {
    if (int err = linkNewFile(place, fd); err != 0) failure = writeFailureCode(err);
    // Under the target's own name it has reached its name: an interrupt from here on leaves it.
    if (failure == 0 && place.linkedAsTarget) withdrawNewFile(place.newName);
  }
  if (failure != 0) {
    dropNewFile(place, fd);
    return failure;
  }
  if (!keepOpen) {
    const int closed = systemCalls.close(fd);
    const int err = errno;
    fd = -1;
    if (closed != 0 && err != EINTR) {
      dropNewFile(place, fd);
      return writeFailureCode(err);
    }
  }
  checkInterrupt();
  if (place.newName[0] != 0 && systemCalls.renameAt(place.folder, place.newName, place.folder, place.target) != 0) {
    failure = writeFailureCode(errno);
    dropNewFile(place, fd);
    return failure;
  }
  withdrawNewFile(place.newName);
  place.newName[0] = 0;
  place.linkedAsTarget = false;
  place.beside = false;
  if (systemCalls.datasync(place.folder) != 0) failure = writeFailureCode(errno);
  checkInterrupt();
  return failure;
}

int syncFolder(const OutputPlace& place) {
  return systemCalls.datasync(place.folder) != 0 ? writeFailureCode(errno) : 0;
}

void releasePlace(OutputPlace* place) {
  if (place == nullptr) return;
  if (place->folder >= 0) systemCalls.close(place->folder);
  place->folder = -1;
  place->taken = false;
}

namespace {

// Follows the symbolic links of an input's name, so that target names the file that a read through
// the name would reach once it exists. Only for an input that names no file yet: it decides
// whether the name means an output's new file, which is then read, never written. Returns 0, or
// the errno of a name the system cannot resolve.
int followInputLinks(const PathName& name, PathName& target) {
  static PathName link;
  std::memcpy(target.text, name.text, std::strlen(name.text) + 1);
  for (int hops = 0; hops < 40; ++hops) {
    ssize_t length = systemCalls.readLink(target.text, link.text, maxPathLength - 1);
    if (length < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;
    link.text[length] = 0;
    if (link.text[0] == '/') {
      std::memcpy(target.text, link.text, static_cast<std::size_t>(length) + 1);
      continue;
    }
    // A relative link is read from the folder that holds it.
    const char* slash = std::strrchr(target.text, '/');
    std::size_t kept = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target.text) + 1;
    if (kept + static_cast<std::size_t>(length) >= maxPathLength) return ENAMETOOLONG;
    std::memcpy(target.text + kept, link.text, static_cast<std::size_t>(length) + 1);
  }
  return ELOOP;
}

}  // namespace

int openNewFileNamed(const PathName& path) {
  static PathName resolved;
  static PathName folderName;
  if (followInputLinks(path, resolved) != 0) {
    errno = ENOENT;
    return -1;
  }
  const char* base = nullptr;
  splitPath(resolved.text, folderName, base);
  struct stat here {};
  if (systemCalls.stat(folderName.text, &here, true) != 0) {
    errno = ENOENT;
    return -1;
  }
  for (auto& place : outputPlaces) {
    if (!place.taken || !place.beside || place.targetExisted) continue;
    struct stat there {};
    if (systemCalls.fstat(place.folder, &there) != 0) continue;
    if (there.st_dev != here.st_dev || there.st_ino != here.st_ino) continue;
    if (std::strcmp(place.target, base) != 0) continue;
    // The new file: by its hidden name, or through its descriptor while it has none.
    if (place.newName[0] != 0) return systemCalls.openAt(place.folder, place.newName, O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (place.buffer == nullptr) break;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", place.buffer->fd);
    return systemCalls.openAt(AT_FDCWD, link, O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
  }
  errno = ENOENT;
  return -1;
}
