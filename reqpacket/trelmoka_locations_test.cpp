// SPDX-License-Identifier: MIT
// Where TRELMOKA reports each failure: one row for every step of its lists makes that step fail,
// by the fault seam or by a real cause, and finds the step's own location in the report on the
// console and in the line on standard error. A step that no behaviour can make fail is named with
// the reason instead, and every step of the lists is in the one table or the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/stepruns.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::bytes;

const std::string tool = TRELMOKA_PATH;
const std::string faulty = TRELMOKA_FAULTY_PATH;
constexpr std::size_t consoleHolds = 64 * 1024;

using Run = testkit::StepRun;
using testkit::fault;
using testkit::with;

testkit::RunResult runIn(const Run& run, const std::string& exe, const testkit::TempDir& dir) {
  return testkit::runStep(run, exe, dir);
}

// ---- Fixtures ---------------------------------------------------------------------------------

// Nodes 10000, 10001, ... : a list of count entries.
std::string nodeList(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    const auto node = static_cast<std::uint16_t>(10000 + i % 50000);
    list += static_cast<char>(node & 0xFF);
    list += static_cast<char>(node >> 8);
  }
  return list;
}

// A node whose " @N" takes width bytes on the console (3 to 7).
std::uint16_t nodeOfWidth(std::size_t width) {
  static constexpr std::uint16_t nodes[] = {1, 10, 100, 1000, 10000};
  return nodes[width - 3];
}

// A record of main type 2 from 1@3101 with the title Hello and the body "xyz", whose distribution
// list takes listWidth bytes on the console (3 to 7 bytes a node).
std::string record(std::size_t listWidth, const std::string& body = std::string("Hello\0xyz", 9)) {
  std::vector<std::uint16_t> list;
  while (listWidth > 0) {
    std::size_t width = listWidth >= 10 || listWidth == 7 ? 7 : listWidth > 7 ? 4 : listWidth;
    list.push_back(nodeOfWidth(width));
    listWidth -= width;
  }
  std::string r = bytes({0x00, 0x00, 0x00, 0x00, 0x1D, 0x0C, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00});
  r += static_cast<char>(list.size() & 0xFF);
  r += static_cast<char>(list.size() >> 8);
  r += bytes({0x00, 0x00, 0x00, 0x00});
  r += static_cast<char>(body.size() & 0xFF);
  r += static_cast<char>(body.size() >> 8 & 0xFF);
  r += bytes({0x00, 0x00, 0x00, 0x00});
  for (std::uint16_t node : list) {
    r += static_cast<char>(node & 0xFF);
    r += static_cast<char>(node >> 8);
  }
  return r + body;
}

Run oneFile(const std::string& list = nodeList(2)) {
  Run r;
  r.args = {"out.pkt"};
  r.input = "nodes.lst\n3101\n";
  r.files = {{"nodes.lst", list}};
  return r;
}

Run twoFile(const std::string& packet) {
  Run r = oneFile();
  r.args = {"in.pkt", "out.pkt"};
  r.files["in.pkt"] = packet;
  return r;
}

// Two-file mode whose first record's list is widened so that the nth occurrence (from 1) of the
// marker (skip bytes into it) begins exactly where the console's buffer is full: the write of that text is the first to
// write the console out. Standard output is /dev/full, so that first write fails.
Run consoleFullAt(const std::string& marker, int nth, std::size_t skip = 0) {
  const auto build = [](std::size_t width) { return twoFile(record(width) + record(7)); };
  testkit::TempDir dir;
  const std::string out = runIn(build(3), tool, dir).out;
  std::size_t at = std::string::npos;
  for (int i = 0; i < nth; ++i) at = out.find(marker, at + 1);
  EXPECT_NE(at, std::string::npos) << marker;
  at += skip;
  EXPECT_LE(at, consoleHolds - 3);
  Run r = build(3 + consoleHolds - at);
  r.options.stdoutPath = "/dev/full";
  return r;
}

// The output's buffer is written out as it fills. Two-file mode under a file-size limit: a first
// record of 29 + 2 * nodes bytes, then more records; the first write of the output file fails.
Run outputFullAt(std::size_t nodes, int more) {
  std::string packet = record(7 * nodes, std::string("Hell\0", 5));
  for (int i = 0; i < more; ++i) packet += record(7);
  return with(twoFile(packet), [](Run& r) { r.options.fileSizeLimit = 1000; });
}

