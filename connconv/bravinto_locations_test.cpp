// SPDX-License-Identifier: MIT
// Where BRAVINTO reports each failure: one row for every step of its list makes that step fail, by
// the fault seam or by a real cause, and finds the step's own location in the report on the console
// and in the line on standard error. A step that no behaviour can make fail is named with the
// reason instead, and every step of the list is in the one table or the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

const std::string faulty = BRAVINTO_FAULTY_PATH;
constexpr std::size_t consoleHolds = 64 * 1024;

// One run: the files of its folder, its arguments and answers, its options.
struct Run {
  std::vector<std::string> args;
  std::string input;
  std::map<std::string, std::string> files;
  testkit::RunOptions options;
};

testkit::RunResult runIn(const Run& run, const std::string& exe, const testkit::TempDir& dir) {
  for (const auto& [name, content] : run.files) testkit::writeFile(dir.file(name), content);
  return testkit::runIn(dir, exe, run.args, run.input, run.options);
}

// The location of the last report in the text, in the form given by the pattern; empty when none.
std::string lastLocation(const std::string& text, const std::regex& pattern) {
  std::string found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found = (*it)[1];
  }
  return found;
}

// Runs the faulty build (which behaves as the tool when no fault is set) and checks that the run
// fails with the location on standard error and, when the console took the report, there too.
void expectReportedAt(StepLocation step, const Run& run) {
  testkit::TempDir dir;
  Run r = run;
  r.options.stderrPath = dir.file("stderr.txt");
  const testkit::RunResult result = runIn(r, faulty, dir);
  const std::string want = testkit::locationText(step);
  EXPECT_NE(result.status, 0);
  static const std::regex onConsole(R"(Runtime error \d{3} at ([0-9A-F]{4}:[0-9A-F]{4})\.\r\n)");
  static const std::regex onError(R"(\(Runtime error \d{3} at ([0-9A-F]{4}:[0-9A-F]{4})\)\n$)");
  const std::string error = testkit::readFile(dir.file("stderr.txt"));
  EXPECT_EQ(lastLocation(error, onError), want) << error;
  const std::string console = lastLocation(result.out, onConsole);
  if (!console.empty()) {
    EXPECT_EQ(console, want);
  }
}

std::vector<std::string> fault(const char* kind, int at) {
  return {std::string("BOARDTOOLS_FAULT_KINDS=") + kind, "BOARDTOOLS_FAULT_AT=" + std::to_string(at)};
}

Run with(Run r, const std::function<void(Run&)>& change) {
  change(r);
  return r;
}

// ---- The table ----------------------------------------------------------------------------------

struct Row {
  StepLocation step;
  std::string how;
  std::function<Run()> run;
};

constexpr std::size_t readAhead = 64 * 1024;

// CONNECT.NET to nodes.lst.
Run converting(const std::string& list = "Connection list of the network\r\nX1234 rest\r\n\r\nX12\r\n") {
  Run r;
  r.args = {"CONNECT.NET", "nodes.lst"};
  r.files = {{"CONNECT.NET", list}};
  return r;
}

Run faulted(Run r, const char* kind, int at) {
  r.options.environment = fault(kind, at);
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

TEST(BravintoLocations, EveryRowFailsAtItsStep) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(testkit::locationText(row.step) + ": " + row.how);
    expectReportedAt(row.step, row.run());
  }
}

TEST(BravintoLocations, EveryStepHasARowOrAReason) {
  std::set<StepLocation> covered;
  for (const Row& row : rows()) EXPECT_TRUE(covered.insert(row.step).second) << testkit::locationText(row.step);
#define STEP_CHECK(name, location, words)                                                   \
  EXPECT_NE(covered.count(location) + exceptions().count(location), 0u) << #name " " words; \
  EXPECT_EQ(covered.count(location) * exceptions().count(location), 0u) << #name;
  BRAVINTO_STEPS(STEP_CHECK)
#undef STEP_CHECK
}

}  // namespace
