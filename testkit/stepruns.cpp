// SPDX-License-Identifier: MIT
// The runs of the location tables.
#include "testkit/stepruns.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <utility>

#include "testkit/cases.h"
#include "testkit/steps.h"

namespace testkit {

namespace {

// The location of the last report in the text, in the form given by the pattern; empty when none.
std::string lastLocation(const std::string& text, const std::regex& pattern) {
  std::string found;
  // Each match overwrites the one before, so the last report wins; group 1 of the pattern holds
  // the address alone.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found = (*it)[1];
  }
  return found;
}

}  // namespace

RunResult runStep(const StepRun& run, const std::string& exe, const TempDir& dir) {
  for (const auto& [name, content] : run.files) writeFile(dir.file(name), content);
  return runIn(dir, exe, run.args, run.input, run.options);
}

void expectReportedAt(const std::string& faultyExe, StepLocation step, const StepRun& run) {
  TempDir dir;
  // The row's run stays as it is: only this copy gets the folder's stderr.txt, in place of
  // whatever stderrPath it had.
  StepRun r = run;
  r.options.stderrPath = dir.file("stderr.txt");
  const RunResult result = runStep(r, faultyExe, dir);
  const std::string want = locationText(step);
  EXPECT_NE(result.status, 0);
  // On the console a report ends in a full stop, CR and LF; on standard error it stands in
  // parentheses with LF alone. Group 1 is the address in both.
  static const std::regex onConsole(R"(Runtime error \d{3} at ([0-9A-F]{4}:[0-9A-F]{4})\.\r\n)");
  static const std::regex onError(R"(\(Runtime error \d{3} at ([0-9A-F]{4}:[0-9A-F]{4})\)\n$)");
  const std::string error = readFile(dir.file("stderr.txt"));
  EXPECT_EQ(lastLocation(error, onError), want) << error;
  const std::string console = lastLocation(result.out, onConsole);
  // A run whose console shows no report still passes; a report that is there must name the same
  // step.
  if (!console.empty()) {
    EXPECT_EQ(console, want);
  }
}

std::vector<std::string> fault(const char* kind, int at) {
  return {std::string("BOARDTOOLS_FAULT_KINDS=") + kind, "BOARDTOOLS_FAULT_AT=" + std::to_string(at)};
}

StepRun with(StepRun run, const std::function<void(StepRun&)>& change) {
  change(run);
  return run;
}

StepRun faulted(StepRun run, const char* kind, int at) {
  // This replaces the run's environment entries and does not add to them, so a run that needs
  // others must get them after this call.
  run.options.environment = fault(kind, at);
  return run;
}

void expectEveryRowFailsAtItsStep(const std::string& faultyExe, const std::vector<StepRow>& rows) {
  for (const StepRow& row : rows) {
    SCOPED_TRACE(locationText(row.step) + ": " + row.how);
    expectReportedAt(faultyExe, row.step, row.run());
  }
}

void expectEveryStepHasARowOrAReason(std::span<const StepWords> steps, const std::vector<StepRow>& rows,
                                     const std::map<StepLocation, std::string>& reasons) {
  std::set<StepLocation> covered;
  // Keyed by step and way together: a step may have several rows as long as their texts differ.
  std::set<std::pair<StepLocation, std::string>> ways;
  for (const StepRow& row : rows) {
    covered.insert(row.step);
    EXPECT_TRUE(ways.emplace(row.step, row.how).second) << "the same row twice: " << locationText(row.step);
  }
  for (const StepWords& step : steps) {
    const std::string named = locationText(step.location) + " " + std::string(step.words);
    // Each count is 0 or 1, since both containers hold a location once. A sum of 0 means neither
    // row nor reason, a product of 1 means both.
    EXPECT_NE(covered.count(step.location) + reasons.count(step.location), 0u) << "neither row nor reason: " << named;
    EXPECT_EQ(covered.count(step.location) * reasons.count(step.location), 0u) << "a row and a reason: " << named;
  }
}

}  // namespace testkit
