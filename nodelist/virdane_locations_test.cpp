// SPDX-License-Identifier: MIT
// Where VIRDANE reports each failure: one row for every step of its list makes that step fail, by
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

const std::string faulty = VIRDANE_FAULTY_PATH;

using Run = testkit::StepRun;
using testkit::faulted;
using testkit::with;

// ---- The table ----------------------------------------------------------------------------------

using Row = testkit::StepRow;

Run listing(const std::string& list = std::string("\x65\0\xCA\0", 4)) {
  Run r;
  r.args = {"nodes.lst"};
  r.files = {{"nodes.lst", list}};
  return r;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {virdaneSteps::atShowBanner, "the banner's write failing", [] { return faulted(listing(), "write", 1); }},
      {virdaneSteps::atShowCommandLineError, "no arguments, the first line's write failing",
       [] { return faulted(Run{}, "write", 2); }},
      {virdaneSteps::atShowUsage, "no arguments, the usage's write failing", [] { return faulted(Run{}, "write", 3); }},
      {virdaneSteps::atShowReadError, "a missing list, the line's write failing",
       [] { return faulted(with(listing(), [](Run& r) { r.files.clear(); }), "write", 2); }},
      {virdaneSteps::atCheckEnd, "the fstat of the list failing at the test for its end",
       [] { return faulted(listing(), "fstat", 6); }},
      {virdaneSteps::atReadEntry, "the read of the list failing", [] { return faulted(listing(), "read", 1); }},
      {virdaneSteps::atShowEntry, "the console's write failing, a listing longer than the console holds",
       [] { return faulted(listing(std::string(80000, '\x11')), "write", 2); }},
  };
  return table;
}

// Steps whose failure no behaviour brings about, with the reason.
const std::map<StepLocation, std::string>& exceptions() {
  static const std::map<StepLocation, std::string> table = {
      {virdaneSteps::atCloseList, "the close of an input: its failure is ignored"},
  };
  return table;
}

TEST(VirdaneLocations, EveryRowFailsAtItsStep) { testkit::expectEveryRowFailsAtItsStep(faulty, rows()); }

TEST(VirdaneLocations, EveryStepHasARowOrAReason) {
  testkit::expectEveryStepHasARowOrAReason(virdaneStepWords, rows(), exceptions());
}

}  // namespace
