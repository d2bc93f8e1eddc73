// SPDX-License-Identifier: MIT
// Binary files: a file bound to a name and accessed in units of bytes, with a position that starts
// at 0. The empty name binds standard input or standard output, which reach the console's buffers.
// Every transfer reports into the pending failure code (status.h). A file reads ahead and writes
// behind in a buffer of its own, so small transfers cost an index and a compare; the rules stay
// those of byte-by-byte transfers, and every byte written reaches the file at every end. The slow
// paths can end the program at an interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytecopy.h"
#include "common/fdio.h"

inline constexpr std::size_t fileBufferSize = 64 * 1024;

enum class FileBinding : std::uint8_t {
  closed,
  disk,            // a file of the file system
  standardInput,   // the empty name opened for reading: the console's byte stream
  standardOutput,  // the empty name created: the console's output stream
};

enum class BufferMode : std::uint8_t { idle, reading, writing };

// Where an output goes when it is not written in place: its folder and its new file (outputplace.h).
struct OutputPlace;

struct BinaryFile {
  FileBinding binding = FileBinding::closed;
  // The name it was opened by, for the tool's report of a failure; the caller's text, which must
  // stay in place while the file is open.
  std::string_view name;
  BufferMode mode = BufferMode::idle;
  // A FIFO or a socket: it has no size, and its end is where its writer stops.
  bool stream = false;
  // A regular file, which is written through to the disk before the tool reports success.
  bool regular = false;
  // Opened for reading: it is on the list of open inputs, which no output may empty.
  bool input = false;
  // Written to since it was opened, or created or emptied by this run; syncedAt is the position of
  // the last sync.
  bool written = false;
  bool emptied = false;
  std::uint64_t syncedAt = 0;
  // What the name named when it was opened: for an output written beside its target, the target.
  FileIdentity identity;
  // An output written beside its target and renamed over it at its close, or one created in place
  // whose folder is synced then; null for every other file.
  OutputPlace* place = nullptr;
  // Size of the file as last seen; grows with the writes.
  std::uint64_t knownSize = 0;
  // reading: io.data[begin, end) holds the file's bytes from io.offset + begin on.
  // writing: io.data[0, end) is held back, to be written at io.offset.
  IoBuffer io;
};

// Before a named file is opened or created, held console output is written out; a console that
// fails makes both opens fail with its code, and nothing is opened.

// Opens an existing file for reading only at position 0. The empty name binds standard input. A
// file that the runner may read opens, whatever its write bits or its medium; a directory fails
// with 5. While an output of this run is written
// beside its target, the target's name opens that output's new file. A regular file that is
// standard output fails with standardOutputIsOwnFile. Returns false with the failure pending.
bool openBinaryInput(BinaryFile& file, std::string_view name);

// Creates the file that the name gives, for reading and writing at position 0, so that it reaches
// its name only whole: the bytes go to a new file beside the target (following a symbolic link to
// the file it names), which closeFile renames over the target once it is synced, and which every
// other end of the tool removes, the target keeping every byte it had. The empty name binds
// standard output. Where a rename would change what the name means the file is written in place,
// as createBinaryOutputInPlace does: a device or FIFO, a file with other hard links, a file whose
// owner or group the new file cannot be given, a folder that takes no new file. Every test is made
// on the target: an existing one that may not be written fails with 5, a missing folder with 3, a
// regular file that is standard output with standardOutputIsOwnFile. Returns false with the
// failure pending.
bool createBinaryOutput(BinaryFile& file, std::string_view name);

// Creates the file, or empties an existing one, and writes it in place: every byte written reaches
// the named file at every end. An existing file that may not be written fails with 5, and one that
// is open as an input of the tool is not emptied (the caller refuses it through sameOpenFile).
// Returns false with the failure pending.
bool createBinaryOutputInPlace(BinaryFile& file, std::string_view name);

// True when both names exist and name the same file (the same device and inode), through any name
// or link. A check made ahead of opening the files; the opened files are compared by sameOpenFile.
bool sameFile(std::string_view a, std::string_view b);

// True when both are open on the same file of the file system (the same device and inode, of the
// target for an output written beside it), whatever names or links opened them; false when either
// is bound to a standard stream.
bool sameOpenFile(const BinaryFile& a, const BinaryFile& b);
bool sameOpenFile(const FileIdentity& a, const BinaryFile& b);

// Closes the file; a file bound to a standard stream leaves the stream open. An output is written
// through first (writeThrough): a failure doing so, or a failed close, is a failed write. An output
// written beside its target then gets the target's mode, owner and group, is renamed over it and
// the folder synced; while a failure is pending it is removed instead, and the target stays as it
// was. Held console output is written out before the rename, so that a console that fails leaves
// the target as it was too.
void closeFile(BinaryFile& file);

// For an output written beside its target: makes it reach its name now, whole as written so far.
// It is written through and synced, named over the target and the folder synced; from then on it is
// written in place, so that every byte written reaches the name at every end. Held console output
// is not written out for it. Any other file is left as it is. A failure is a failed write; the
// target then keeps every byte it had.
void nameOutputNow(BinaryFile& file);

// Makes what was written durable: held-back bytes are written out, and a regular output is synced
// to its disk, also when nothing was written to it. Standard output is written out, and synced when
// it is a regular file; pipes and devices are not synced. A failure is a failed write.
void writeThrough(BinaryFile& file);

// The file's size in bytes, including what is held back; the position does not change.
std::uint64_t fileSizeOf(BinaryFile& file);

