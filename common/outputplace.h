// SPDX-License-Identifier: MIT
// Where an output goes.
//
// The contract. An output named by a file's name reaches that name only whole: its bytes go to a
// new file beside the target, in the target's folder, and that file is named over the target only
// once it is complete and synced; at any other end the new file is gone and the target keeps every
// byte it had, or stays absent.
// - The kernel resolves the name, as the shell's `>` does: the name is opened for writing through
//   the system's own calls, so that permissions and the protections of shared folders (links and
//   files of other users in sticky folders) apply; a name the kernel refuses fails with the
//   create's code. No link is read here.
// - The target's folder is the one that holds what the kernel opened (as /proc/self/fd tells it),
//   and it is confirmed, by its entry naming that very file, before anything is written. Every
//   later step goes through the folder's descriptor.
// - The new file has no name while it is written (O_TMPFILE), so that nobody can open it and a
//   crash leaves nothing. Where the file system refuses that, it is a hidden file of the folder,
//   ".<name>.XXXXXX", created exclusively, the runner's own with mode 0600 until its last byte is
//   synced; a crash may leave it, whole or not.
// - At the close the new file gets a replaced target's owner and group, then its mode; a new target
//   gets what an ordinary create in the folder gives (the umask, or the folder's default ACL).
//   Then it is linked under a hidden name and renamed over the target (a new target is linked
//   under its own name directly), and the folder is synced.
// - Written in place instead, where a new file cannot stand for the target: a device, a FIFO or
//   anything but a regular file, a file of several names, one whose owner or group the runner
//   cannot give, one with extended attributes a new file would not carry (ACLs, capabilities,
//   user.* and trusted.*, all but security.selinux), a mount point, a dangling link, a folder that
//   takes no new file, is append-only or lets the runner remove no entry, a target whose folder
//   the system cannot tell, and, where the new file has a name while it is written, a set-id target
//   of another owner or group. In place, every byte written reaches the named file at every end.
//
// The places are a table with one for every file that can be open at once (maxOpenFiles), so that
// no output finds none. A place is owned by the output's file from its create to its close.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "common/fdio.h"
#include "common/iobuffer.h"

// The longest name of a file in its folder, with its terminating 0 byte.
inline constexpr std::size_t maxEntryName = 256;

// Where one output goes: its folder, and the names of its target and new file there.
struct OutputPlace {
  bool taken = false;
  // Written to a new file that the close names over the target.
  bool beside = false;
  bool targetExisted = false;
  // The new file has no name of its own until it is linked.
  bool anonymous = false;
  // The new file holds the target's own name (a new target linked directly).
  bool linkedAsTarget = false;
  // What the target's replacement gets at the close: owner and group when they differ from the new
  // file's, and the mode.
  bool giveOwner = false;
  bool giveMode = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  // The folder, opened when the file was created so that no later limit denies its sync.
  int folder = -1;
  // The buffer that the new file is written through, once it is watched.
  const IoBuffer* buffer = nullptr;
  // The target's name in the folder, and the new file's (empty while it has none).
  char target[maxEntryName] = {};
  char newName[maxEntryName] = {};
};

// What placing an output gives: the descriptor to write, what it is, and what the name names.
struct PlacedOutput {
  int fd = -1;
  struct stat st {};
  // The target, for the same-file tests; the new file itself where there was no target.
  FileIdentity identity;
  // Null when nothing remains to be done at the close but the file's own sync.
  OutputPlace* place = nullptr;
};

// The one access rule of the opens: a file with no write permission bit is read-only for every
// user, root included, and a directory never opens as a file. Returns 0 or the failure code.
int refuseReadOnly(int fd, std::string_view name);

// Opens the output that the name gives, beside its target or, when inPlace or where a new file
// cannot stand for it, in place (created when missing, else emptied once it is known to be no open
// input). Every test is made on the target: one that may not be written fails with 5, a missing
// folder with 3, a regular file that is standard output with standardOutputIsOwnFile. Returns 0,
// or the failure code with nothing created, emptied or left open.
int placeOutput(const PathName& path, std::string_view name, bool inPlace, PlacedOutput& placed);

// Lists the new file of a place, written through the buffer, to be removed at every end but its
// naming; shown is the target's name as the caller gave it.
void watchNewFile(OutputPlace& place, IoBuffer& buffer, std::string_view shown);

// Names the synced new file over its target: owner, group and mode, the link, the rename and the
// folder's sync. Held console output is the caller's. Unless keepOpen, fd is closed and set to -1;
// kept open, the file is from then on the target, written in place. Returns 0 or the failure code:
// before the rename the new file is then gone and the target as it was; after it, the new file
// stays in place.
int nameNewFile(OutputPlace& place, int& fd, bool keepOpen);

// Removes the new file of an output that does not reach its name, and closes fd.
void dropNewFile(OutputPlace& place, int& fd);

// Syncs the folder of a file that this run created in place. Returns 0 or the failure code.
int syncFolder(const OutputPlace& place);

// Gives the place back: its folder is closed. Null does nothing.
void releasePlace(OutputPlace* place);

// While an output is written beside a target that does not exist yet, the target's name means the
// output's new file: opens that for reading and writing, or gives -1 with errno ENOENT.
int openNewFileNamed(const PathName& path);
