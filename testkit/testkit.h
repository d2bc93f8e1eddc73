// SPDX-License-Identifier: MIT
// Running the built tools the way an operator does: real files in a fresh folder, real standard
// input and output, exact bytes and exit statuses; and a real pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/records.h"

namespace testkit {

// A fresh folder under the system's temporary folder (TMPDIR: ctest points it into the build tree,
// at a folder that a clean-up test removes, so that a test killed at its timeout leaves nothing
// behind), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A copy of the program, executable by every user, in a folder under the temporary folder that
// every user can enter (made once per test process and removed at its end), for a test that runs
// it as another user: that user may not be able to enter the folders of the build tree. A system
// command (under /usr or /bin) is its own path.
std::string programForEveryUser(const std::string& exe);

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// How long a tool may run unless a test says otherwise: 60 s, or BOARDTOOLS_TOOL_DEADLINE seconds
// when that is set (scripts/run-mutants sets it lower, so that a mutant that hangs costs less).
std::chrono::milliseconds defaultDeadline();

// The file-size limit (RLIMIT_FSIZE) of every tool the kit starts unless a test sets its own:
// 1 GiB, far above what any test writes and far below what fills a disk. The same bound holds for
// what the kit keeps of a tool's standard output. A tool that reaches it fails the test, named with
// its command line. The tests of files of 4 GiB state a larger one.
constexpr long defaultFileSizeLimit = 1L << 30;

struct RunOptions {
  std::string cwd;                            // the folder the tool runs in; empty: the current one
  std::string stdoutPath;                     // standard output goes to this file instead of being captured
  bool stdoutAppends = false;                 // that file is opened for appending, as >> opens it, not emptied
  std::string stderrPath;                     // standard error goes to this file
  std::string stdinPath;                      // standard input comes from this file instead of the input text
  bool closeStdin = false;                    // the tool starts with standard input closed
  bool closeStdout = false;                   // the tool starts with standard output closed
  long fileSizeLimit = defaultFileSizeLimit;  // RLIMIT_FSIZE in bytes, with SIGXFSZ left to the tool
  long openFileLimit = -1;                    // RLIMIT_NOFILE
  long stackLimit = -1;                       // RLIMIT_STACK in bytes
  std::vector<std::string> environment;       // "NAME=value" entries added to the tool's environment
  // How long the tool may run. Past it the tool is killed with its process group and the test
  // fails, naming the hang and the command line.
  std::chrono::milliseconds deadline = defaultDeadline();
};

struct RunResult {
  std::string out;  // everything the tool wrote on standard output
  int status = -1;  // exit status, or 128 + the signal that ended it
};

// Every tool the kit starts runs in a process group of its own (a pseudo-terminal's, a session of
// its own) and is killed when the test process ends, however it ends: a test binary that ctest
// ends at its timeout leaves no tool behind. The kill comes when the thread that started the tool
// ends, so a tool is started from a thread that outlives it.

// What ends a test whose tool hung, after the failure is recorded: the runs after it would hang too.
struct Hang : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Called first in a child forked by a test (not through this kit) before it starts a tool: puts
// it in a process group of its own and has it killed when the process `test` ends. A child that
// changes its user calls it after the change, which clears the signal of the test's end.
void tieToTest(pid_t test, bool ownGroup = true);

// In a child about to become a tool: the signals that the tools act on or leave to their default
// get that default back, whatever the test runner set (a shell's background job starts with
// SIGINT ignored, nohup with SIGHUP ignored, and a tool keeps an ignored signal ignored). Safe
// between fork and exec.
void restoreDefaultSignals();

// Kills the process group of a tool started by the kit, or by a child that called tieToTest.
void killGroup(pid_t pid);

// Runs the executable with the arguments, feeding input on standard input (then closing it).
// A tool still running at the deadline is killed with its group, and the test fails and ends (Hang).
RunResult run(const std::string& exe, const std::vector<std::string>& args, std::string_view input,
              const RunOptions& options = {});

// A tool running on pipes while the test goes on: input typed piece by piece, output read as it
// comes, a signal at a chosen point. Standard output goes to stdoutPath when the options name one.
// No call waits past the options' deadline, counted from the start: there the tool is killed with
// its group, and the test fails naming the hang and ends (Hang).
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes text to the tool's standard input; false when the tool no longer reads it (or the
  // deadline passed first).
  bool type(std::string_view text);
  void closeInput();
  // Reads standard output until it holds the expected text count times; false on a timeout or
  // when the output has ended first.
  bool waitFor(std::string_view expected, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads standard output until it holds at least n bytes; false on a timeout or its end.
  bool waitForBytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void signal(int number);
  // Reads standard output to its end and gives the exit status (128 + signal when a signal ended
  // it); -1 on a timeout, when the tool still runs.
  int wait(std::chrono::milliseconds timeout = std::chrono::hours(1));
  const std::string& out() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  bool readSome(std::chrono::milliseconds timeout);
  // The time left of the timeout, cut to the deadline; at the deadline the tool is killed.
  std::chrono::milliseconds left(std::chrono::steady_clock::time_point until);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string out_;
  int status_ = -1;
  std::string commandLine_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds allowed_;
  RunOptions limits_;
  bool hung_ = false;
};

// A tool running on a pseudo-terminal: what a person at a terminal sees and types. The tool leads a
// session of its own, the terminal's; no call waits past the deadline, as for a Child.
class Terminal {
 public:
  Terminal(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = {},
           std::chrono::milliseconds deadline = defaultDeadline(), long fileSizeLimit = defaultFileSizeLimit);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads the terminal until its text so far ends with (or holds) the expected text; false on a
  // timeout or when the tool has ended first.
  bool waitFor(std::string_view expected, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types text at the terminal.
  void type(std::string_view text);
  // Sends a signal to the tool.
  void signal(int number);
  // Reads until the tool ends and gives its exit status (128 + signal when a signal ended it).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // All the terminal has shown so far.
  const std::string& screen() const { return screen_; }
  pid_t pid() const { return pid_; }

 private:
  bool readSome(std::chrono::milliseconds timeout);
  std::chrono::milliseconds left(std::chrono::steady_clock::time_point until);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  int status_ = -1;
  std::string commandLine_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds allowed_;
  long fileSizeLimit_;
  bool hung_ = false;
};

}  // namespace testkit