// The position: bytes read or written since the file was opened.
std::uint64_t filePosition(const BinaryFile& file);

// True when the position equals the size. For a FIFO or a socket: when no byte is left to read,
// which may wait for its writer.
inline bool atFileEnd(BinaryFile& file);

// Reads up to n bytes at the position, which advances by the number read. Fewer than n gives
// failure 100 (the end of the file) or the platform's failure. Returns the number read.
inline std::size_t readBytes(BinaryFile& file, void* dest, std::size_t n);

// Reads bytes up to and including the first stop byte, at most n: the bytes that many one-byte
// reads would give, taking from the read-ahead only what it already holds once one byte is read.
// Returns the number read; 0 (for n > 0) only with the failure of the first byte's read pending.
std::size_t readBytesThrough(BinaryFile& file, void* dest, std::size_t n, unsigned char stop);

// Writes n bytes at the position, which advances. A failure (101 for a short write) is pending;
// returns false then.
inline bool writeBytes(BinaryFile& file, const void* src, std::size_t n);

// Writes held-back bytes through to the file. A failure is a failed write.
void flushFile(BinaryFile& file);

// Copies up to n bytes from one file to the other, as n one-byte transfers would, but in large
// blocks (a run of 64 KiB or more is handed to the kernel where both are disk files). Returns the
// bytes copied; fewer than n means a failure is pending: 100 when the input ended, else the failure
// of the read or the write. Stops at the first failure, so the output holds exactly the bytes read
// before it.
std::uint64_t copyBytes(BinaryFile& from, BinaryFile& to, std::uint64_t n);

struct CopyResult {
  std::uint64_t copied = 0;
  int failure = 0;
};
// As copyBytes, but the failure is handed back rather than made pending, so that the caller can
// first show what was copied.
CopyResult copyBytesReturningFailure(BinaryFile& from, BinaryFile& to, std::uint64_t n);

// For codecs of fixed-size units: the next n bytes of the read-ahead, which the position then
// passes, or null when the read-ahead does not hold them (then use readBytes).
inline const unsigned char* takeBuffered(BinaryFile& file, std::size_t n);
// For scanners of records: the bytes of the read-ahead that the position has not passed (none
// while the file is not being read); takeBuffered passes them.
inline std::span<const unsigned char> heldBytes(const BinaryFile& file);
// For codecs of fixed-size units: room for the next n bytes in the write-behind buffer, which the
// caller fills and the position then passes, or null when there is none (then use writeBytes).
inline unsigned char* reserveBuffered(BinaryFile& file, std::size_t n);

// ---- Inline bodies --------------------------------------------------------------------------

namespace detail {
bool atFileEndSlow(BinaryFile& file);
std::size_t readBytesSlow(BinaryFile& file, void* dest, std::size_t n);
bool writeBytesSlow(BinaryFile& file, const void* src, std::size_t n);
}  // namespace detail

inline const unsigned char* takeBuffered(BinaryFile& file, std::size_t n) {
  if (file.mode != BufferMode::reading || file.io.end - file.io.begin < n) return nullptr;
  const unsigned char* at = file.io.data + file.io.begin;
  file.io.begin += static_cast<std::uint32_t>(n);
  return at;
}

inline std::span<const unsigned char> heldBytes(const BinaryFile& file) {
  if (file.mode != BufferMode::reading) return {};
  return {file.io.data + file.io.begin, file.io.end - file.io.begin};
}

inline unsigned char* reserveBuffered(BinaryFile& file, std::size_t n) {
  // The limit is the buffer's size while writing and nothing has failed, else 0; the buffer is
  // never left full, so a full one is written out on the slow path at once.
  if (file.io.end + n >= file.io.limit) return nullptr;
  unsigned char* at = file.io.data + file.io.end;
  file.io.end += static_cast<std::uint32_t>(n);
  return at;
}

inline bool atFileEnd(BinaryFile& file) {
  if (file.mode == BufferMode::reading && !file.stream && file.io.offset + file.io.begin < file.knownSize) return false;
  return detail::atFileEndSlow(file);
}

inline std::size_t readBytes(BinaryFile& file, void* dest, std::size_t n) {
  if (const unsigned char* at = takeBuffered(file, n)) {
    detail::copyRun(dest, at, n);
    return n;
  }
  return detail::readBytesSlow(file, dest, n);
}

inline bool writeBytes(BinaryFile& file, const void* src, std::size_t n) {
  if (unsigned char* at = reserveBuffered(file, n)) {
    detail::copyRun(at, src, n);
    return true;
  }
  return detail::writeBytesSlow(file, src, n);
}

// Skips up to n bytes at the position, which advances by the number skipped, as reading them
// would: fewer than n left gives failure 100 (the end of the file) or the platform's failure.
// A regular file is skipped by seeking where the skip goes a buffer's length or more past what its
// read-ahead holds, and those bytes are never read; a shorter skip is read, as the next read would
// read its bytes anyway. Standard input, a FIFO, a socket or a device is skipped by reading.
// Returns the number skipped.
inline std::uint64_t skipBytes(BinaryFile& file, std::uint64_t n);

namespace detail {
std::uint64_t skipBytesSlow(BinaryFile& file, std::uint64_t n);
}  // namespace detail

inline std::uint64_t skipBytes(BinaryFile& file, std::uint64_t n) {
  // Bytes the read-ahead holds are passed over in place.
  if (file.mode == BufferMode::reading && n <= file.io.end - file.io.begin) {
    file.io.begin += static_cast<std::uint32_t>(n);
    return n;
  }
  return detail::skipBytesSlow(file, n);
}
