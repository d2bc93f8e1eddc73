// SPDX-License-Identifier: MIT
// Spawning the built tools on pipes, files and pseudo-terminals.
#include "testkit/testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Same convention as the shells: a tool ended by SIGKILL (9) gives 137, one ended by SIGTERM
  // (15) gives 143.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds until(Clock::time_point end) {
  // Rounded up, because callers take 0 for "time is up": 0.3 ms left gives 1 ms, and only a moment
  // reached or past gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

int pollTimeout(std::chrono::milliseconds left) {
  // poll takes its timeout as an int of milliseconds. The cap, about 16.7 minutes, keeps a long
  // deadline from overflowing it.
  return static_cast<int>(std::min<long long>(left.count(), 1'000'000));
}

std::string commandLineOf(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = exe;
  for (const auto& a : args) line += " " + a;
  return line;
}

// A hang fails the test and ends it: the runs after it would hang as well.
[[noreturn]] void reportHang(std::chrono::milliseconds allowed, const std::string& commandLine) {
  std::ostringstream text;
  text << "the tool hung: still running after " << allowed.count() / 1000.0
       << " s, so it was killed with its process group: " << commandLine;
  // The failure is recorded before the throw, so the test counts as failed even if something
  // catches the exception.
  ADD_FAILURE() << text.str();
  throw Hang("a tool hung (the failure above names it): the test ends here");
}

// A tool that reached the kit's file-size limit, on a file or on what the kit keeps of its output,
// fails the test and ends it: it would only go on writing.
[[noreturn]] void reportOverflow(long limit, const std::string& what, const std::string& commandLine) {
  std::ostringstream text;
  text << "the tool wrote " << what << " up to the file-size limit of " << limit
       << " bytes that the test kit sets, so it was stopped: " << commandLine;
  ADD_FAILURE() << text.str();
  throw Hang("a tool ran past its file-size limit (the failure above names it): the test ends here");
}

// What the kit keeps of a tool's standard output at most: the larger of the test's own file-size
// limit and the kit's.
std::size_t keptAtMost(long fileSizeLimit) {
  return static_cast<std::size_t>(std::max(fileSizeLimit, defaultFileSizeLimit));
}

// After a run under the kit's own limit (not a smaller one that a test asks for to make a write
// fail): a standard stream sent to a file that reached the limit fails the test.
void checkStreamFiles(const RunOptions& options, const std::string& commandLine) {
  if (options.fileSizeLimit < defaultFileSizeLimit) return;
  for (const std::string* path : {&options.stdoutPath, &options.stderrPath}) {
    struct stat st {};
    if (!path->empty() && stat(path->c_str(), &st) == 0 && st.st_size >= options.fileSizeLimit) {
      reportOverflow(options.fileSizeLimit, "to " + *path, commandLine);
    }
  }
}

// Reaps the tool, waiting at most until the end; false when it is still running then.
bool reapBy(pid_t pid, int pidfd, Clock::time_point end, int& raw) {
  for (;;) {
    // WNOHANG keeps the wait in this loop's hands; a blocking waitpid could not stop at the
    // deadline.
    pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not a child of ours any more: nothing to wait for
    auto left = until(end);
    if (left.count() == 0) return false;
    // The descriptor becomes readable when the tool ends, so poll wakes at once. Without one the
    // loop looks again every millisecond.
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, pollTimeout(left));
    } else {
      usleep(1000);
    }
  }
}

void addEnvironment(const std::vector<std::string>& entries) {
  // putenv keeps the pointer it is given, so each entry needs a copy that lives on until the exec.
  for (const auto& entry : entries) putenv(strdup(entry.c_str()));
}

void applyLimits(const RunOptions& options) {
  // A negative value leaves the inherited limit alone, while 0 is a real limit. The soft and hard
  // limits are set alike, so an ordinary process cannot raise its own again.
  if (options.fileSizeLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.openFileLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.openFileLimit), static_cast<rlim_t>(options.openFileLimit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.stackLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.stackLimit), static_cast<rlim_t>(options.stackLimit)};
    setrlimit(RLIMIT_STACK, &limit);
  }
}

