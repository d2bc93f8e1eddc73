// The bytes the tools write, spelled out by hand for the expectations: little-endian fields, packet
// headers, request records, banners and the fatal report. Kept apart from the library's codec, so
// that a fault in the codec cannot hide in the expected bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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

// The first line each tool shows (TRELMOKA and NODEADD show none).
inline const std::string quastelBanner =
    "SUBS.LST Distribution - Copyright (c) the boardtools project. All rights reserved.\r\n";
inline const std::string bravintoBanner =
    "CONNECT.NET->SUBS.LSTGEN - Copyright (c) the boardtools project. All rights reserved.\r\n";
inline const std::string virdaneBanner = "Virdane v1.0 Copyright (c) the boardtools project. All rights reserved.\r\n";

// The line that refuses a word beginning with "-" that is not an option of the tool.
inline std::string unknownOption(std::string_view word) {
  const std::string w(word);
  return "Unknown option " + w + ": a file whose name begins with - is named ./" + w + "\r\n";
}

// The fatal report "Runtime error NNN at XXXX:XXXX." CR LF, for a location taken from a table of
// steps (testkit/steps.h).
std::string report(int code, std::string_view location);

// True when text is exactly "Runtime error NNN at XXXX:XXXX." CR LF for the code, the location being
// any four and four upper-case hexadecimal digits; the location found is put in *location.
bool isReport(std::string_view text, int code, std::string* location = nullptr);

}  // namespace testkit
