// SPDX-License-Identifier: MIT
// The walk over a packet file's records.
#include "common/recordwalk.h"

#include <cstdint>
#include <span>

#include "common/status.h"

namespace {

// Ends the walk at a failed transfer: the end of the file is a break of the kind given, any other
// failure a failed read.
bool endAt(RecordWalk& walk, WalkEnd atFileEnd) {
  const int failure = pendingIoFailure();
  const int cause = failedErrno(failure);
  takeIoFailure();
  if (failure == shortRead) {
    walk.end = atFileEnd;
    return false;
  }
  walk.end = WalkEnd::failed;
  walk.failure = failure;
  walk.cause = cause;
  return false;
}

// Passes every whole record that the read-ahead holds, in one scan with no copy; the walk then
// stands after the last of them.
void passHeldRecords(BinaryFile& file, RecordWalk& walk) {
  const std::span<const unsigned char> held = heldBytes(file);
  std::size_t at = 0;
  std::size_t last = 0;
  std::uint64_t count = 0;
  // Each record's place depends on the length of the one before, a chain of loads. Records of a
  // packet are often alike: where one is as long as the one before, the next is found from that
  // length, which the processor can follow ahead of the loads (a record of another length costs a
  // mispredicted branch, about what the chain costs).
  std::size_t previous = 0;
  while (held.size() - at >= headerSize) {
    const std::uint64_t length = recordLengthOf(decodeHeader(held.data() + at));
    if (length > held.size() - at) break;
    last = at;
    if (__builtin_expect(length == previous, 1)) {
      at += previous;
    } else {
      previous = static_cast<std::size_t>(length);
      at += previous;
    }
    ++count;
  }
  if (count != 0) {
    walk.header = decodeHeader(held.data() + last);
    walk.offset = walk.next + last;
    walk.next += at;
    walk.records += count;
    takeBuffered(file, at);
  }
}

// The next record read header by header: one that the read-ahead does not hold whole.
bool readNextRecord(BinaryFile& file, RecordWalk& walk) {
  walk.offset = walk.next;
  unsigned char bytes[headerSize] = {};
  const std::size_t got = readBytes(file, bytes, headerSize);
  if (got < headerSize) {
    walk.headerBytes = got;
    // No byte after the last record: the file is whole.
    return endAt(walk, got == 0 ? WalkEnd::whole : WalkEnd::insideHeader);
  }
  walk.header = decodeHeader(bytes);
  const std::uint64_t rest = listBytesOf(walk.header) + walk.header.bodyLength;
  const std::uint64_t skipped = skipBytes(file, rest);
  if (skipped < rest) {
    walk.missing = rest - skipped;
    return endAt(walk, WalkEnd::pastEnd);
  }
  ++walk.records;
  walk.next += headerSize + rest;
  return true;
}

}  // namespace

bool nextRecord(BinaryFile& file, RecordWalk& walk) {
  if (walk.end != WalkEnd::going) return false;
  // Most records lie whole in the read-ahead: passed there at once, with no copy.
  if (const std::span<const unsigned char> held = heldBytes(file); held.size() >= headerSize) {
    const PacketHeader header = decodeHeader(held.data());
    if (const std::uint64_t length = recordLengthOf(header); length <= held.size()) {
      takeBuffered(file, static_cast<std::size_t>(length));
      walk.offset = walk.next;
      walk.header = header;
      walk.next += length;
      ++walk.records;
      return true;
    }
  }
  return readNextRecord(file, walk);
}

void walkToEnd(BinaryFile& file, RecordWalk& walk) {
  while (walk.end == WalkEnd::going) {
    passHeldRecords(file, walk);
    readNextRecord(file, walk);
  }
}