[[noreturn]] void execTool(const std::string& exe, const std::vector<std::string>& args) {
  // BOARDTOOLS_TOOL_WRAPPER, when set, is a command put before every tool, its words split at
  // spaces: scripts/run-memcheck runs the tools under valgrind this way. System commands (under
  // /usr and /bin) run as they are, and so does a tool under a file-size limit below the kit's own,
  // an open-file or a stack limit, which valgrind itself cannot live within.
  std::vector<std::string> wrapper;
  rlimit fileSize{}, openFiles{}, stack{};
  const bool limited = getrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
                       fileSize.rlim_cur < static_cast<rlim_t>(defaultFileSizeLimit) ||
                       getrlimit(RLIMIT_NOFILE, &openFiles) != 0 || openFiles.rlim_cur < 64 ||
                       getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur < (1u << 20);
  const bool systemCommand = exe.rfind("/usr/", 0) == 0 || exe.rfind("/bin/", 0) == 0;
  const char* prefix = std::getenv("BOARDTOOLS_TOOL_WRAPPER");
  if (prefix != nullptr && !systemCommand && !limited) {
    std::istringstream words(prefix);
    for (std::string word; words >> word;) wrapper.push_back(word);
  }
  std::vector<char*> argv;
  argv.reserve(wrapper.size() + args.size() + 2);
  for (auto& word : wrapper) argv.push_back(word.data());
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The tools must start with the default dispositions, whatever the test runner set, and with the
  // standard streams as their only descriptors, whatever the test runner left open.
  restoreDefaultSignals();
  close_range(3, ~0u, 0);
  if (wrapper.empty()) {
    execv(exe.c_str(), argv.data());
  } else {
    execvp(argv[0], argv.data());
  }
  _exit(127);
}

// The test process itself, and so every process that a test forks without the kit, writes no file
// past 5 GiB: room for the sparse files of 4 GiB that some tests make, far below a full disk.
constexpr rlim_t testFileSizeLimit = rlim_t{5} << 30;

const bool testFileSizeLimited = [] {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= testFileSizeLimit) return true;
  limit.rlim_cur = testFileSizeLimit;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}();

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "boardtools-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overloads that take an error code do not throw on a file system error, which a destructor
  // must not let out.
  std::error_code ignored;
  // Files made read-only or immutable by a test must not keep the folder alive.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string programForEveryUser(const std::string& exe) {
  if (exe.rfind("/usr/", 0) == 0 || exe.rfind("/bin/", 0) == 0) return exe;
  static std::mutex guard;
  static std::map<std::string, std::string> copies;
  std::lock_guard<std::mutex> lock(guard);
  if (auto found = copies.find(exe); found != copies.end()) return found->second;
  static TempDir folder;
  chmod(folder.path().c_str(), 0755);
  // Under its own name, in a folder of its own: a tool may name itself by it.
  const std::string place = folder.file(std::to_string(copies.size()));
  mkdir(place.c_str(), 0755);
  std::string copy = place + "/" + std::filesystem::path(exe).filename().string();
  std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  copies.emplace(exe, copy);
  return copy;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened shows here too, since the stream is then already in its failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file sets the fail bit of s, as nothing was inserted, but s.str() still gives the
  // empty text.
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link with no target counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::chrono::milliseconds defaultDeadline() {
  const char* seconds = std::getenv("BOARDTOOLS_TOOL_DEADLINE");
  // strtol gives 0 for text that does not start with a number, so unset, unreadable, zero and
  // negative settings all fall back to 60 s.
  const long set = seconds == nullptr ? 0 : std::strtol(seconds, nullptr, 10);
  return std::chrono::seconds(set > 0 ? set : 60);
}

void tieToTest(pid_t test, bool ownGroup) {
  if (ownGroup) setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have ended before the signal was asked for.
  if (getppid() != test) _exit(126);
}

void restoreDefaultSignals() {
  // An exec resets handlers but keeps ignored signals ignored. run and Child ignore SIGPIPE in the
  // test process, and without this the next tool would inherit that.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
}

void killGroup(pid_t pid) {
  // kill gives 0 and negative numbers a wider meaning: 0 would reach the caller's own group, and
  // -1 nearly every process it may signal.
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  // Reaches the child also when it has not moved into its own group yet and the group kill found
  // nothing.
  kill(pid, SIGKILL);
}

