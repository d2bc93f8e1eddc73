// SPDX-License-Identifier: MIT
// The expected bytes, written out by hand.
#include "testkit/records.h"

namespace testkit {

// Builds the expected bytes field by field: le16 and le32 split numbers low byte first, header
// joins such fields into 24 bytes, and requestRecord and distributionHeader fill a Header and pass
// it on. The mark functions derive console output from sizes, while isReport reuses report's own
// text as the prefix it matches.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  s.reserve(values.size());
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The braces make a list of two chars, so zero bytes count: 20 gives 14 00 in hexadecimal, length
// 2.
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 24)};
}

std::string header(const Header& h) {
  return le16(h.toNode) + le16(h.toUser) + le16(h.fromNode) + le16(h.fromUser) + le16(h.mainType) + le16(h.minorType) +
         le16(h.listLength) + le32(h.opaqueLong) + le32(h.bodyLength) + le16(h.comp);
}

std::string nodeList(std::initializer_list<std::uint16_t> numbers) {
  std::string s;
  for (std::uint16_t n : numbers) s += le16(n);
  return s;
}

std::string requestRecord(std::uint16_t responseNode, std::string_view nodeListFile, std::uint32_t opaqueLong) {
  // Whole entries only: 5 bytes give 2 entries, and 4 bytes are copied below.
  const std::size_t entries = nodeListFile.size() / 2;
  Header h;
  h.fromNode = responseNode;
  h.mainType = 20;
  h.listLength = static_cast<std::uint16_t>(entries);
  h.opaqueLong = opaqueLong;
  h.bodyLength = 1;
  return header(h) + std::string(nodeListFile.substr(0, entries * 2)) + std::string(1, '\0');
}

std::string quastelListMarks(std::uint64_t entries) {
  return entries == 0 ? std::string() : std::string(quastelMessages::listMark);
}

std::string quastelBodyMarks(std::uint64_t bytes) {
  std::string marks;
  // Rounds up: 0 bytes give no mark, 1048576 give one, 1048577 give two.
  for (std::uint64_t block = 0; block * quastelBodyBlock < bytes; ++block) marks += quastelMessages::bodyMark;
  return marks;
}

std::string distributionHeader(std::uint16_t subsX, std::uint16_t entries, std::uint32_t bodyLength) {
  Header h;
  h.fromNode = 3101;
  h.fromUser = 1;
  h.mainType = 9;
  h.minorType = subsX;
  h.listLength = entries;
  h.bodyLength = bodyLength;
  return header(h);
}

std::string report(int code, std::string_view location) {
  // Keeps leading zeros, so 5 becomes "005"; the array has no closing 0, hence the explicit length
  // below.
  const char digits[] = {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10)};
  return "Runtime error " + std::string(digits, 3) + " at " + std::string(location) + ".\r\n";
}

bool isReport(std::string_view text, int code, std::string* location) {
  const std::string lead = report(code, "").substr(0, 21);  // "Runtime error NNN at "
  // The 12 are nine location characters plus ".\r\n". Checking the size first keeps the later
  // substr calls in range.
  if (text.size() != lead.size() + 12 || text.substr(0, lead.size()) != lead ||
      text.substr(text.size() - 3) != ".\r\n") {
    return false;
  }
  const std::string_view found = text.substr(lead.size(), 9);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const bool hex = (found[i] >= '0' && found[i] <= '9') || (found[i] >= 'A' && found[i] <= 'F');
    if (i == 4 ? found[i] != ':' : !hex) return false;
  }
  // Reached only on a full match, so a false result leaves *location untouched.
  if (location != nullptr) *location = std::string(found);
  return true;
}

}  // namespace testkit
