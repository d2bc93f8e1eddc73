// The packet header codec and the node list counts.
#include "common/packet.h"

namespace {

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

PacketHeader decodeHeader(const unsigned char* bytes) {
  PacketHeader h;
  h.toNode = get16(bytes + 0);
  h.toUser = get16(bytes + 2);
  h.fromNode = get16(bytes + 4);
  h.fromUser = get16(bytes + 6);
  h.mainType = get16(bytes + 8);
  h.minorType = get16(bytes + 10);
  h.listLength = get16(bytes + 12);
  h.opaqueLong = get32(bytes + 14);
  h.bodyLength = get32(bytes + 18);
  h.comp = get16(bytes + 22);
  return h;
}

void encodeHeader(const PacketHeader& h, unsigned char* bytes) {
  put16(bytes + 0, h.toNode);
  put16(bytes + 2, h.toUser);
  put16(bytes + 4, h.fromNode);
  put16(bytes + 6, h.fromUser);
  put16(bytes + 8, h.mainType);
  put16(bytes + 10, h.minorType);
  put16(bytes + 12, h.listLength);
  put32(bytes + 14, h.opaqueLong);
  put32(bytes + 18, h.bodyLength);
  put16(bytes + 22, h.comp);
}

PacketHeader readHeader(BinaryFile& file) {
  unsigned char bytes[headerSize] = {};
  readBytes(file, bytes, headerSize);
  return decodeHeader(bytes);
}

void writeHeader(BinaryFile& file, const PacketHeader& header) {
  unsigned char bytes[headerSize];
  encodeHeader(header, bytes);
  writeBytes(file, bytes, headerSize);
}

std::uint64_t nodeEntries(BinaryFile& file) { return fileSizeOf(file) / nodeNumberSize; }

std::uint16_t nodeCount(BinaryFile& file) { return static_cast<std::uint16_t>(nodeEntries(file) & 0xFFFF); }