namespace {

// The parent's side of a start: the tool's group set from here as well (whichever side runs first),
// and a descriptor that becomes readable when the tool ends (-1 where the system has none).
int afterFork(pid_t pid, bool ownGroup) {
  // If the child has already reached its exec, this call fails, which does no harm: the child made
  // its group before that.
  if (ownGroup) setpgid(pid, pid);
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// In the child: the folder, the standard streams as the options say (else the pipes in and out),
// the environment and the limits, then the tool.
[[noreturn]] void startChild(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options,
                             const int in[2], const int out[2], pid_t test) {
  tieToTest(test);
  // From here on relative paths count from this folder, those of the stream files below included.
  // Status 126 marks a failed preparation, 127 a failed exec.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.closeStdin) {
    close(STDIN_FILENO);
  } else if (!options.stdinPath.empty()) {
    int fd = open(options.stdinPath.c_str(), O_RDONLY);
    if (fd < 0) _exit(126);
    dup2(fd, STDIN_FILENO);
    close(fd);
  } else {
    // The copy made by dup2 does not carry the close-on-exec flag of the pipe, so it stays open in
    // the tool.
    dup2(in[0], STDIN_FILENO);
  }
  if (options.closeStdout) {
    close(STDOUT_FILENO);
  } else if (!options.stdoutPath.empty()) {
    int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | (options.stdoutAppends ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  } else {
    dup2(out[1], STDOUT_FILENO);
  }
  // With no path given, the tool shares the standard error of the test runner.
  if (!options.stderrPath.empty()) {
    int fd = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  // Both come before execTool, which reads the wrapper from the environment and checks the limits
  // in force. The files above are open by then, so an open-file limit cannot stop them.
  addEnvironment(options.environment);
  applyLimits(options);
  execTool(exe, args);
}

}  // namespace

RunResult run(const std::string& exe, const std::vector<std::string>& args, std::string_view input,
              const RunOptions& options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t test = getpid();
  const auto end = Clock::now() + options.deadline;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) startChild(exe, args, options, in, out, test);
  const int pidfd = afterFork(pid, true);
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  RunResult result;
  std::size_t sent = 0;
  bool inputOpen = true;
  if (input.empty()) {
    close(in[1]);
    inputOpen = false;
  }
  bool outputOpen = true;
  bool ended = false;
  int raw = 0;
  bool hung = false;
  bool overflowed = false;
  // Output is read to its end, and input fed while the tool may still read it.
  while (outputOpen || (inputOpen && !ended)) {
    const auto left = until(end);
    if (left.count() == 0) {
      hung = true;
      break;
    }
    pollfd fds[3] = {
        {outputOpen ? out[0] : -1, POLLIN, 0}, {inputOpen ? in[1] : -1, POLLOUT, 0}, {ended ? -1 : pidfd, POLLIN, 0}};
    // Without a descriptor for the tool's end, look now and then.
    const bool look = pidfd < 0 && !outputOpen;
    if (poll(fds, 3, look ? std::min(pollTimeout(left), 2) : pollTimeout(left)) < 0 && errno != EINTR) break;
    if (inputOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN) || sent == input.size()) {
        close(in[1]);
        inputOpen = false;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
        if (result.out.size() >= keptAtMost(options.fileSizeLimit)) {
          overflowed = true;
          break;
        }
      } else if (n == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
    if ((fds[2].revents & POLLIN) != 0 || (look && waitpid(pid, &raw, WNOHANG) == pid)) {
      ended = true;
      if (inputOpen) {
        close(in[1]);
        inputOpen = false;
      }
    }
  }
  if (inputOpen) close(in[1]);
  close(out[0]);
  if (overflowed) {
    if (pidfd >= 0) close(pidfd);
    killGroup(pid);
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    reportOverflow(static_cast<long>(keptAtMost(options.fileSizeLimit)), "on standard output",
                   commandLineOf(exe, args));
  }
  bool reaped = false;
  if (!hung) {
    reaped = (ended && pidfd < 0) || reapBy(pid, pidfd, end, raw);
    hung = !reaped;
  }
  if (pidfd >= 0) close(pidfd);
  if (hung) {
    killGroup(pid);
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    reportHang(options.deadline, commandLineOf(exe, args));
  }
  result.status = decodeStatus(raw);
  checkStreamFiles(options, commandLineOf(exe, args));
  return result;
}

Child::Child(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options)
    : commandLine_(commandLineOf(exe, args)),
      deadline_(Clock::now() + options.deadline),
      allowed_(options.deadline),
      limits_(options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) startChild(exe, args, options, in, out, test);
  pidfd_ = afterFork(pid_, true);
  close(in[0]);
  close(out[1]);
  ::signal(SIGPIPE, SIG_IGN);
  input_ = in[1];
  fcntl(input_, F_SETFL, O_NONBLOCK);
  output_ = out[0];
}

