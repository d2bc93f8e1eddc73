// SPDX-License-Identifier: MIT
// The runner of the tables of cases, the console matcher and the skips that CI turns into failures.
#include "testkit/cases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "testkit/newfiles.h"

namespace testkit {

namespace {

// Runs a built tool once for each row of a table and holds what it leaves behind to what the row
// wants. For each row, runCases fills a fresh folder, lists its names, runs the tool there through
// runIn, then checks the exit status, leftover names, console and files. The comparisons return
// gtest assertion results whose messages come from firstDifference, so a large text is never
// printed whole. The text below is the placeholder that anyReport puts in an expected console and
// consoleIs looks for, so both must use this one constant.
constexpr std::string_view anyLocation = "????:????";

}  // namespace

// The folder replaces whatever working folder the caller's options held; the other options pass
// through unchanged.
RunOptions inFolder(const TempDir& dir, RunOptions options) {
  options.cwd = dir.path();
  return options;
}

RunResult runIn(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args,
                std::string_view input, RunOptions options) {
  return run(exe, args, input, inFolder(dir, std::move(options)));
}

std::string anyReport(int code) { return report(code, anyLocation); }

std::string firstDifference(std::string_view got, std::string_view want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // The window opens up to 100 bytes before the difference: at 250 it shows bytes 150 to 449, at
  // 40 it starts from 0. Since from never exceeds the shorter size, substr cannot throw.
  const std::size_t from = at < 100 ? 0 : at - 100;
  std::ostringstream text;
  text << got.size() << " bytes, wanted " << want.size() << "; the first difference at byte " << at << "; from byte "
       << from << " it is\n  " << ::testing::PrintToString(std::string(got.substr(from, 300))) << "\n  wanted "
       << ::testing::PrintToString(std::string(want.substr(from, 300)));
  return text.str();
}

::testing::AssertionResult bytesAre(std::string_view got, std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << firstDifference(got, want);
}

::testing::AssertionResult startOf(std::string_view got, std::string_view whole) {
  if (got.size() <= whole.size() && whole.substr(0, got.size()) == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the start of the whole: " << firstDifference(got, whole);
}

::testing::AssertionResult consoleIs(const std::string& console, const std::string& expected) {
  // The placeholder's 33 bytes: "Runtime error NNN at ????:????." CR LF.
  constexpr std::size_t reportSize = 33;
  // The size test comes first because the subtractions would wrap on a shorter text. The
  // placeholder's location starts 12 bytes from the end: its 9 characters, the dot, CR and LF.
  const bool anyAt = expected.size() >= reportSize &&
                     expected.compare(expected.size() - 12, anyLocation.size(), anyLocation) == 0 &&
                     expected.compare(expected.size() - reportSize, 14, "Runtime error ") == 0;
  bool matches = false;
  if (!anyAt) {
    matches = console == expected;
  } else if (console.size() == expected.size()) {
    const std::size_t before = expected.size() - reportSize;
    // The three digits follow the 14 characters of "Runtime error " and are read as decimal, so
    // "003" gives 3. Equal sizes, tested above, leave exactly the report's 33 bytes after before.
    const int code = std::atoi(expected.substr(before + 14, 3).c_str());
    matches = console.compare(0, before, expected, 0, before) == 0 &&
              isReport(std::string_view(console).substr(before), code);
  }
  if (matches) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "console of " << firstDifference(console, expected);
}

std::function<void(const TempDir&, RunOptions&)> standardOutputOn(const std::string& name, bool appends) {
  // The name is captured by value because the returned function runs after the caller's string may
  // be gone.
  return [name, appends](const TempDir& dir, RunOptions& options) {
    options.stdoutPath = dir.file(name);
    options.stdoutAppends = appends;
    options.stderrPath = dir.file("err");
    options.fileSizeLimit = 1 << 20;
  };
}

::testing::AssertionResult refusedStandardOutput(const TempDir& dir) {
  const std::string err = contentOf(dir, "err");
  std::string lower = err;
  // Only the copy is lowered, so the failure message shows the text as written. The unsigned char
  // matters: tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("standard output") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error does not tell of standard output: "
                                       << ::testing::PrintToString(err.substr(0, 300));
}

namespace {

// The names that the open folder holds, sorted; the folder is closed.
std::vector<std::string> namesIn(DIR* d) {
  std::vector<std::string> names;
  // A folder that could not be opened gives an empty list, the same as an empty folder.
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> entriesOf(const std::string& folder) { return namesIn(opendir(folder.c_str())); }

std::vector<std::string> entriesOf(int folder) {
  // closedir in namesIn closes the descriptor it was given, so the listing works on a copy and the
  // caller's stays open.
  const int copy = dup(folder);
  DIR* d = copy < 0 ? nullptr : fdopendir(copy);
  // A failed fdopendir does not take over the descriptor, so it is closed here.
  if (d == nullptr && copy >= 0) close(copy);
  // The copy of the descriptor shares its place in the folder: from the start.
  if (d != nullptr) rewinddir(d);
  return namesIn(d);
}

std::string contentOf(const TempDir& dir, const std::string& name) {
  return fileExists(dir.file(name)) ? readFile(dir.file(name)) : absent;
}

void runCases(const std::string& tool, const std::vector<ToolCase>& cases,
              const std::function<void(const TempDir&)>& fixture,
              const std::function<void(const TempDir&, const RunResult&)>& alsoCheck) {
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (fixture) fixture(dir);
    RunOptions options;
    if (c.setup) c.setup(dir, options);
    // Listed after the fixture and the setup, so the files they made do not count as left by the
    // tool.
    const std::vector<std::string> before = entriesOf(dir.path());
    const RunResult r = runIn(dir, tool, c.args, c.input, options);
    EXPECT_EQ(r.status, c.status);
    // An output reaches its name or leaves nothing: the folder holds no name that it did not hold
    // before but for the files the case names, on its command line or among its files, and those its
    // standard streams were sent to.
    std::vector<std::string> named = c.args;
    for (const auto& entry : c.files) named.push_back(entry.first);
    for (const std::string* stream : {&options.stdoutPath, &options.stderrPath}) {
      // rfind from position 0 tests for a prefix. With the folder /tmp/x, /tmp/x/err adds "err",
      // while an unset path or /dev/full adds nothing.
      if (stream->rfind(dir.path() + "/", 0) == 0) named.push_back(stream->substr(dir.path().size() + 1));
    }
    for (const std::string& name : leftBehind(dir.path(), before, named)) ADD_FAILURE() << name << " is left";
    EXPECT_TRUE(consoleIs(r.out, c.console));
    for (const auto& [name, want] : c.files) {
      const std::string got = contentOf(dir, name);
      EXPECT_TRUE(got == want) << name << ": " << ::testing::PrintToString(got.substr(0, 200)) << " (" << got.size()
                               << " bytes), wanted " << ::testing::PrintToString(want.substr(0, 200)) << " ("
                               << want.size() << " bytes)";
    }
    if (alsoCheck) alsoCheck(dir, r);
  }
}

void skipOrFail(const std::string& reason) {
  const char* strict = std::getenv("BOARDTOOLS_NO_SKIPS");
  // Only the exact value "1" turns skips into failures; "0" or "true" still skips.
  if (strict != nullptr && std::strcmp(strict, "1") == 0) {
    ADD_FAILURE() << "this test cannot run here, and BOARDTOOLS_NO_SKIPS=1 allows no skip: " << reason;
    return;
  }
  // GTEST_SKIP returns from this function alone, so the calling test must itself return to stop.
  GTEST_SKIP() << reason;
}

DeepFolder makeDeepFolder(const std::string& folder, std::size_t lastLength) {
  DeepFolder deep;
  int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Parts 0 to 15 take 250 characters each and part 16 takes lastLength. With 100 for the last,
  // the path is 16 * 250 + 16 slashes + 100 = 4116 characters.
  for (int i = 0; i <= 16 && at >= 0; ++i) {
    const std::string part(i < 16 ? 250 : lastLength, static_cast<char>('a' + i));
    const int next =
        mkdirat(at, part.c_str(), 0755) == 0 ? openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    // The parent is closed once its child has been tried, so no more than two descriptors are held
    // at a time.
    close(at);
    at = next;
    // A part that could not be made is appended too, so a failure shows in fd being -1 and not in
    // the path.
    deep.path += (deep.path.empty() ? "" : "/") + part;
  }
  deep.fd = at;
  return deep;
}

}  // namespace testkit
