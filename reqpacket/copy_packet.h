// SPDX-License-Identifier: MIT
// The copy and dump of TRELMOKA's two-file mode: every record of the input packet file goes to the
// output packet file unchanged while its header, distribution list and title are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/binfile.h"
#include "common/packet.h"

// The longest title text shown; longer titles are still copied whole.
inline constexpr std::size_t maxTitleLength = 255;

// A title as shown, in an array of its own bound.
struct Title {
  std::size_t length = 0;
  char chars[maxTitleLength];
  operator std::string_view() const { return {chars, length}; }
  bool empty() const { return length == 0; }
};

// REQUIRES: inFile open at position 0, outFile open and empty.
// Copies every record of inFile into outFile, each unit written right after it is read, and shows
// each record on the console, ending with a lone ">" and no line end. Returns with inFile closed
// and header holding the last record's header. Can end the program: every transfer, console write,
// end test and close is a fatal step, so an input that does not end exactly after a record ends it
// with failure 100, the output then holding every byte read before the failing transfer.
void copyPacket(BinaryFile& inFile, BinaryFile& outFile, PacketHeader& header);

// For main types 2, 3 and 5: copies body bytes from inFile to outFile up to and including the first
// 0 byte, whatever the body's length, and gives them upper-cased ("a" to "z" only), at most
// maxTitleLength of them, without the 0 byte. Other main types read nothing and give the empty
// text. titleByteCount is set to the bytes copied, the 0 byte included. Can end the program: a
// failing transfer is a fatal step, and a byte is written only once it was read.
Title extractTitle(BinaryFile& inFile, BinaryFile& outFile, const PacketHeader& header, std::uint64_t& titleByteCount);