Child::~Child() {
  // A status of 0 or more means wait has already reaped the tool, and a hung one was reaped in
  // left. In both cases the process id may belong to another process by now.
  if (pid_ > 0 && status_ < 0 && !hung_) {
    killGroup(pid_);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  closeInput();
  if (output_ >= 0) close(output_);
  if (pidfd_ >= 0) close(pidfd_);
}

std::chrono::milliseconds Child::left(Clock::time_point end) {
  if (hung_) return std::chrono::milliseconds(0);
  // The deadline is checked before end, so a call with a short timeout also finds a hang. hung_ is
  // set before the throw, so the destructor does not kill or wait again.
  if (Clock::now() >= deadline_) {
    hung_ = true;
    killGroup(pid_);
    int raw = 0;
    if (status_ < 0 && waitpid(pid_, &raw, 0) == pid_) status_ = -1;
    reportHang(allowed_, commandLine_);
    return std::chrono::milliseconds(0);
  }
  // The nearer of the two moments counts: with 10 s of timeout and 4 s to the deadline, the caller
  // gets 4 s.
  return until(std::min(end, deadline_));
}

bool Child::type(std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = write(input_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The tool does not read now: wait for room, up to the deadline.
      auto ms = left(Clock::time_point::max());
      if (ms.count() == 0) return false;
      pollfd p{input_, POLLOUT, 0};
      poll(&p, 1, pollTimeout(ms));
      continue;
    }
    // Other errors, such as EPIPE from a tool that has closed its input, end the typing; part of
    // the text may have been sent by then.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void Child::closeInput() {
  if (input_ >= 0) close(input_);
  // The -1 makes a second call do nothing, the destructor's included.
  input_ = -1;
}

bool Child::readSome(std::chrono::milliseconds timeout) {
  pollfd p{output_, POLLIN, 0};
  int ready = poll(&p, 1, pollTimeout(timeout));
  if (ready <= 0) return false;
  char buffer[65536];
  ssize_t n = read(output_, buffer, sizeof buffer);
  if (n <= 0) return false;
  out_.append(buffer, static_cast<std::size_t>(n));
  if (out_.size() >= keptAtMost(limits_.fileSizeLimit)) {
    hung_ = true;
    killGroup(pid_);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reportOverflow(static_cast<long>(keptAtMost(limits_.fileSizeLimit)), "on standard output", commandLine_);
  }
  return true;
}

namespace {

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  // The search goes on behind each match, so matches do not overlap: "aa" is found twice in
  // "aaaa", at 0 and 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

bool Child::waitFor(std::string_view expected, std::size_t count, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // Counts over all output since the start, also what came before this call. To wait for the
  // second showing of a prompt, pass a count of 2.
  while (occurrences(out_, expected) < count) {
    auto ms = left(end);
    if (ms.count() <= 0 || !readSome(ms)) {
      // If the read gave up because the deadline came, left reports the hang here; otherwise the
      // plain answer is returned.
      if (Clock::now() >= deadline_) left(end);
      return occurrences(out_, expected) >= count;
    }
  }
  return true;
}

bool Child::waitForBytes(std::size_t n, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (out_.size() < n) {
    auto ms = left(end);
    if (ms.count() <= 0 || !readSome(ms)) {
      if (Clock::now() >= deadline_) left(end);
      return out_.size() >= n;
    }
  }
  return true;
}

void Child::signal(int number) {
  if (!hung_) kill(pid_, number);
}

int Child::wait(std::chrono::milliseconds timeout) {
  if (status_ >= 0 || hung_) return status_;
  const auto end = timeout > std::chrono::hours(24) ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    auto ms = left(end);
    if (ms.count() <= 0) return -1;
    if (!readSome(ms)) break;
  }
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decodeStatus(raw);
      checkStreamFiles(limits_, commandLine_);
      return status_;
    }
    auto ms = left(end);
    if (ms.count() <= 0) return -1;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, pollTimeout(ms));
    } else {
      usleep(1000);
    }
  }
}

