// SPDX-License-Identifier: MIT
// The walk over a packet file's records.
#include "common/recordwalk.h"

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

}  // namespace

bool nextRecord(BinaryFile& file, RecordWalk& walk) {
  if (walk.end != WalkEnd::going) return false;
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
