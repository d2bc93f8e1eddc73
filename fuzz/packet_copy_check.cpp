// SPDX-License-Identifier: MIT
// TRELMOKA's copy and dump of an arbitrary input packet file, against a model of the copy.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "fuzz/reference.h"
#include "fuzz/toolrun.h"
#include "reqpacket/trelmoka_messages.h"

namespace fuzzcheck {

namespace {

// Predicts from the input bytes alone what a run of the tool must print and write, then runs the
// tool and compares. packetCopy fills a scratch folder, starts the tool and hands the same bytes
// to model, which walks them record by record. The copied flag of the Expected it gives decides
// the outcome demanded: a finished output file and status 0, or the old file untouched, status 100
// and a failure report. The result is the first mismatch in words, or an empty string.
constexpr std::size_t headerBytes = 24;
constexpr std::size_t maxTitle = 255;

struct Expected {
  std::string console;  // up to the fatal report, or the whole dialogue
  std::string output;   // what the copy wrote, a prefix of the input where it failed
  bool copied = false;  // the input ended exactly after a record
};

// Low byte first: 1Dh 0Ch gives 3101. The casts keep a byte of 80h or more from turning negative;
// the caller must have checked that two bytes are there.
unsigned field16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

std::uint32_t field32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(field16(b, at)) | static_cast<std::uint32_t>(field16(b, at + 2)) << 16;
}

std::string number(std::int64_t v) { return fuzzref::decimal(v); }

// The tool's console texts.
namespace say = trelmokaMessages;
std::string text(std::string_view part) { return std::string(part); }

// The copy as the rules give it: each unit goes to the output once it is read whole, and a unit
// read short ends the copy with failure 100. Only a run that ends with 0 puts its output in place.
Expected model(std::string_view in, std::string_view nodeList, std::uint16_t responseNode) {
  Expected e;
  std::size_t at = 0;
  auto left = [&] { return in.size() - at; };
  std::uint32_t opaqueLong = 0;
  for (;;) {
    // An empty input ends here, and so do 1 to 23 stray bytes after a whole record.
    if (left() < headerBytes) return e;
    std::string_view header = in.substr(at, headerBytes);
    at += headerBytes;
    e.output += header;
    unsigned toNode = field16(header, 0), toUser = field16(header, 2), fromNode = field16(header, 4),
             fromUser = field16(header, 6), mainType = field16(header, 8), minorType = field16(header, 10),
             listLength = field16(header, 12), comp = field16(header, 22);
    opaqueLong = field32(header, 14);
    std::uint32_t bodyLength = field32(header, 18);
    e.console += text(say::firstRecord) + "\r\n" + text(say::from) + number(fromUser) + text(say::at) +
                 number(fromNode) + text(say::to) + number(toUser) + text(say::at) + number(toNode) + "\r\n" +
                 text(say::typesIndent) + number(mainType) + text(say::typesDot) + number(minorType) + "\r\n" +
                 text(say::size) + number(bodyLength) + text(say::comp) + number(comp) + "\r\n";
    if (toNode == 0 && toUser == 0) {
      for (unsigned i = 0; i < listLength; ++i) {
        // Checked entry by entry: a list length of 3 with 5 bytes left shows two entries before
        // the copy fails.
        if (left() < 2) return e;
        e.output += in.substr(at, 2);
        e.console += text(say::listEntry) + number(field16(in, at));
        at += 2;
      }
    }
    e.console += "\r\n\r\n" + text(say::message) + "\r\n";
    std::uint64_t titleBytes = 0;
    if (mainType == 2 || mainType == 3 || mainType == 5) {
      std::string title;
      for (;;) {
        // The title runs to its zero byte whatever the body length says, so without one it takes
        // the rest of the input and is not shown.
        if (left() == 0) return e;
        char c = in[at++];
        e.output.push_back(c);
        ++titleBytes;
        if (c == 0) break;
        // Only the shown title is capped and upper-cased: 300 letters and the zero show 255
        // characters, yet all 301 bytes are copied and counted.
        if (title.size() < maxTitle) title.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      }
      if (!title.empty()) e.console += text(say::titleOpen) + title + text(say::titleClose) + "\r\n";
    }
    // The title counts as part of the body: length 10 with a title of 3 letters and its zero
    // leaves 6 bytes. A title longer than the body length leaves 0, where a plain subtraction
    // would wrap.
    std::uint64_t body = bodyLength > titleBytes ? bodyLength - titleBytes : 0;
    if (left() < body) {
      e.output += in.substr(at);
      return e;
    }
    e.output += in.substr(at, body);
    at += body;
    e.console += text(say::recordClose);
    // Only an input that ends exactly here succeeds; any further byte starts another header.
    if (left() == 0) break;
  }
  e.copied = true;
  e.console += text(say::askNodeList) + text(say::registered) + "1\r\n" + text(say::askResponseNode) +
               text(say::boards) + "1\r\n" + text(say::listEntry) + number(field16(nodeList, 0)) + text(say::done) +
               "\r\n";
  // The appended request has the header layout read above: destination 0 and 0, so a list follows,
  // one list entry (offset 12) and a body of one byte (offset 18). The node list and the final
  // zero byte supply these, so nodeList must hold exactly one two-byte entry.
  std::string request(headerBytes, '\0');
  request[4] = static_cast<char>(responseNode & 0xFF);
  request[5] = static_cast<char>(responseNode >> 8);
  request[8] = 20;
  request[12] = 1;
  for (int i = 0; i < 4; ++i) request[14 + i] = static_cast<char>(opaqueLong >> (8 * i) & 0xFF);
  request[18] = 1;
  e.output += request + std::string(nodeList) + std::string(1, '\0');
  return e;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "Runtime error 100 at XXXX:XXXX." and CR LF.
bool isShortReadReport(std::string_view text) {
  constexpr std::string_view start = "Runtime error 100 at ";
  // The length test, 21 + 9 + 3 = 33, comes first so that the indexing below stays in range. Any
  // address of the right form is accepted.
  if (text.size() != start.size() + 9 + 3 || text.substr(0, start.size()) != start) return false;
  std::string_view location = text.substr(start.size(), 9);
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 4 ? location[i] != ':' : !isHex(location[i])) return false;
  }
  return text.substr(start.size() + 9) == ".\r\n";
}

}  // namespace

