// SPDX-License-Identifier: MIT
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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Decodes or encodes the 24 bytes of a header. REQUIRES: bytes holds headerSize bytes.
inline PacketHeader decodeHeader(const unsigned char* bytes);
inline void encodeHeader(const PacketHeader& header, unsigned char* bytes);

// One transfer of 24 bytes. A short read takes the bytes that are there (the rest of the header
// is 0) and leaves failure 100 pending.
inline PacketHeader readHeader(BinaryFile& file);
inline void writeHeader(BinaryFile& file, const PacketHeader& header);

// The integer half of the file's size, in full, for the tests against maxListLength.
std::uint64_t nodeEntries(BinaryFile& file);

// One transfer of 2 bytes; a short read leaves failure 100 pending and gives the bytes read.
inline std::uint16_t readNodeNumber(BinaryFile& file);
inline void writeNodeNumber(BinaryFile& file, std::uint16_t number);

// ---- Inline bodies --------------------------------------------------------------------------

namespace detail {
// Fields are little-endian: on a little-endian machine a field is its bytes as they are.
template <typename Field>
Field getField(const unsigned char* p) {
  Field v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) v = static_cast<Field>(v | static_cast<Field>(p[i]) << (8 * i));
  }
  return v;
}

template <typename Field>
void putField(unsigned char* p, Field v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

PacketHeader readHeaderSlow(BinaryFile& file);
void writeHeaderSlow(BinaryFile& file, const PacketHeader& header);
}  // namespace detail

inline PacketHeader decodeHeader(const unsigned char* bytes) {
  using detail::getField;
  PacketHeader h;
  h.toNode = getField<std::uint16_t>(bytes + 0);
  h.toUser = getField<std::uint16_t>(bytes + 2);
  h.fromNode = getField<std::uint16_t>(bytes + 4);
  h.fromUser = getField<std::uint16_t>(bytes + 6);
  h.mainType = getField<std::uint16_t>(bytes + 8);
  h.minorType = getField<std::uint16_t>(bytes + 10);
  h.listLength = getField<std::uint16_t>(bytes + 12);
  h.opaqueLong = getField<std::uint32_t>(bytes + 14);
  h.bodyLength = getField<std::uint32_t>(bytes + 18);
  h.comp = getField<std::uint16_t>(bytes + 22);
  return h;
}

inline void encodeHeader(const PacketHeader& h, unsigned char* bytes) {
  using detail::putField;
  putField(bytes + 0, h.toNode);
  putField(bytes + 2, h.toUser);
  putField(bytes + 4, h.fromNode);
  putField(bytes + 6, h.fromUser);
  putField(bytes + 8, h.mainType);
  putField(bytes + 10, h.minorType);
  putField(bytes + 12, h.listLength);
  putField(bytes + 14, h.opaqueLong);
  putField(bytes + 18, h.bodyLength);
  putField(bytes + 22, h.comp);
}

// Headers and node numbers are decoded and encoded in place when the file's buffer holds them.
inline PacketHeader readHeader(BinaryFile& file) {
  if (const unsigned char* at = takeBuffered(file, headerSize)) return decodeHeader(at);
  return detail::readHeaderSlow(file);
}

inline void writeHeader(BinaryFile& file, const PacketHeader& header) {
  if (unsigned char* at = reserveBuffered(file, headerSize)) {
    encodeHeader(header, at);
    return;
  }
  detail::writeHeaderSlow(file, header);
}

inline std::uint16_t readNodeNumber(BinaryFile& file) {
  if (const unsigned char* at = takeBuffered(file, nodeNumberSize)) return detail::getField<std::uint16_t>(at);
  unsigned char bytes[nodeNumberSize] = {0, 0};
  readBytes(file, bytes, nodeNumberSize);
  return detail::getField<std::uint16_t>(bytes);
}

inline void writeNodeNumber(BinaryFile& file, std::uint16_t number) {
  if (unsigned char* at = reserveBuffered(file, nodeNumberSize)) {
    detail::putField(at, number);
    return;
  }
  unsigned char bytes[nodeNumberSize];
  detail::putField(bytes, number);
  writeBytes(file, bytes, nodeNumberSize);
}
