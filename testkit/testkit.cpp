// Spawning the built tools on pipes, files and pseudo-terminals.
#include "testkit/testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

void addEnvironment(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) putenv(strdup(entry.c_str()));
}

void applyLimits(const RunOptions& options) {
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
  // /usr and /bin) run as they are, and so does a tool under a file-size, open-file or stack limit,
  // which valgrind itself cannot live within.
  std::vector<std::string> wrapper;
  rlimit fileSize{}, openFiles{}, stack{};
  const bool limited = getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_cur != RLIM_INFINITY ||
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
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
  close_range(3, ~0u, 0);
  if (wrapper.empty()) {
    execv(exe.c_str(), argv.data());
  } else {
    execvp(argv[0], argv.data());
  }
  _exit(127);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "boardtools-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Files made read-only or immutable by a test must not keep the folder alive.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// In the child: the folder, the standard streams as the options say (else the pipes in and out),
// the environment and the limits, then the tool.
[[noreturn]] void startChild(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options,
                             const int in[2], const int out[2]) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.closeStdin) {
    close(STDIN_FILENO);
  } else if (!options.stdinPath.empty()) {
    int fd = open(options.stdinPath.c_str(), O_RDONLY);
    if (fd < 0) _exit(126);
    dup2(fd, STDIN_FILENO);
    close(fd);
  } else {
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
  if (!options.stderrPath.empty()) {
    int fd = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  addEnvironment(options.environment);
  applyLimits(options);
  execTool(exe, args);
}

}  // namespace

RunResult run(const std::string& exe, const std::vector<std::string>& args, std::string_view input,
              const RunOptions& options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) startChild(exe, args, options, in, out);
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
  while (outputOpen) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {inputOpen ? in[1] : -1, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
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
      } else if (n == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
  }
  if (inputOpen) close(in[1]);
  close(out[0]);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decodeStatus(raw);
  return result;
}

Child::Child(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) startChild(exe, args, options, in, out);
  close(in[0]);
  close(out[1]);
  ::signal(SIGPIPE, SIG_IGN);
  input_ = in[1];
  output_ = out[0];
}

Child::~Child() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  closeInput();
  if (output_ >= 0) close(output_);
}

bool Child::type(std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = write(input_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void Child::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool Child::readSome(std::chrono::milliseconds timeout) {
  pollfd p{output_, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char buffer[65536];
  ssize_t n = read(output_, buffer, sizeof buffer);
  if (n <= 0) return false;
  out_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

namespace {

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

bool Child::waitFor(std::string_view expected, std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (occurrences(out_, expected) < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return occurrences(out_, expected) >= count;
  }
  return true;
}

bool Child::waitForBytes(std::size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return out_.size() >= n;
  }
  return true;
}

void Child::signal(int number) { kill(pid_, number); }

int Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    if (!readSome(left)) break;
  }
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decodeStatus(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(2000);
  }
}

Terminal::Terminal(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd) {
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
  pid_ = forkpty(&master_, nullptr, &mode, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execTool(exe, args);
  }
}

Terminal::~Terminal() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  if (master_ >= 0) close(master_);
}

bool Terminal::readSome(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the tool has closed the terminal
  screen_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool Terminal::waitFor(std::string_view expected, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (screen_.find(expected) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return screen_.find(expected) != std::string::npos;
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

void Terminal::signal(int number) { kill(pid_, number); }

int Terminal::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      while (readSome(std::chrono::milliseconds(50))) {
      }
      status_ = decodeStatus(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    readSome(std::chrono::milliseconds(20));
  }
}

}  // namespace testkit