std::string packetCopy(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Inputs of odd length go to the disk, where the body copy may take the kernel's path.
  const std::string& folder = fuzzrun::scratchFolder(size % 2 == 0);
  const std::string inPath = folder + "/in.pkt", outPath = folder + "/out.pkt", listPath = folder + "/n.lst";
  const std::string nodeList("\x05\x00", 2);
  // An earlier packet: one empty record, shorter than anything a run writes.
  const std::string stale(24, '\0');
  fuzzrun::writeWhole(inPath, input);
  fuzzrun::writeWhole(listPath, nodeList);
  fuzzrun::writeWhole(outPath, stale);
  // Taken after the three files are written, so that only names the run itself adds count as left
  // behind.
  const std::vector<std::string> before = fuzzrun::entriesOf(folder);

  fuzzrun::ToolRun run = fuzzrun::runTool(TRELMOKA_PATH, {inPath, outPath}, listPath + "\n3101\n");
  const std::string output = fuzzrun::readWhole(outPath);
  const Expected want = model(input, nodeList, 3101);
  const std::string what = " for the input " + fuzzref::printable(input);

  // Comes first because a killed run may have a partial console and a signal status, which the
  // later checks would report misleadingly.
  if (run.hung) return "TRELMOKA did not end within its time limit" + what;
  if (std::string wrong = fuzzrun::standardErrorProblem(run, "trelmoka"); !wrong.empty()) return wrong + what;
  if (fuzzrun::readWhole(inPath) != input) return "the input packet file was changed" + what;
  if (std::string left = fuzzrun::entryLeft(folder, before); !left.empty()) return "the run left " + left + what;
  if (!want.copied && output != stale) {
    return "a failed run changed the output packet file to " + fuzzref::printable(output) + what;
  }
  if (want.copied && output != want.output) {
    return "the output packet file is " + fuzzref::printable(output) + ", want " + fuzzref::printable(want.output) +
           what;
  }
  int wantStatus = want.copied ? 0 : 100;
  if (run.status != wantStatus) return "exit status " + number(run.status) + ", want " + number(wantStatus) + what;
  std::string_view console = run.out;
  // After the predicted text a successful run must show nothing more, and a failed one exactly the
  // 33 characters of the report.
  if (console.substr(0, want.console.size()) != want.console ||
      (want.copied ? console.size() != want.console.size()
                   : !isShortReadReport(console.substr(std::min(console.size(), want.console.size()))))) {
    return "the console shows " + fuzzref::printable(run.out, 4000) + ", want " +
           fuzzref::printable(want.console, 4000) + (want.copied ? "" : " and the report of failure 100") + what;
  }
  return {};
}

}  // namespace fuzzcheck
