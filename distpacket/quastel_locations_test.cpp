// SPDX-License-Identifier: MIT
// Where QUASTEL reports each failure: one row for every step of its list makes that step fail, by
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

const std::string faulty = QUASTEL_FAULTY_PATH;

using Run = testkit::StepRun;
using testkit::faulted;

// ---- The table ----------------------------------------------------------------------------------

using Row = testkit::StepRow;

// out.pkt from SUBS.LST, to nodes 101 and 202, responses to 42.
Run sending() {
  Run r;
  r.args = {"out.pkt", "SUBS.LST"};
  r.input = "nodes.lst\n42\n";
  r.files = {{"nodes.lst", std::string("\x65\0\xCA\0", 4)}, {"SUBS.LST", "the list of subscriptions"}};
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
      {quastelSteps::atWriteHeader, "the size of the node list failing", [] { return faulted(sending(), "fstat", 7); }},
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

TEST(QuastelLocations, EveryRowFailsAtItsStep) { testkit::expectEveryRowFailsAtItsStep(faulty, rows()); }

TEST(QuastelLocations, EveryStepHasARowOrAReason) {
  testkit::expectEveryStepHasARowOrAReason(quastelStepWords, rows(), exceptions());
}

}  // namespace
