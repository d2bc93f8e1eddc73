// SPDX-License-Identifier: MIT
// The fault loop over the faulty builds of the tools.
#include "testkit/faultloop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "testkit/cases.h"
#include "testkit/records.h"

namespace testkit {

std::set<int> failureCodes(std::string_view kind, int error) {
  if (kind == "open") return {openFailure(error)};
  if (kind == "fstat") return {openFailure(error), readFailure(error)};
  if (kind == "read" || kind == "lseek") return {readFailure(error)};
  if (kind == "write" || kind == "close" || kind == "sync" || kind == "attr" || kind == "link" || kind == "rename") {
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

namespace {

// The name of a file of the folder as the fixture names it.
std::string inFolder(const std::string& folder, const std::string& name) {
  if (name == folder) return ".";
  return isPrefix(folder + "/", name) ? name.substr(folder.size() + 1) : name;
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash);
}

}  // namespace

namespace {

// The last few hundred bytes of a console, for a message.
std::string ending(const std::string& out) {
  constexpr std::size_t shown = 300;
  if (out.size() <= shown) return ::testing::PrintToString(out);
  return "(" + std::to_string(out.size()) + " bytes, the last " + std::to_string(shown) + ") " +
         ::testing::PrintToString(out.substr(out.size() - shown));
}

// The failures the current test has recorded so far.
int failedParts() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

}  // namespace

FaultedRun runFaulty(const std::string& exe, const FaultFixture& fixture, std::vector<std::string> environment,
                     bool traced) {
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
  for (const auto& name : fixture.outputs) {
    if (fileExists(dir.file(name))) run.outputsBefore.insert(name);
  }
  environment.push_back("BOARDTOOLS_FAULT_HIT=" + records.file("hit"));
  environment.push_back("BOARDTOOLS_FAULT_FDS=" + records.file("fds"));
  if (traced) environment.push_back("BOARDTOOLS_FAULT_TRACE=" + records.file("trace"));
  RunOptions options;
  options.environment = environment;
  if (!fixture.stdinFile.empty()) options.stdinPath = dir.file(fixture.stdinFile);
  run.result = runIn(dir, exe, fixture.args, fixture.input, options);
  look(run.inodeAfter);
  run.entriesAfter = entriesOf(dir.path());
  run.reached = fileExists(records.file("hit"));
  if (traced && fileExists(records.file("trace"))) {
    std::error_code ignored;
    const std::string real = std::filesystem::canonical(dir.path(), ignored).string();
    std::istringstream lines(readFile(records.file("trace")));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      std::string file = inFolder(dir.path(), line.substr(tab + 1));
      if (!real.empty()) file = inFolder(real, file);
      // A name in the folder's descriptor comes as "./NAME".
      while (file.size() > 2 && file.compare(0, 2, "./") == 0) file.erase(0, 2);
      run.calls.push_back({line.substr(0, tab), file});
    }
  }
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
  for (const auto& name : fixture.inputs)
    EXPECT_TRUE(bytesAre(run.files.at(name), clean.files.at(name))) << "input " << name;
  if (status == 0) {
    EXPECT_TRUE(bytesAre(out, clean.result.out)) << "status 0 with incomplete console output";
    for (const auto& name : fixture.outputs) {
      EXPECT_TRUE(bytesAre(run.files.at(name), clean.files.at(name))) << "status 0, " << name;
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
    EXPECT_TRUE(startOf(got, clean.files.at(name))) << name << " against the fault-free output";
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
  std::string end;  // the report location or the own message
  if (status == 1) {
    bool matched = false;
    for (const auto& message : fixture.ownMessages) {
      if (out.size() >= message.size() && out.compare(out.size() - message.size(), message.size(), message) == 0 &&
          isPrefix(out.substr(0, out.size() - message.size()), clean.result.out)) {
        matched = true;
        end = message;
      }
    }
    // Only an open can fail an own test: the open itself, or the look-up or emptying of its name.
    EXPECT_TRUE(matched && (kind == "open" || kind == "fstat" || kind == "stat" || kind == "truncate"))
        << "status 1 after: " << ending(out);
  } else {
    std::set<int> codes = failureCodes(kind, error);
    EXPECT_TRUE(codes.count(status) == 1) << "status " << status << ", console: " << ending(out);
    std::string before;
    if (splitReport(out, status, before, end)) {
      EXPECT_TRUE(startOf(before, clean.result.out)) << "console before the report";
    } else {
      // Only a broken console can swallow the report.
      EXPECT_EQ(kind, "write") << "no report for status " << status << ": " << ending(out);
      EXPECT_TRUE(startOf(out, clean.result.out)) << "console";
    }
  }
  std::set<std::string> allowed;
  if (auto it = fixture.mayStayOpen.find(end); it != fixture.mayStayOpen.end()) {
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
        << "descriptor of " << name << " left open at " << (end.empty() ? "the end" : end);
  }
}

void expectOutputsSynced(const FaultFixture& fixture, const FaultedRun& run) {
  const std::vector<SeamCall>& calls = run.calls;
  const auto isOutput = [&fixture](const std::string& file) {
    return std::find(fixture.outputs.begin(), fixture.outputs.end(), file) != fixture.outputs.end();
  };
  const auto isWrite = [](const SeamCall& call) { return call.kind == "write" || call.kind == "copy"; };
  // Every file the run wrote, whatever its name: an output written under its own name, or a new
  // file (named or not) that takes an output's name once it is whole. The console is none.
  std::vector<std::string> written;
  for (const SeamCall& call : calls) {
    if (isWrite(call) && call.file != "standard output" && call.file != "standard error" &&
        std::find(written.begin(), written.end(), call.file) == written.end()) {
      written.push_back(call.file);
    }
  }
  for (const std::string& file : written) {
    std::size_t lastWrite = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (isWrite(calls[i]) && calls[i].file == file) lastWrite = i;
    }
    // A file written under another name than an output's comes to one by a link or a rename.
    std::size_t naming = calls.size();
    std::string output = file;
    if (!isOutput(file)) {
      for (std::size_t i = lastWrite + 1; i < calls.size() && naming == calls.size(); ++i) {
        if ((calls[i].kind == "rename" || calls[i].kind == "link") && isOutput(calls[i].file)) {
          naming = i;
          output = calls[i].file;
        }
      }
      if (naming == calls.size()) {
        ADD_FAILURE() << "the file written as " << file << " takes no output's name after its last write";
        continue;
      }
    }
    std::size_t sync = lastWrite + 1;
    while (sync < naming && !(calls[sync].kind == "sync" && calls[sync].file == file)) ++sync;
    if (sync == naming) {
      if (naming == calls.size()) {
        ADD_FAILURE() << "the fault loop would fail the sync of " << file
                      << " after its last write, which the run never reaches";
      } else {
        ADD_FAILURE() << "the fault loop would fail the sync of the new file " << file << " of " << output
                      << " after its last write and before it takes that name, which the run never reaches";
      }
      continue;
    }
    if (naming == calls.size() && run.outputsBefore.count(output) == 1) continue;
    const std::string folder = folderOf(output);
    std::size_t folderSync = std::max(sync, naming == calls.size() ? sync : naming);
    while (folderSync < calls.size() && !(calls[folderSync].kind == "sync" && calls[folderSync].file == folder))
      ++folderSync;
    if (folderSync == calls.size()) {
      ADD_FAILURE() << "the fault loop would fail the sync of the folder " << folder << " that the run "
                    << (naming == calls.size() ? "created " : "named ") << output << " in, which the run never reaches";
    }
  }
}

int expectEveryFaultHandled(const std::string& exe, const FaultFixture& fixture) {
  FaultedRun clean = runFaulty(exe, fixture, {}, true);
  EXPECT_EQ(clean.result.status, 0) << clean.result.out;
  EXPECT_TRUE(clean.openAtEnd.empty()) << "descriptor left open: " << clean.openAtEnd.front();
  EXPECT_FALSE(clean.calls.empty()) << "the fault-free run left no trace of its calls";
  expectOutputsSynced(fixture, clean);
  int faulted = 0;
  // A slip in the tool breaks the rules in run after run: the first few tell it, the rest would
  // only lengthen the log.
  constexpr int maxFailedRuns = 5;
  int failedRuns = 0;
  for (const char* kind : faultKinds) {
    const int faultedBefore = faulted;
    // Every call of this kind that the fault-free run makes, in order: the loop fails each in turn
    // and stops at the last.
    std::vector<std::string> files;
    for (const auto& call : clean.calls) {
      if (call.kind == kind) files.push_back(call.file);
    }
    for (int error : faultErrors) {
      for (bool always : {false, true}) {
        for (std::size_t at = 1; at <= files.size(); ++at) {
          const std::string call = std::string(kind) + " call " + std::to_string(at) + " of " +
                                   std::to_string(files.size()) + " (on " + files[at - 1] + ")";
          SCOPED_TRACE(call + " fails with errno " + std::to_string(error) + (always ? " from then on" : " once"));
          FaultedRun run =
              runFaulty(exe, fixture,
                        {"BOARDTOOLS_FAULT_AT=" + std::to_string(at), "BOARDTOOLS_FAULT_ERRNO=" + std::to_string(error),
                         std::string("BOARDTOOLS_FAULT_ALWAYS=") + (always ? "1" : "0"),
                         std::string("BOARDTOOLS_FAULT_KINDS=") + kind});
          if (!run.reached) {
            ADD_FAILURE() << "the fault loop injected a fault into " << call
                          << ", which the run never reached: it made fewer calls than the fault-free run";
            break;
          }
          ++faulted;
          const int failedBefore = failedParts();
          expectFaultHandled(fixture, clean, run, kind, error);
          if (failedParts() > failedBefore && ++failedRuns == maxFailedRuns) {
            ADD_FAILURE() << "the fault loop stops after " << maxFailedRuns << " runs that broke a rule";
            return faulted;
          }
        }
      }
    }
    // The runs of each kind, for the test's report.
    if (faulted > faultedBefore)
      ::testing::Test::RecordProperty(std::string("faulted_") + kind, faulted - faultedBefore);
  }
  ::testing::Test::RecordProperty("faulted_runs", faulted);
  return faulted;
}

}  // namespace testkit
