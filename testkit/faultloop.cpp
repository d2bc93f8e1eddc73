// The fault loop over the faulty builds of the tools.
#include "testkit/faultloop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "testkit/cases.h"
#include "testkit/records.h"

namespace testkit {

std::set<int> failureCodes(std::string_view kind, int error) {
  if (kind == "open") return {openFailure(error)};
  if (kind == "fstat") return {openFailure(error), readFailure(error)};
  if (kind == "read" || kind == "lseek") return {readFailure(error)};
  if (kind == "write" || kind == "close" || kind == "sync" || kind == "attr" || kind == "rename") {
    return {writeFailure(error)};
  }
  // A name that cannot be looked up, or an output that cannot be emptied in place, fails as its open.
  if (kind == "stat" || kind == "truncate") return {openFailure(error)};
  return {};
}

bool splitReport(const std::string& out, int code, std::string& before, std::string& location) {
  const std::size_t at = out.rfind("Runtime error ");
  if (at == std::string::npos || !isReport(std::string_view(out).substr(at), code, &location)) return false;
  before = out.substr(0, at);
  return true;
}

FaultedRun runFaulty(const std::string& exe, const FaultFixture& fixture, std::vector<std::string> environment) {
  TempDir dir;
  TempDir records;
  if (fixture.prepare) fixture.prepare(dir);
  FaultedRun run;
  auto look = [&](std::map<std::string, ino_t>& inodes) {
    for (const auto& name : fixture.outputs) {
      struct stat st {};
      if (stat(dir.file(name).c_str(), &st) == 0) inodes[name] = st.st_ino;
    }
  };
  look(run.inodeBefore);
  for (const auto* names : {&fixture.outputs, &fixture.inputs}) {
    for (const auto& name : *names) run.before[name] = contentOf(dir, name);
  }
  run.entriesBefore = entriesOf(dir.path());
  environment.push_back("BOARDTOOLS_FAULT_HIT=" + records.file("hit"));
  environment.push_back("BOARDTOOLS_FAULT_FDS=" + records.file("fds"));
  RunOptions options;
  options.environment = environment;
  if (!fixture.stdinFile.empty()) options.stdinPath = dir.file(fixture.stdinFile);
  run.result = runIn(dir, exe, fixture.args, fixture.input, options);
  look(run.inodeAfter);
  run.entriesAfter = entriesOf(dir.path());
  run.reached = fileExists(records.file("hit"));
  if (fileExists(records.file("fds"))) {
    std::istringstream lines(readFile(records.file("fds")));
    for (std::string line; std::getline(lines, line);) {
      // The folder itself, which an output created there holds open for its sync, is ".".
      run.openAtEnd.push_back(line == dir.path()                 ? "."
                              : isPrefix(dir.path() + "/", line) ? line.substr(dir.path().size() + 1)
                                                                 : line);
    }
  } else {
    run.openAtEnd.push_back("(no record of the open descriptors)");
  }
  for (const auto* names : {&fixture.outputs, &fixture.inputs}) {
    for (const auto& name : *names) run.files[name] = contentOf(dir, name);
  }
  return run;
}

void expectFaultHandled(const FaultFixture& fixture, const FaultedRun& clean, const FaultedRun& run,
                        std::string_view kind, int error) {
  const int status = run.result.status;
  const std::string& out = run.result.out;
  for (const auto& name : fixture.inputs) EXPECT_EQ(run.files.at(name), clean.files.at(name)) << "input " << name;
  if (status == 0) {
    EXPECT_EQ(out, clean.result.out) << "status 0 with incomplete console output";
    for (const auto& name : fixture.outputs) {
      EXPECT_EQ(run.files.at(name), clean.files.at(name)) << "status 0, " << name;
      // A file replaced whole is a new file under the old name.
      if (fixture.inPlace.count(name) == 0 && run.inodeBefore.count(name) == 1) {
        EXPECT_NE(run.inodeBefore.at(name), run.inodeAfter.at(name)) << "status 0, " << name << " written in place";
      }
    }
    std::vector<std::string> expected = run.entriesBefore;
    for (const auto& name : fixture.outputs) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(run.entriesAfter, expected) << "status 0: the folder holds other files";
    EXPECT_TRUE(run.openAtEnd.empty()) << "descriptor left open: " << run.openAtEnd.front();
    return;
  }
  for (const auto& name : fixture.outputs) {
    const std::string& got = run.files.at(name);
    if (fixture.inPlace.count(name) == 0) {
      // It keeps every byte it had, or stays absent; once it is in place, only a step after it can
      // fail (the closing line), and it is the whole new output then.
      EXPECT_TRUE(got == run.before.at(name) || got == clean.files.at(name))
          << name << " is neither as it was before the failed run nor the whole output (" << got.size() << " bytes)";
      continue;
    }
    // Written in place: absent, untouched by a failure before it was emptied, or a prefix.
    if (got == absent || got == run.before.at(name)) continue;
    if (fixture.headerExemption != 0 && got.size() == fixture.headerExemption) continue;
    EXPECT_TRUE(isPrefix(got, clean.files.at(name)))
        << name << " is not a prefix of the fault-free output (" << got.size() << " bytes)";
  }
  // Nothing is left beside the outputs; an output written in place may have been created, and one
  // in place is whole.
  if (kind != "unlink") {
    std::vector<std::string> expected = run.entriesBefore;
    for (const auto& name : fixture.inPlace) expected.push_back(name);
    for (const auto& name : fixture.outputs) {
      if (run.files.at(name) == clean.files.at(name)) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<std::string> left;
    std::set_difference(run.entriesAfter.begin(), run.entriesAfter.end(), expected.begin(), expected.end(),
                        std::back_inserter(left));
    EXPECT_TRUE(left.empty()) << "a failed run left " << left.front();
  }
  std::string ending;  // the report location or the own message
  if (status == 1) {
    bool matched = false;
    for (const auto& message : fixture.ownMessages) {
      if (out.size() >= message.size() && out.compare(out.size() - message.size(), message.size(), message) == 0 &&
          isPrefix(out.substr(0, out.size() - message.size()), clean.result.out)) {
        matched = true;
        ending = message;
      }
    }
    // Only an open can fail an own test: the open itself, or the look-up or emptying of its name.
    EXPECT_TRUE(matched && (kind == "open" || kind == "fstat" || kind == "stat" || kind == "truncate"))
        << "status 1 after: " << out;
  } else {
    std::set<int> codes = failureCodes(kind, error);
    EXPECT_TRUE(codes.count(status) == 1) << "status " << status << ", console: " << out;
    std::string before;
    if (splitReport(out, status, before, ending)) {
      EXPECT_TRUE(isPrefix(before, clean.result.out)) << "console before the report: " << before;
    } else {
      // Only a broken console can swallow the report.
      EXPECT_EQ(kind, "write") << "no report for status " << status << ": " << out;
      EXPECT_TRUE(isPrefix(out, clean.result.out)) << "console: " << out;
    }
  }
  std::set<std::string> allowed;
  if (auto it = fixture.mayStayOpen.find(ending); it != fixture.mayStayOpen.end()) {
    allowed = it->second;
  } else {
    allowed.insert(fixture.inputs.begin(), fixture.inputs.end());
    allowed.insert(fixture.outputs.begin(), fixture.outputs.end());
    // An output written in place holds its folder open with it, for the folder's sync.
    if (!fixture.inPlace.empty()) allowed.insert(".");
  }
  std::set<std::string> seen;
  for (const auto& name : run.openAtEnd) {
    EXPECT_TRUE(allowed.count(name) == 1 && seen.insert(name).second)
        << "descriptor of " << name << " left open at " << (ending.empty() ? "the end" : ending);
  }
}

int expectEveryFaultHandled(const std::string& exe, const FaultFixture& fixture) {
  FaultedRun clean = runFaulty(exe, fixture, {});
  EXPECT_EQ(clean.result.status, 0) << clean.result.out;
  EXPECT_TRUE(clean.openAtEnd.empty()) << "descriptor left open: " << clean.openAtEnd.front();
  int faulted = 0;
  for (const char* kind : faultKinds) {
    for (int error : faultErrors) {
      for (bool always : {false, true}) {
        for (long at = 1;; ++at) {
          SCOPED_TRACE(std::string(kind) + " call " + std::to_string(at) + " fails with errno " +
                       std::to_string(error) + (always ? " from then on" : " once"));
          FaultedRun run =
              runFaulty(exe, fixture,
                        {"BOARDTOOLS_FAULT_AT=" + std::to_string(at), "BOARDTOOLS_FAULT_ERRNO=" + std::to_string(error),
                         std::string("BOARDTOOLS_FAULT_ALWAYS=") + (always ? "1" : "0"),
                         std::string("BOARDTOOLS_FAULT_KINDS=") + kind});
          if (!run.reached) {
            // The run made fewer calls: it is the fault-free run again.
            EXPECT_EQ(run.result.status, 0);
            EXPECT_EQ(run.result.out, clean.result.out);
            break;
          }
          ++faulted;
          expectFaultHandled(fixture, clean, run, kind, error);
          if (at == 1'000'000) {
            ADD_FAILURE() << "the run never ends its calls";
            break;
          }
        }
      }
    }
  }
  ::testing::Test::RecordProperty("faulted_runs", faulted);
  return faulted;
}

}  // namespace testkit
