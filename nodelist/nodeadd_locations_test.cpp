// SPDX-License-Identifier: MIT
// Where NODEADD reports each failure: one row for every step of its list makes that step fail, by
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

const std::string faulty = NODEADD_FAULTY_PATH;

using Run = testkit::StepRun;
using testkit::faulted;
using testkit::with;

// ---- The table ----------------------------------------------------------------------------------

using Row = testkit::StepRow;

Run adding(const std::string& typed = "3101\nx1\n\n") {
  Run r;
  r.args = {"nodes.lst"};
  r.input = typed;
  return r;
}

std::string repeated(const std::string& line, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line;
  return text + "\n";
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {nodeaddSteps::atCreateOutput, "the create of the output failing", [] { return faulted(adding(), "open", 1); }},
      // The second write is the first number's, named at once; the third the console's, full.
      {nodeaddSteps::atAskNode, "the console's write failing, more questions than the console holds",
       [] { return faulted(adding(repeated("7\n", 30000)), "write", 3); }},
      {nodeaddSteps::atReadEntry, "the read of standard input failing", [] { return faulted(adding(), "read", 1); }},
      {nodeaddSteps::atShowError, "the console's write failing, more refused lines than the console holds",
       // Each line is a question of 16 bytes and "Error: 10" CR LF, 11 bytes: the line of error 2427
       // after the first question (written out as standard input is read) is the one that fills it.
       [] { return faulted(adding(repeated("123456789x\n", 2500)), "write", 2); }},
      {nodeaddSteps::atWriteNode, "a file-size limit, more nodes than the output's buffer holds",
       [] { return with(adding(repeated("7\n", 33000)), [](Run& r) { r.options.fileSizeLimit = 1000; }); }},
      // The first number's sync and its folder's come first, when the list takes its name.
      {nodeaddSteps::atCloseOutput, "the sync of the output failing", [] { return faulted(adding(), "sync", 3); }},
  };
  return table;
}

// Steps whose failure no behaviour brings about, with the reason.
const std::map<StepLocation, std::string>& exceptions() {
  static const std::map<StepLocation, std::string> table = {
      {nodeaddSteps::atShowDone,
       "the console is written out as the node list file is written through and closed, just before this "
       "line, whose few bytes never fill it"},
  };
  return table;
}

TEST(NodeaddLocations, EveryRowFailsAtItsStep) { testkit::expectEveryRowFailsAtItsStep(faulty, rows()); }

TEST(NodeaddLocations, EveryStepHasARowOrAReason) {
  testkit::expectEveryStepHasARowOrAReason(nodeaddStepWords, rows(), exceptions());
}

}  // namespace
