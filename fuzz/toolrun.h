// SPDX-License-Identifier: MIT
// Running a built tool from a fuzz check: real files in a scratch folder, standard input from
// bytes, standard output and standard error captured, and a time limit so that a hang shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzzrun {

struct ToolRun {
  std::string out;    // standard output
  std::string err;    // standard error: one line at a failed end, or a sanitizer's report
  int status = -1;    // exit status, or 128 + the signal that ended it
  bool hung = false;  // killed at the time limit
};

// Runs exe with the arguments, standard input fed from input and then closed.
ToolRun runTool(const std::string& exe, const std::vector<std::string>& args, std::string_view input,
                int timeLimitSeconds = 20);

// A folder of this process for the checks' files, removed at exit: on a file system in memory, or
// on the disk (where copies between two files take the kernel's path).
const std::string& scratchFolder(bool inMemory);

void writeWhole(const std::string& path, std::string_view bytes);
std::string readWhole(const std::string& path);

// The names in the folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder);

// The first name in the folder that was not among those before (as entriesOf gave them): whatever a
// run left behind, by any name; empty when there is none.
std::string entryLeft(const std::string& folder, const std::vector<std::string>& before);

// What is wrong with the run's standard error, or the empty text: nothing after a run that ended
// with 0; after any other end one line, "tool: ... (status N)" or "tool: ... (Runtime error NNN at
// XXXX:XXXX)", that gives the run's status.
std::string standardErrorProblem(const ToolRun& run, std::string_view tool);

}  // namespace fuzzrun
