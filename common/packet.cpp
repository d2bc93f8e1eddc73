// SPDX-License-Identifier: MIT
// Header transfers that do not fit the file buffer, and the node list counts.
#include "common/packet.h"

PacketHeader detail::readHeaderSlow(BinaryFile& file) {
  unsigned char bytes[headerSize] = {};
  readBytes(file, bytes, headerSize);
  return decodeHeader(bytes);
}

void detail::writeHeaderSlow(BinaryFile& file, const PacketHeader& header) {
  unsigned char bytes[headerSize];
  encodeHeader(header, bytes);
  writeBytes(file, bytes, headerSize);
}

std::uint64_t nodeEntries(BinaryFile& file) { return fileSizeOf(file) / nodeNumberSize; }
