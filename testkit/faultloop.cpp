// The fault loop over the faulty builds of the tools.
#include "testkit/faultloop.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testkit/cases.h"
#include "testkit/records.h"

namespace testkit {

std::set<int> failureCodes(std::string_view kind, int error) {
  if (kind == "open") return {openFailure(error)};
  if (kind == "fstat") return {openFailure(error), readFailure(error)};
  if (kind == "read" || kind == "lseek") return {readFailure(error)};
  if (kind == "write" || kind == "close" || kind == "sync") return {writeFailure(error)};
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
  environment.push_back("BOARDTOOLS_FAULT_HIT=" + records.file("hit"));
  environment.push_back("BOARDTOOLS_FAULT_FDS=" + records.file("fds"));
  RunOptions options;
  options.environment = environment;
  if (!fixture.stdinFile.empty()) options.stdinPath = dir.file(fixture.stdinFile);
  FaultedRun run;
  run.result = runIn(dir, exe, fixture.args, fixture.input, options);
  run.reached = fileExists(records.file("hit"));
  if (fileExists(records.file("fds"))) {
    std::istringstream lines(readFile(records.file("fds")));
    for (std::string line; std::getline(lines, line);) {
      run.openAtEnd.push_back(isPrefix(dir.path() + "/", line) ? line.substr(dir.path().size() + 1) : line);
    }
  } else {
    run.openAtEnd.push_back("(no record of the open descriptors)");
  }
  for (const auto* names : {&fixture.outputs, &fixture.inputs}) {
    for (const auto& name : *names) run.files[name] = fileExists(dir.file(name)) ? readFile(dir.file(name)) : "";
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
    for (const auto& name : fixture.outputs)
      EXPECT_EQ(run.files.at(name), clean.files.at(name)) << "status 0, " << name;
    EXPECT_TRUE(run.openAtEnd.empty()) << "descriptor left open: " << run.openAtEnd.front();
    return;
  }
  for (const auto& name : fixture.outputs) {
    const std::string& got = run.files.at(name);
    if (fixture.headerExemption != 0 && got.size() == fixture.headerExemption) continue;
    EXPECT_TRUE(isPrefix(got, clean.files.at(name)))
        << name << " is not a prefix of the fault-free output (" << got.size() << " bytes)";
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
    EXPECT_TRUE(matched && (kind == "open" || kind == "fstat")) << "status 1 after: " << out;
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
