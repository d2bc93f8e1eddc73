// SPDX-License-Identifier: MIT
// Runs that make one step of a tool fail, for the tables that check where each step reports: the
// files, arguments, answers and options of a run, and the check that the failed run names the
// step's location on standard error and, when the console took the report, there too.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "testkit/testkit.h"

namespace testkit {

// One run: the files of its folder, its arguments and answers, its options.
struct StepRun {
  std::vector<std::string> args;
  std::string input;
  std::map<std::string, std::string> files;
  RunOptions options;
};

// Writes the run's files into the folder and runs the tool there.
RunResult runStep(const StepRun& run, const std::string& exe, const TempDir& dir);

// Runs the faulty build (which behaves as the tool when no fault is set) and checks that the run
// fails with the step's location on standard error and, when the console took the report, there
// too.
void expectReportedAt(const std::string& faultyExe, StepLocation step, const StepRun& run);

// The environment that makes call number at of the kind fail.
std::vector<std::string> fault(const char* kind, int at);

// The run, changed.
StepRun with(StepRun run, const std::function<void(StepRun&)>& change);

// The run with call number at of the kind failing.
StepRun faulted(StepRun run, const char* kind, int at);

// A row of a location table: the step, how the run makes it fail, and the run.
struct StepRow {
  StepLocation step;
  std::string how;
  std::function<StepRun()> run;
};

// Every row's run fails at its step (expectReportedAt).
void expectEveryRowFailsAtItsStep(const std::string& faultyExe, const std::vector<StepRow>& rows);

// Every step of the tool's list has a row (several, for steps that fail in more than one way) or a
// reason why no behaviour makes it fail, not both.
void expectEveryStepHasARowOrAReason(std::span<const StepWords> steps, const std::vector<StepRow>& rows,
                                     const std::map<StepLocation, std::string>& reasons);

}  // namespace testkit
