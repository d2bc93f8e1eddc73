// Packet files and node list files. A packet file is records back to back, each a 24-byte header,
// a distribution list (only when addressed to user 0 at node 0) and a body. Every field is a
// little-endian unsigned integer, packed with nothing between:
//
//   offset  0  toNode      16    offset 12  listLength  16
//   offset  2  toUser      16    offset 14  opaqueLong  32
//   offset  4  fromNode    16    offset 18  bodyLength  32
//   offset  6  fromUser    16    offset 22  comp        16
//   offset  8  mainType    16
//   offset 10  minorType   16
//
// A node list file is node numbers of 2 bytes each, little-endian, with no header.
#pragma once

#include <cstdint>

#include "common/binfile.h"

inline constexpr std::size_t headerSize = 2 + 2 + 2 + 2 + 2 + 2 + 2 + 4 + 4 + 2;
inline constexpr std::size_t nodeNumberSize = 2;
// listLength has 16 bits: a record lists at most this many nodes.
inline constexpr std::uint32_t maxListLength = 0xFFFF;

struct PacketHeader {
  std::uint16_t toNode = 0;
  std::uint16_t toUser = 0;
  std::uint16_t fromNode = 0;
  std::uint16_t fromUser = 0;
  std::uint16_t mainType = 0;
  std::uint16_t minorType = 0;
  std::uint16_t listLength = 0;
  std::uint32_t opaqueLong = 0;
  std::uint32_t bodyLength = 0;
  std::uint16_t comp = 0;
};

// A record addressed to user 0 at node 0 carries a distribution list.
inline bool hasDistributionList(const PacketHeader& header) { return header.toNode == 0 && header.toUser == 0; }

// REQUIRES: bytes holds headerSize bytes.
PacketHeader decodeHeader(const unsigned char* bytes);
void encodeHeader(const PacketHeader& header, unsigned char* bytes);

// One transfer of 24 bytes. A short read takes the bytes that are there (the rest of the header
// is 0) and leaves failure 100 pending.
PacketHeader readHeader(BinaryFile& file);
void writeHeader(BinaryFile& file, const PacketHeader& header);

// The integer half of the file's size, low 16 bits.
std::uint16_t nodeCount(BinaryFile& file);
// The full integer half of the file's size, for the tests against maxListLength.
std::uint64_t nodeEntries(BinaryFile& file);

// One transfer of 2 bytes; a short read leaves failure 100 pending and gives the bytes read.
inline std::uint16_t readNodeNumber(BinaryFile& file) {
  unsigned char bytes[nodeNumberSize] = {0, 0};
  readBytes(file, bytes, nodeNumberSize);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline void writeNodeNumber(BinaryFile& file, std::uint16_t number) {
  const unsigned char bytes[nodeNumberSize] = {static_cast<unsigned char>(number & 0xFF),
                                               static_cast<unsigned char>(number >> 8)};
  writeBytes(file, bytes, nodeNumberSize);
}
