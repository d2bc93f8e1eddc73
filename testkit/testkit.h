// Running the built tools the way an operator does: real files in a fresh folder, real standard
// input and output, exact bytes and exit statuses; and a real pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/records.h"

namespace testkit {

// A fresh folder under the system's temporary folder, removed with everything in it.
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

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

struct RunOptions {
  std::string cwd;                       // the folder the tool runs in; empty: the current one
  std::string stdoutPath;                // standard output goes to this file instead of being captured
  bool stdoutAppends = false;            // that file is opened for appending, as >> opens it, not emptied
  std::string stderrPath;                // standard error goes to this file
  std::string stdinPath;                 // standard input comes from this file instead of the input text
  bool closeStdin = false;               // the tool starts with standard input closed
  bool closeStdout = false;              // the tool starts with standard output closed
  long fileSizeLimit = -1;               // RLIMIT_FSIZE in bytes, with SIGXFSZ left to the tool
  long openFileLimit = -1;               // RLIMIT_NOFILE
  long stackLimit = -1;                  // RLIMIT_STACK in bytes
  std::vector<std::string> environment;  // "NAME=value" entries added to the tool's environment
};

struct RunResult {
  std::string out;  // everything the tool wrote on standard output
  int status = -1;  // exit status, or 128 + the signal that ended it
};

// Runs the executable with the arguments, feeding input on standard input (then closing it).
RunResult run(const std::string& exe, const std::vector<std::string>& args, std::string_view input,
              const RunOptions& options = {});

// A tool running on pipes while the test goes on: input typed piece by piece, output read as it
// comes, a signal at a chosen point. Standard output goes to stdoutPath when the options name one.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes text to the tool's standard input; false when the tool no longer reads it.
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
  // it); -1 on a timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::string& out() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  bool readSome(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string out_;
  int status_ = -1;
};

// A tool running on a pseudo-terminal: what a person at a terminal sees and types.
class Terminal {
 public:
  Terminal(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = {});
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

 private:
  bool readSome(std::chrono::milliseconds timeout);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  int status_ = -1;
};

}  // namespace testkit
