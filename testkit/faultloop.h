// The fault loop: a tool built with the fault seam (TOOL_faulty) is run on a fixture again and again,
// call N of one kind failing, N = 1, 2, ... until a run no longer reaches call N; every run is held
// to what the operator is promised: status 0 with complete output, or the code of the failing step
// with every output a prefix of the fault-free output and the report on the console. Also the
// helpers of the tables of real causes (immutable files, sockets, an ordinary user, a read-only
// mount) and of the interrupt tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/testkit.h"

namespace testkit {

// One representative run of a tool. It runs in a fresh folder, which is its working folder, so
// names in the arguments and the answers are relative.
struct FaultFixture {
  std::vector<std::string> args;
  std::string input;
  std::string stdinFile;                        // when named, standard input is this file of the folder
  std::function<void(const TempDir&)> prepare;  // writes the files the run needs
  std::vector<std::string> outputs;             // files the tool writes
  std::vector<std::string> inputs;              // files it must leave as they were
  // The text an own test writes before it ends with status 1, after a prefix of the dialogue.
  std::vector<std::string> ownMessages;
  // For an end at a report location ("0001:0028") or with an own message: the files that may still
  // be open there. At any other failed end every input and output may be.
  std::map<std::string, std::set<std::string>> mayStayOpen;
  // An output holding exactly this many bytes may differ from the fault-free output (a header
  // written once the questions are done, whatever a quiet step before it met).
  std::size_t headerExemption = 0;
};

inline constexpr const char* faultKinds[] = {"open", "read", "write", "lseek", "fstat", "close", "copy"};
inline constexpr int faultErrors[] = {EIO, ENOSPC, EMFILE};

// The failure codes, written out by hand: a failed open or create, a failed read, a failed write.
inline int openFailure(int error) { return error == EMFILE ? 4 : error == EIO ? 5 : error; }
inline int readFailure(int error) { return error == EIO ? 161 : 162; }
inline int writeFailure(int error) { return error == EIO ? 160 : error == ENOSPC ? 101 : 162; }

// The codes a failed call of this kind can end a tool with. A failed fstat is an open's failure
// or a size's; a failed close counts for an output only; a failed block copy falls back to the
// buffered copy and is never a failure.
inline std::set<int> failureCodes(std::string_view kind, int error) {
  if (kind == "open") return {openFailure(error)};
  if (kind == "fstat") return {openFailure(error), readFailure(error)};
  if (kind == "read" || kind == "lseek") return {readFailure(error)};
  if (kind == "write" || kind == "close") return {writeFailure(error)};
  return {};
}

inline bool isPrefix(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

// When the console text ends with the fatal report "Runtime error NNN at XXXX:XXXX." CR LF for
// the code, gives the text before it and the location.
inline bool splitReport(const std::string& out, int code, std::string& before, std::string& location) {
  const std::string lead = "Runtime error ";
  std::size_t at = out.rfind(lead);
  if (at == std::string::npos || out.size() - at != lead.size() + 19) return false;
  char digits[4] = {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
                    static_cast<char>('0' + code % 10), 0};
  std::string tail = out.substr(at + lead.size());
  if (tail.substr(0, 3) != digits || tail.substr(3, 4) != " at " || tail.substr(16) != ".\r\n" || tail[11] != ':') {
    return false;
  }
  for (std::size_t i = 7; i < 16; ++i) {
    if (i != 11 && std::string_view("0123456789ABCDEF").find(tail[i]) == std::string_view::npos) return false;
  }
  before = out.substr(0, at);
  location = tail.substr(7, 9);
  return true;
}

struct FaultedRun {
  RunResult result;
  bool reached = false;                      // the run met the chosen call
  std::vector<std::string> openAtEnd;        // library descriptors still open, by file name
  std::map<std::string, std::string> files;  // outputs and inputs afterwards ("" when absent)
};

// Runs the faulty executable on the fixture in a fresh folder, with the given fault settings.
inline FaultedRun runFaulty(const std::string& exe, const FaultFixture& fixture, std::vector<std::string> environment) {
  TempDir dir;
  TempDir records;
  if (fixture.prepare) fixture.prepare(dir);
  environment.push_back("BOARDTOOLS_FAULT_HIT=" + records.file("hit"));
  environment.push_back("BOARDTOOLS_FAULT_FDS=" + records.file("fds"));
  RunOptions options;
  options.cwd = dir.path();
  options.environment = environment;
  if (!fixture.stdinFile.empty()) options.stdinPath = dir.file(fixture.stdinFile);
  FaultedRun run;
  run.result = testkit::run(exe, fixture.args, fixture.input, options);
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

// Checks one run that met its fault against the fault-free run.
inline void expectFaultHandled(const FaultFixture& fixture, const FaultedRun& clean, const FaultedRun& run,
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

// The whole loop for a fixture: every kind of call, each errno, failing once and from then on.
// Gives the number of runs that met their fault.
inline int expectEveryFaultHandled(const std::string& exe, const FaultFixture& fixture) {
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

// ---- Real causes on the built executables ---------------------------------------------------

// One row of a table of real causes: the tool runs in a fresh folder that holds the fixture, after
// setup has added the cause.
struct RealCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::function<void(const TempDir&, RunOptions&)> setup;
  int status;
  std::string console;
  std::map<std::string, std::string> files;  // name: the bytes it holds afterwards, "<none>" when absent
};

inline void expectRealCases(const std::string& exe, const std::function<void(const TempDir&)>& fixture,
                            const std::vector<RealCase>& cases) {
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (fixture) fixture(dir);
    RunOptions options;
    options.cwd = dir.path();
    if (c.setup) c.setup(dir, options);
    RunResult r = run(exe, c.args, c.input, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.console);
    for (const auto& [name, bytes] : c.files) {
      EXPECT_EQ(fileExists(dir.file(name)) ? readFile(dir.file(name)) : "<none>", bytes) << name;
    }
  }
}

// Waits until the process sleeps in one of the kernel's wait places (its wchan); false on a timeout.
inline bool waitUntilSleepingIn(pid_t pid, const std::vector<std::string>& places,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(wchan);
    std::string where;
    if (std::getline(in, where)) {
      for (const auto& place : places) {
        if (where == place) return true;
      }
    }
    usleep(1000);
  }
  return false;
}

// Waits until the process is blocked opening a FIFO that has no peer yet.
inline bool waitUntilWaitingForFifoPeer(pid_t pid) { return waitUntilSleepingIn(pid, {"wait_for_partner"}); }

// Waits until the process is blocked writing to a full pipe or FIFO.
inline bool waitUntilBlockedWritingAPipe(pid_t pid) {
  return waitUntilSleepingIn(pid, {"anon_pipe_write", "pipe_write"});
}

// Sets or clears the immutable attribute; false when the file system or the process may not.
inline bool setImmutable(const std::string& path, bool on) {
  std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A socket bound at the path, left behind as a file of the socket kind.
inline bool makeSocketFile(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

inline constexpr const char* setprivPath = "/usr/bin/setpriv";
inline constexpr const char* unsharePath = "/usr/bin/unshare";

// The arguments of setpriv that run exe as the ordinary user nobody with every capability dropped.
inline std::vector<std::string> asOrdinaryUser(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> words = {
      "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all", "--", exe};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Empty when a tool can run as an ordinary user here; else the reason it cannot.
inline std::string ordinaryUserRefused() {
  if (geteuid() != 0) return "the tests do not run as root, so there is no ordinary user to become";
  RunResult probe = run(setprivPath, asOrdinaryUser("/bin/sh", {"-c", "test \"$(id -u)\" = 65534"}), "");
  return probe.status == 0 ? "" : "setpriv cannot drop to an ordinary user here";
}

// The arguments of unshare that run exe in a private mount namespace where folder is read-only.
// The shell ends with 77 when the mounts are refused.
inline std::vector<std::string> withReadOnlyFolder(const std::string& folder, const std::string& exe,
                                                   const std::vector<std::string>& args) {
  std::vector<std::string> words = {
      "-m",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "mount --bind \"$0\" \"$0\" 2>/dev/null && mount -o remount,bind,ro \"$0\" 2>/dev/null || exit 77; exec \"$@\"",
      folder,
      exe};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Empty when a folder can be mounted read-only in a private mount namespace here; else the reason.
inline std::string readOnlyMountRefused() {
  TempDir dir;
  RunResult probe = run(
      unsharePath, withReadOnlyFolder(dir.path(), "/bin/sh", {"-c", "! touch \"$0/x\" 2>/dev/null", dir.path()}), "");
  if (probe.status == 0) return "";
  return probe.status == 77 ? "the read-only bind mount is refused here" : "unshare -m is refused here";
}

}  // namespace testkit
