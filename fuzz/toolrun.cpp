// SPDX-License-Identifier: MIT
// Spawning a tool on pipes with a time limit.
#include "fuzz/toolrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program as a child on three pipes and gives the checks files to run it on. runTool spawns
// the child, serves all the pipes from one poll loop so that neither side can block the other,
// then reaps it, with one deadline over both phases. The scratch folders last for the whole
// process, so callers must rewrite their files before each run. entriesOf before a run and
// entryLeft after it show what the run left, and standardErrorProblem judges the finished ToolRun.
extern char** environ;

namespace fuzzrun {

namespace {

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

struct Scratch {
  std::string path;
  explicit Scratch(const std::string& parent) {
    std::string pattern = parent + "/boardtools-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

ToolRun runTool(const std::string& exe, const std::vector<std::string>& args, std::string_view input,
                int timeLimitSeconds) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child to the three duplicated descriptors. If it also inherited the
  // write end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The tool starts with the default dispositions and no blocked signal, whatever the fuzzer set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop the child's ends: while it held out[1] or err[1] itself, reading would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + exe);
  }
  // A child that exits with input unread then makes write fail with EPIPE instead of killing this
  // process. The setting stays for the whole process; the default set above shields later children
  // from it.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of a large input could stall while the child stalls on a full output pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  ToolRun run;
  std::size_t sent = 0;
  int inputFd = in[1];
  if (input.empty()) {
    close(inputFd);
    inputFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A remainder under 1 ms truncates to 0 and counts as a hang, so poll never gets a negative
    // timeout, which would mean waiting without limit.
    if (left.count() <= 0) {
      run.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    // poll skips entries with a negative descriptor and reports no events for them, so closed
    // pipes can stay in the array.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inputFd, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inputFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = write(inputFd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // EAGAIN and EINTR retry after the next poll; any other error, or the last byte sent, closes
      // the pipe, which is how the child sees its input end.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        close(inputFd);
        inputFd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
  }
  for (int fd : {inputFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  // A tool that closed its output early may still run: it too has the time limit.
  int raw = 0;
  // Pauses double from 20 microseconds to 40, 80 and so on, up to 10 ms, so a quick exit is
  // noticed quickly. Once killed, the child is waited for without WNOHANG, so that it is reaped.
  for (useconds_t pause = 20;; pause = std::min<useconds_t>(2 * pause, 10000)) {
    pid_t done = waitpid(pid, &raw, run.hung ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() > deadline) {
      run.hung = true;
      kill(pid, SIGKILL);
    } else if (done == 0) {
      usleep(pause);
    }
  }
  run.status = decodeStatus(raw);
  return run;
}

const std::string& scratchFolder(bool inMemory) {
  // Both folders are made on the first call, whichever is asked for, and removed when the statics
  // are destroyed at exit.
  static Scratch memory("/dev/shm");
  static Scratch disk(std::filesystem::temp_directory_path().string());
  return inMemory ? memory.path : disk.path;
}

void writeWhole(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string entryLeft(const std::string& folder, const std::vector<std::string>& before) {
  for (const std::string& name : entriesOf(folder)) {
    if (!std::binary_search(before.begin(), before.end(), name)) return name;
  }
  return {};
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string standardErrorProblem(const ToolRun& run, std::string_view tool) {
  if (run.status == 0) return run.err.empty() ? "" : "standard error after success: " + run.err.substr(0, 2000);
  const std::string start = std::string(tool) + ": ";
  const std::string code = std::to_string(run.status);
  // Pads to three digits: 5 becomes 005, 100 stays as it is.
  const std::string three = std::string(3 - std::min<std::size_t>(3, code.size()), '0') + code;
  // On an empty text both sides are the largest size_t and this holds; the test of the start below
  // rejects that case.
  const bool oneLine = run.err.find('\n') == run.err.size() - 1;
  const bool tells = run.err.find("(status " + code + ")\n") != std::string::npos ||
                     run.err.find("(Runtime error " + three + " at ") != std::string::npos;
  if (run.err.compare(0, start.size(), start) == 0 && oneLine && tells) return "";
  return "standard error after status " + code + " is not the one line of the end: " + run.err.substr(0, 2000);
}

}  // namespace fuzzrun
