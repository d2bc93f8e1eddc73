// SPDX-License-Identifier: MIT
// Tables of runs of a built tool: one row a case, each run in a fresh folder that is its working
// folder, held to the exact console bytes, the exit status and the bytes of every file named.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/records.h"
#include "testkit/testkit.h"

namespace testkit {

// The bytes expected of a file that must not exist afterwards.
// Sixteen folders of 250 characters ('a' to 'p') and one of lastLength ('q'), each in the one
// before, below the folder: a path longer than the system takes whole, so each is made and opened
// through its parent's descriptor. Gives their path relative to the folder, and the last one open
// (the caller closes it), or -1 where one could not be made.
struct DeepFolder {
  std::string path;
  int fd = -1;
};
DeepFolder makeDeepFolder(const std::string& folder, std::size_t lastLength);

inline const std::string absent = "<none>";

// One run: the tool in a fresh folder, which is its working folder, so names in the arguments and
// the answers are relative to it.
struct ToolCase {
  std::string name;
  std::vector<std::string> args;
  std::string input;  // standard input, closed after it
  int status = 0;
  std::string console;  // the whole console text; it may end with anyReport(code)
  // name: the bytes the file holds afterwards, or absent.
  std::map<std::string, std::string> files = {};
  // Files and options before the run, after the table's fixture.
  std::function<void(const TempDir&, RunOptions&)> setup = {};
};

// Runs every case, each in a fresh folder holding the fixture: SCOPED_TRACE names the case, and the
// status, the console and every file named are compared; then alsoCheck, when given, looks at what
// else the table is about (the memory a run took, say).
void runCases(const std::string& tool, const std::vector<ToolCase>& cases,
              const std::function<void(const TempDir&)>& fixture = {},
              const std::function<void(const TempDir&, const RunResult&)>& alsoCheck = {});

// The options with the folder as the working folder, for a Child.
RunOptions inFolder(const TempDir& dir, RunOptions options = {});

// Runs the tool with the folder as its working folder.
RunResult runIn(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args,
                std::string_view input, RunOptions options = {});

// The fatal report of the code at whatever location: in an expected console text it stands for
// "Runtime error NNN at XXXX:XXXX." CR LF with any 4 and 4 upper-case hexadecimal digits.
std::string anyReport(int code);

// Where two byte strings part, for the message of a failed comparison of texts of any size: both
// sizes, the offset of the first byte that differs (or where the shorter ends) and a window of a
// few hundred bytes of each around it. Never the whole texts.
std::string firstDifference(std::string_view got, std::string_view want);

// Success when got is want byte for byte; a failure says where they part (firstDifference).
::testing::AssertionResult bytesAre(std::string_view got, std::string_view want);

// Success when got is the start of whole; a failure says where they part (firstDifference).
::testing::AssertionResult startOf(std::string_view got, std::string_view whole);

// Success when the console is the expected text, where an expected text that ends with
// anyReport(code) wants that report at any well-formed location.
::testing::AssertionResult consoleIs(const std::string& console, const std::string& expected);

// The setup of a run whose standard output is the folder's file (appended to, as >> opens it, or
// emptied first, as > does) and whose standard error goes to its file "err"; under a file-size limit
// of 1 MiB, so that a tool that read its own output back would end rather than fill the disk.
std::function<void(const TempDir&, RunOptions&)> standardOutputOn(const std::string& name, bool appends);

// Success when the folder's file "err" tells that standard output was refused as one of the tool's
// files. Its words are matched loosely: they name standard output.
::testing::AssertionResult refusedStandardOutput(const TempDir& dir);

// The names in the folder, sorted; the folder by its name or by a descriptor open on it (for one
// whose path is longer than the system takes).
std::vector<std::string> entriesOf(const std::string& folder);
std::vector<std::string> entriesOf(int folder);

// The bytes of the folder's file, or absent.
std::string contentOf(const TempDir& dir, const std::string& name);

// A test that cannot run here ends as skipped, with the reason; when BOARDTOOLS_NO_SKIPS=1 (as CI
// sets it) it fails instead, naming the reason. Use as: return testkit::skipOrFail(reason);
void skipOrFail(const std::string& reason);

}  // namespace testkit