// The console is written out as standard input is read and before a file is opened; after the node
// list is opened, it holds what follows. One-file mode with the console's second write failing
// (its first writes out the first question), after refused answers to the second question and a
// list of count entries: bytes of the console text after the node list is opened, count + 1
// questions of the node.
const std::string registered = "Input File Registered... Size: 1\r\n";
const std::string askNode = "What Node should responses be sent to? ";

Run consoleFailsAfter(std::size_t refused, const std::string& list = nodeList(2)) {
  Run r = oneFile(list);
  r.input = "nodes.lst\n";
  for (std::size_t i = 0; i < refused; ++i) r.input += "0\n";
  r.input += "3101\n";
  r.options.environment = fault("write", 2);
  return r;
}

// So many refused answers that the question begins before the console is full and ends after.
Run consoleFullAtQuestion() {
  const std::size_t refused = (consoleHolds - registered.size()) / askNode.size();
  return consoleFailsAfter(refused);
}

// So many that the line of the count of boards is the one that fills the console.
Run consoleFullAtBoards() {
  const std::size_t refused = (consoleHolds - registered.size()) / askNode.size() - 1;
  EXPECT_LT(registered.size() + (refused + 1) * askNode.size(), consoleHolds);
  return consoleFailsAfter(refused);
}

// ---- The table ----------------------------------------------------------------------------------

