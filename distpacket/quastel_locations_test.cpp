// SPDX-License-Identifier: MIT
// Where QUASTEL reports each failure: one row for every step of its list makes that step fail, by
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

const std::string faulty = QUASTEL_FAULTY_PATH;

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

// ---- The table ----------------------------------------------------------------------------------

struct Row {
  StepLocation step;
  std::string how;
  std::function<Run()> run;
};

// out.pkt from SUBS.LST, to nodes 101 and 202, responses to 42.
Run sending() {
  Run r;
  r.args = {"out.pkt", "SUBS.LST"};
  r.input = "nodes.lst\n42\n";
  r.files = {{"nodes.lst", std::string("\x65\0\xCA\0", 4)}, {"SUBS.LST", "the list of subscriptions"}};
  return r;
}

Run faulted(Run r, const char* kind, int at) {
  r.options.environment = fault(kind, at);
  return r;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {quastelSteps::atShowBanner, "the banner's write failing", [] { return faulted(sending(), "write", 1); }},
      {quastelSteps::atShowUsage, "no arguments, the usage's first write failing",
       [] { return faulted(Run{}, "write", 2); }},
      {quastelSteps::atShowUsageFormat, "no arguments, the usage's second write failing",
       [] { return faulted(Run{}, "write", 3); }},
      {quastelSteps::atCreateOutput, "the create of the output failing", [] { return faulted(sending(), "open", 1); }},
      {quastelSteps::atReadNodeListName, "the read of standard input failing",
       [] { return faulted(sending(), "read", 1); }},
      {quastelSteps::atWriteHeader, "the size of the node list failing", [] { return faulted(sending(), "fstat", 8); }},
      {quastelSteps::atCopyList, "the read of the node list failing", [] { return faulted(sending(), "read", 2); }},
      {quastelSteps::atCopyBody, "the read of the file to send failing", [] { return faulted(sending(), "read", 3); }},
      {quastelSteps::atCloseOutput, "the sync of the output failing", [] { return faulted(sending(), "sync", 1); }},
  };
  return table;
}

// Steps whose failure no behaviour brings about, with the reason.
const std::map<StepLocation, std::string>& exceptions() {
  static const std::map<StepLocation, std::string> table = {
      {quastelSteps::atAskNodeList,
       "the console is written out as the output file is created, just before the question, whose few bytes "
       "never fill it"},
      {quastelSteps::atCloseNodeList, "the close of an input: its failure is ignored"},
      {quastelSteps::atCloseSendFile, "the close of an input: its failure is ignored"},
  };
  return table;
}

TEST(QuastelLocations, EveryRowFailsAtItsStep) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(testkit::locationText(row.step) + ": " + row.how);
    expectReportedAt(row.step, row.run());
  }
}

TEST(QuastelLocations, EveryStepHasARowOrAReason) {
  std::set<StepLocation> covered;
  for (const Row& row : rows()) EXPECT_TRUE(covered.insert(row.step).second) << testkit::locationText(row.step);
#define STEP_CHECK(name, location, words)                                                   \
  EXPECT_NE(covered.count(location) + exceptions().count(location), 0u) << #name " " words; \
  EXPECT_EQ(covered.count(location) * exceptions().count(location), 0u) << #name;
  QUASTEL_STEPS(STEP_CHECK)
#undef STEP_CHECK
}

}  // namespace
