// SPDX-License-Identifier: MIT
// Where BRAVINTO reports each failure: one row for every step of its list makes that step fail, by
// the fault seam or by a real cause, and finds the step's own location in the report on the console
// and in the line on standard error. A step that no behaviour can make fail is named with the
// reason instead, and every step of the list is in the one table or the other.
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

const std::string faulty = BRAVINTO_FAULTY_PATH;
constexpr std::size_t consoleHolds = 64 * 1024;

using Run = testkit::StepRun;
using testkit::faulted;
using testkit::with;

// ---- The table ----------------------------------------------------------------------------------

using Row = testkit::StepRow;

constexpr std::size_t readAhead = 64 * 1024;

// CONNECT.NET to nodes.lst.
Run converting(const std::string& list = "Connection list of the network\r\nX1234 rest\r\n\r\nX12\r\n") {
  Run r;
  r.args = {"CONNECT.NET", "nodes.lst"};
  r.files = {{"CONNECT.NET", list}};
  return r;
}

// A header line and lines without a node, size bytes in all.
std::string filler(std::size_t size) {
  std::string text = "Header\r\n";
  while (text.size() + 64 <= size) text += "Xrest of a line that holds no node number at all, to fill...\r\n";
  text += "X" + std::string(size - text.size() - 3, 'r') + "\r\n";
  return text;
}

// count lines, each with one mark and no node.
std::string markedLines(std::size_t count) {
  std::string text = "Header\r\n";
  for (std::size_t i = 0; i < count; ++i) text += "X0\r\n";
  return text;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {bravintoSteps::atBanner, "the banner's write failing", [] { return faulted(converting(), "write", 1); }},
      {bravintoSteps::atUsage, "no arguments, the usage's write failing", [] { return faulted(Run{}, "write", 2); }},
      {bravintoSteps::atSkipHeader, "the first read failing", [] { return faulted(converting(), "read", 1); }},
      {bravintoSteps::atTestTextEnd, "the read after the first read-ahead failing at the start of a line",
       [] { return faulted(converting(filler(readAhead) + "X12\r\n"), "read", 2); }},
      {bravintoSteps::atWriteMark, "the console's write failing at the mark that finds it full",
       [] { return faulted(converting(markedLines(consoleHolds + 1)), "write", 2); }},
      {bravintoSteps::atReadNodeField, "the read after the first read-ahead failing inside a node field",
       [] { return faulted(converting(filler(readAhead - 3) + "X1234\r\n"), "read", 2); }},
      {bravintoSteps::atWriteNode, "a file-size limit, more nodes than the output's buffer holds",
       [] {
         std::string text = "Header\r\n";
         for (int i = 0; i < 40000; ++i) text += "X1234\r\n";
         return with(converting(text), [](Run& r) { r.options.fileSizeLimit = 1000; });
       }},
      {bravintoSteps::atEndMarks, "the console's write failing at the end of a full line of marks",
       [] { return faulted(converting(markedLines(consoleHolds)), "write", 2); }},
      {bravintoSteps::atCloseNodeList, "the sync of the output failing",
       [] { return faulted(converting(), "sync", 1); }},
  };
  return table;
}

// Steps whose failure no behaviour brings about, with the reason.
const std::map<StepLocation, std::string>& exceptions() {
  static const std::map<StepLocation, std::string> table = {
      {bravintoSteps::atTestLineEnd,
       "it looks at the character that the test for the end just read, so it never reads itself"},
      {bravintoSteps::atSkipEmptyLine,
       "the line end it passes over was read by the test for the end; the LF after a CR is read by the next test"},
      {bravintoSteps::atReadFirstChar, "it takes the character that the test for the end just read"},
      {bravintoSteps::atCloseConnectionList, "the close of an input: its failure is ignored"},
      {bravintoSteps::atShowDone,
       "the console is written out as the node list file is closed, just before this line, whose few bytes "
       "never fill it"},
  };
  return table;
}

TEST(BravintoLocations, EveryRowFailsAtItsStep) { testkit::expectEveryRowFailsAtItsStep(faulty, rows()); }

TEST(BravintoLocations, EveryStepHasARowOrAReason) {
  testkit::expectEveryStepHasARowOrAReason(bravintoStepWords, rows(), exceptions());
}

}  // namespace
