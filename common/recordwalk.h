// SPDX-License-Identifier: MIT
// The walk over the records of a packet file, header by header: each header is read, and the
// distribution list and the body behind it are skipped (by seeking, where the file can), so that
// the walk costs a read of 24 bytes a record however large the bodies are. A file is a whole packet
// when its records run exactly to its end.
#pragma once

#include <cstdint>

#include "common/binfile.h"
#include "common/packet.h"

// The bytes of the distribution list that follow the header: 2 a node when the record has a list,
// else none, whatever listLength holds.
inline std::uint64_t listBytesOf(const PacketHeader& header) {
  return hasDistributionList(header) ? std::uint64_t{header.listLength} * nodeNumberSize : 0;
}

// The whole record's length: header, list and body.
inline std::uint64_t recordLengthOf(const PacketHeader& header) {
  return headerSize + listBytesOf(header) + header.bodyLength;
}

enum class WalkEnd : std::uint8_t {
  going,         // a whole record was found, and the walk goes on
  whole,         // the records ran exactly to the end of the file
  insideHeader,  // the file ends inside a record's header
  pastEnd,       // a record ends past the end of the file
  failed,        // the file could not be read
};

// Where the walk stands. Starts at the file's position 0, with nothing pending.
struct RecordWalk {
  WalkEnd end = WalkEnd::going;
  // The records found whole so far.
  std::uint64_t records = 0;
  // Where the last record met begins: the whole one just found, or the one that breaks. Set by
  // each step of the walk.
  std::uint64_t offset{};
  // Where the record after it begins.
  std::uint64_t next = 0;
  // The last record's header: of the last whole one, or of the one that ends past the end.
  PacketHeader header;
  // insideHeader: the bytes of the header that the file holds. pastEnd: how many bytes past the
  // end of the file the record ends.
  std::uint64_t headerBytes = 0;
  std::uint64_t missing = 0;
  // failed: the failure code of the read, which is no longer pending, and the platform's failure
  // number behind it (0 when there is none).
  int failure = 0;
  int cause = 0;
};

// Walks over the next record of the file, which is open for reading at walk.next. True when a
// whole record was found (walk.header at walk.offset); false when the walk has ended, as walk.end
// says, the record that breaks then at walk.offset, number walk.records + 1. Leaves no failure
// pending.
bool nextRecord(BinaryFile& file, RecordWalk& walk);

// Walks over every record to the end, as calling nextRecord until it gives false does, for a walk
// that needs only its end: how far the records run and where one breaks.
void walkToEnd(BinaryFile& file, RecordWalk& walk);
