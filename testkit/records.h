// SPDX-License-Identifier: MIT
// The bytes the tools write, spelled out by hand for the expectations: little-endian fields, packet
// headers, request records and the fatal report. Kept apart from the library's codec, so that a
// fault in the codec cannot hide in the expected bytes. The console texts come from the tools'
// lists of messages, which the manual pages and a test per tool that spells them check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/messages.h"
#include "connconv/bravinto_messages.h"
#include "distpacket/quastel_messages.h"
#include "nodelist/nodeadd_messages.h"
#include "nodelist/virdane_messages.h"
#include "reqpacket/trelmoka_messages.h"

namespace testkit {

// Each value one byte, in order: bytes({0x65, 0x00, 0xCA, 0x00}).
std::string bytes(std::initializer_list<int> values);

// A literal with every byte it spells, its 0 bytes included, without the closing 0:
// bytes("\x05\x00\x06\x00") is 4 bytes.
template <std::size_t n>
std::string bytes(const char (&literal)[n]) {
  return std::string(literal, n - 1);
}

std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);

// The 24-byte packet header, field by field in file order.
struct Header {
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
std::string header(const Header& h);

// A node list file, or a distribution list, of these numbers.
std::string nodeList(std::initializer_list<std::uint16_t> numbers);

// TRELMOKA's request record for the node list file's bytes (its odd last byte left out) and the
// response node: main type 20 to every listed node, a body of one 0 byte, and the opaqueLong of the
// last record copied before it.
std::string requestRecord(std::uint16_t responseNode, std::string_view nodeListFile, std::uint32_t opaqueLong = 0);

// QUASTEL's record header: from user 1 at node 3101, main type 9, to every listed node.
std::string distributionHeader(std::uint16_t subsX, std::uint16_t entries, std::uint32_t bodyLength);

// QUASTEL's marks on any standard output, one group per block copied: one group for a list of at
// least one entry, and one for each started MiB of a body of so many bytes.
inline constexpr std::uint64_t quastelBodyBlock = 1 << 20;
std::string quastelListMarks(std::uint64_t entries);
std::string quastelBodyMarks(std::uint64_t bytes);

// The text followed by the console's line end, CR LF.
inline std::string line(std::string_view text) { return std::string(text) + "\r\n"; }

// The first line each tool shows (TRELMOKA and NODEADD show none): its banner and the rights notice.
inline const std::string quastelBanner =
    line(std::string(quastelMessages::banner) + std::string(libraryMessages::rightsNotice));
inline const std::string bravintoBanner =
    line(std::string(bravintoMessages::banner) + std::string(libraryMessages::rightsNotice));
inline const std::string virdaneBanner =
    line(std::string(virdaneMessages::banner) + std::string(libraryMessages::rightsNotice));

// BRAVINTO's closing line, "Done! N Nodes processed", for the count.
inline std::string bravintoDone(std::string_view count) {
  return std::string(bravintoMessages::done) + std::string(count) + line(bravintoMessages::nodesProcessed);
}

// NODEADD's line after a typed line, "Error: N", for the position where its conversion stopped.
inline std::string nodeaddError(std::string_view position) {
  return std::string(nodeaddMessages::errorPosition) + line(position);
}

// The line that refuses a word beginning with "-" that is not an option of the tool.
inline std::string unknownOption(std::string_view word) {
  const std::string w(word);
  return std::string(libraryMessages::unknownOption) + w + std::string(libraryMessages::unknownOptionRule) + w + "\r\n";
}

// The fatal report "Runtime error NNN at XXXX:XXXX." CR LF, for a location taken from a table of
// steps (testkit/steps.h).
std::string report(int code, std::string_view location);

// True when text is exactly "Runtime error NNN at XXXX:XXXX." CR LF for the code, the location being
// any four and four upper-case hexadecimal digits; the location found is put in *location.
bool isReport(std::string_view text, int code, std::string* location = nullptr);

}  // namespace testkit