using Row = testkit::StepRow;

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {trelmokaSteps::atOpenInput, "a missing input packet file",
       [] { return with(twoFile(""), [](Run& r) { r.files.erase("in.pkt"); }); }},
      {trelmokaSteps::atCreateOutput, "the create of the output failing",
       [] { return with(oneFile(), [](Run& r) { r.options.environment = fault("open", 1); }); }},
      {trelmokaSteps::atAskNodeList, "the console full at the question",
       [] { return consoleFullAt("File to Read", 1); }},
      {trelmokaSteps::atReadNodeListName, "the first read of standard input failing",
       [] { return with(oneFile(), [](Run& r) { r.options.environment = fault("read", 1); }); }},
      // Before the read waits, the copied record goes out with the console's question: its write
      // fails, the console's succeeds.
      {trelmokaSteps::atReadNodeListName, "a file-size limit, the copied record written out before the read",
       [] {
         return with(twoFile(record(7, std::string("Hello\0", 6) + std::string(2000, 'x'))),
                     [](Run& r) { r.options.fileSizeLimit = 1000; });
       }},
      {trelmokaSteps::atOpenNodeList, "a missing node list file",
       [] { return with(oneFile(), [](Run& r) { r.input = "missing.lst\n3101\n"; }); }},
      {trelmokaSteps::atAskResponseNode, "the console's write failing at the question, after refused answers",
       [] { return consoleFullAtQuestion(); }},
      {trelmokaSteps::atReadResponseNode, "standard input ending at the question",
       [] { return with(oneFile(), [](Run& r) { r.input = "nodes.lst\n"; }); }},
      {trelmokaSteps::atSizeNodeList, "the fstat of the node list failing",
       [] { return with(oneFile(), [](Run& r) { r.options.environment = fault("fstat", 7); }); }},
      {trelmokaSteps::atShowBoards, "the console's write failing at that line, after refused answers",
       [] { return consoleFullAtBoards(); }},
      {trelmokaSteps::atReadEntry, "the read of the node list failing",
       [] { return with(oneFile(), [](Run& r) { r.options.environment = fault("read", 2); }); }},
      {trelmokaSteps::atShowEntry, "the console's write failing, a list longer than the console holds",
       [] { return consoleFailsAfter(0, nodeList(40000)); }},
      // The header's 24 bytes and 32756 entries of two fill the output's buffer to its last byte
      // with the last entry, whose step then writes it out.
      {trelmokaSteps::atWriteEntry, "a file-size limit, the list's last entry filling the output's buffer",
       [] { return with(oneFile(nodeList(32756)), [](Run& r) { r.options.fileSizeLimit = 1000; }); }},
      {trelmokaSteps::atCloseOutput, "the sync of the output failing",
       [] { return with(oneFile(), [](Run& r) { r.options.environment = fault("sync", 1); }); }},
      // The copy of the input packet file.
      {trelmokaCopySteps::atReadHeader, "an input packet file ending inside a header",
       [] { return twoFile(record(7).substr(0, 10)); }},
      {trelmokaCopySteps::atShowFirstRecord, "the console full at that line",
       [] { return consoleFullAt("First Record:", 2); }},
      {trelmokaCopySteps::atShowFrom, "the console full at that line", [] { return consoleFullAt(" From:", 2); }},
      {trelmokaCopySteps::atShowTypes, "the console full at that line", [] { return consoleFullAt("  2.0", 2); }},
      {trelmokaCopySteps::atShowSize, "the console full at that line", [] { return consoleFullAt("Size:", 2); }},
      {trelmokaCopySteps::atWriteHeader, "a file-size limit, the output's buffer full at the second header",
       [] { return outputFullAt(32742, 1); }},
      {trelmokaCopySteps::atWriteEntry, "a file-size limit, the output's buffer full at the second list",
       [] { return outputFullAt(32741, 1); }},
      {trelmokaCopySteps::atWriteTitleByte, "a file-size limit, the output's buffer full at the second title",
       [] { return outputFullAt(32740, 1); }},
      {trelmokaCopySteps::atReadEntry, "an input packet file ending inside the list",
       [] { return twoFile(record(14).substr(0, 26)); }},
      {trelmokaCopySteps::atShowEntry, "the console full at an entry", [] { return consoleFullAt(" @10000", 1); }},
      {trelmokaCopySteps::atShowListEnd, "the console full at the end of the list",
       [] { return consoleFullAt("\r\n\r\nMessage:", 2); }},
      {trelmokaCopySteps::atShowMessage, "the console full at that line", [] { return consoleFullAt("Message:", 2); }},
      {trelmokaCopySteps::atReadTitleByte, "an input packet file ending inside the title",
       [] { return twoFile(record(7).substr(0, 29)); }},
      {trelmokaCopySteps::atShowTitle, "the console full at the title", [] { return consoleFullAt(">HELLO<", 2); }},
      {trelmokaCopySteps::atCopyBody, "an input packet file ending inside the body",
       [] { return twoFile(record(7).substr(0, 33)); }},
      {trelmokaCopySteps::atShowClose, "the console full at the closing mark",
       [] { return consoleFullAt("<\r\n>", 2, 3); }},
      {trelmokaCopySteps::atTestEnd, "the fstat of the input packet file failing at the test",
       [] { return with(twoFile(record(7)), [](Run& r) { r.options.environment = fault("fstat", 7); }); }},
  };
  return table;
}

// Steps whose failure no behaviour brings about, with the reason.
const std::map<StepLocation, std::string>& exceptions() {
  static const std::map<StepLocation, std::string> table = {
      {trelmokaSteps::atShowRegistered,
       "the console is written out as the node list file is opened, just before this line, whose few bytes "
       "never fill it"},
      {trelmokaSteps::atWriteHeader,
       "the output is written out as standard input is read, before the record; its 24 bytes are the first "
       "after that and never fill the output's buffer, which alone writes it out before the close"},
      {trelmokaSteps::atWriteBody,
       "the output's buffer is written out when it is full or at the close; the bytes before the body byte are "
       "24 and two a node, an even count, so the one body byte never fills it"},
      {trelmokaSteps::atShowDone,
       "the console is written out as the output packet file is put in place, just before this line, whose "
       "few bytes never fill it"},
      {trelmokaSteps::atCloseNodeList, "the close of an input: its failure is ignored"},
      {trelmokaCopySteps::atCloseInput, "the close of an input: its failure is ignored"},
  };
  return table;
}

TEST(TrelmokaLocations, EveryRowFailsAtItsStep) { testkit::expectEveryRowFailsAtItsStep(faulty, rows()); }

TEST(TrelmokaLocations, EveryStepHasARowOrAReason) {
  testkit::expectEveryStepHasARowOrAReason(trelmokaStepWords, rows(), exceptions());
}

}  // namespace
