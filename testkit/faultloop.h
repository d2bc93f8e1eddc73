// SPDX-License-Identifier: MIT
// The fault loop: a tool built with the fault seam (TOOL_faulty) is run on a fixture again and again,
// call N of one kind failing, for every call N of that kind that the fault-free run makes (its
// trace lists them); every run is held to what the operator is promised: status 0 with complete
// output, or the code of the failing step with every output a prefix of the fault-free output and
// the report on the console. A fault injected that the run never meets fails the loop, naming the
// call, and so does a call that the promise needs and the fault-free run lacks: the sync of each
// output after its last write, and of its folder when the run created it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/syscalls.h"
#include "testkit/testkit.h"

namespace testkit {

// One representative run of a tool. Its outputs reach their names whole or not at all, unless
// named in inPlace: then every failed run leaves them a prefix of the fault-free output. It runs in a fresh folder,
// which is its working folder, so names in the arguments and the answers are relative.
struct FaultFixture {
  std::vector<std::string> args;
  std::string input;
  std::string stdinFile;                        // when named, standard input is this file of the folder
  std::function<void(const TempDir&)> prepare;  // writes the files the run needs
  std::vector<std::string> outputs;             // files the tool writes
  std::set<std::string> inPlace;                // outputs written in place
  std::vector<std::string> inputs;              // files it must leave as they were
  // The text an own test writes before it ends with status 1, after a prefix of the dialogue.
  std::vector<std::string> ownMessages;
  // For an end at a report location (from testkit/steps.h) or with an own message: the files that may still
  // be open there. At any other failed end every input and output may be.
  std::map<std::string, std::set<std::string>> mayStayOpen;
  // An output holding exactly this many bytes may differ from the fault-free output (a header
  // written once the questions are done, whatever a quiet step before it met).
  std::size_t headerExemption = 0;
};

// Every kind of call of the seam's list, in its order.
#define BOARDTOOLS_FAULT_KIND_WORD(word) #word,
inline constexpr const char* faultKinds[] = {BOARDTOOLS_FAULT_KINDS(BOARDTOOLS_FAULT_KIND_WORD)};
#undef BOARDTOOLS_FAULT_KIND_WORD
inline constexpr int faultErrors[] = {EIO, ENOSPC, EMFILE};

// The failure codes, written out by hand: a failed open or create, a failed read, a failed write.
inline int openFailure(int error) {
  return error == EMFILE ? 4 : error == ENOSPC || error == EDQUOT || error == EFBIG ? 101 : 162;
}
inline int readFailure(int error) { return error == EIO ? 161 : 162; }
inline int writeFailure(int error) { return error == EIO ? 160 : error == ENOSPC ? 101 : 162; }

// The codes a failed call of this kind can end a tool with. A failed fstat is an open's failure
// or a size's; a failed close counts for an output only; a failed block copy falls back to the
// buffered copy and is never a failure.
std::set<int> failureCodes(std::string_view kind, int error);

// True when part is the start of whole.
inline bool isPrefix(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

// When the console text ends with the fatal report of the code, gives the text before it and the
// location.
bool splitReport(const std::string& out, int code, std::string& before, std::string& location);

// One call through the seam: its kind (as in faultKinds) and the file it was made on, by its name in
// the fixture's folder ("." for the folder itself; "standard input", "standard output").
struct SeamCall {
  std::string kind;
  std::string file;
};

struct FaultedRun {
  RunResult result;
  bool reached = false;                       // the run met the chosen call
  std::vector<SeamCall> calls;                // every call, in order, when the run was traced
  std::set<std::string> outputsBefore;        // the outputs that existed before the run
  std::vector<std::string> openAtEnd;         // library descriptors still open, by file name
  std::map<std::string, std::string> files;   // outputs and inputs afterwards (absent when absent)
  std::map<std::string, std::string> before;  // outputs and inputs before the run (absent when absent)
  std::map<std::string, ino_t> inodeBefore;   // of the outputs that existed before the run
  std::map<std::string, ino_t> inodeAfter;    // of the outputs that exist after it
  std::vector<std::string> entriesBefore;     // the folder's names before and after the run
  std::vector<std::string> entriesAfter;
};

// Runs the faulty executable on the fixture in a fresh folder, with the given fault settings; traced,
// the run lists its calls.
FaultedRun runFaulty(const std::string& exe, const FaultFixture& fixture, std::vector<std::string> environment,
                     bool traced = false);

// Checks that a run that ended with status 0 synced each output it wrote after its last write, and
// the output's folder after that when the run created the output.
void expectOutputsSynced(const FaultFixture& fixture, const FaultedRun& run);

// Checks one run that met its fault against the fault-free run.
void expectFaultHandled(const FaultFixture& fixture, const FaultedRun& clean, const FaultedRun& run,
                        std::string_view kind, int error);

// The whole loop for a fixture: every kind of call, each errno, failing once and from then on.
// Gives the number of runs that met their fault.
int expectEveryFaultHandled(const std::string& exe, const FaultFixture& fixture);

}  // namespace testkit