Terminal::Terminal(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                   std::chrono::milliseconds deadline, long fileSizeLimit)
    : commandLine_(commandLineOf(exe, args)),
      deadline_(Clock::now() + deadline),
      allowed_(deadline),
      fileSizeLimit_(fileSizeLimit) {
  winsize size{24, 80, 0, 0};
  // Output processing off, so the screen holds exactly the bytes the tool wrote; typed input is
  // processed as at any terminal (Enter gives LF, Ctrl-C gives SIGINT).
  termios mode{};
  cfmakeraw(&mode);
  mode.c_iflag |= ICRNL;
  mode.c_lflag |= ICANON | ISIG | ECHO | IEXTEN;
  mode.c_cc[VINTR] = 0x03;
  mode.c_cc[VEOF] = 0x04;
  mode.c_cc[VMIN] = 1;
  const pid_t test = getpid();
  pid_ = forkpty(&master_, nullptr, &mode, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // forkpty made the tool the leader of a session, and so of a process group, of its own.
    tieToTest(test, false);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    RunOptions limits;
    limits.fileSizeLimit = fileSizeLimit;
    applyLimits(limits);
    execTool(exe, args);
  }
}

Terminal::~Terminal() {
  if (pid_ > 0 && status_ < 0 && !hung_) {
    killGroup(pid_);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  if (master_ >= 0) close(master_);
}

std::chrono::milliseconds Terminal::left(Clock::time_point end) {
  if (hung_) return std::chrono::milliseconds(0);
  if (Clock::now() >= deadline_) {
    // Same order as in Child::left: marked as hung, killed and reaped, then reported by a throw.
    hung_ = true;
    killGroup(pid_);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reportHang(allowed_, commandLine_);
    return std::chrono::milliseconds(0);
  }
  return until(std::min(end, deadline_));
}

bool Terminal::readSome(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, pollTimeout(timeout));
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the tool has closed the terminal
  screen_.append(buffer, static_cast<std::size_t>(n));
  if (screen_.size() >= keptAtMost(fileSizeLimit_)) {
    hung_ = true;
    killGroup(pid_);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reportOverflow(static_cast<long>(keptAtMost(fileSizeLimit_)), "on the terminal", commandLine_);
  }
  return true;
}

bool Terminal::waitFor(std::string_view expected, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // Searches everything shown since the start, the echo of typed text included, so text already on
  // the screen satisfies the call at once.
  while (screen_.find(expected) == std::string::npos) {
    auto ms = left(end);
    if (ms.count() <= 0 || !readSome(ms)) {
      if (Clock::now() >= deadline_) left(end);
      return screen_.find(expected) != std::string::npos;
    }
  }
  return true;
}

void Terminal::type(std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = write(master_, text.data() + sent, text.size() - sent);
    if (n <= 0) throw std::runtime_error("cannot type at the terminal");
    sent += static_cast<std::size_t>(n);
  }
}

void Terminal::signal(int number) {
  if (!hung_) kill(pid_, number);
}

int Terminal::wait(std::chrono::milliseconds timeout) {
  if (status_ >= 0 || hung_) return status_;
  const auto end = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // The tool's last output may still lie in the terminal. It is read until 50 ms pass in
      // silence or the terminal reports its end, so that screen() is complete.
      while (readSome(std::chrono::milliseconds(50))) {
      }
      status_ = decodeStatus(raw);
      return status_;
    }
    auto ms = left(end);
    if (ms.count() <= 0) return -1;
    // Reading while waiting keeps the tool from blocking on a full terminal; the 20 ms cap brings
    // the loop back to waitpid soon after the tool ends.
    readSome(std::min(ms, std::chrono::milliseconds(20)));
  }
}

}  // namespace testkit
