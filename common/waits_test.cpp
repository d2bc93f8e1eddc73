// What a tool does while it waits: on a reader that has stopped reading, an interrupt still ends
// it; before it waits for input, every byte it has produced is in its output file; a signal it
// does not take for itself keeps its default action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit/cases.h"
#include "testkit/records.h"
#include "testkit/testkit.h"

namespace {

using namespace std::chrono_literals;

const std::string virdane = VIRDANE_PATH;
const std::string bravinto = BRAVINTO_PATH;
const std::string nodeadd = NODEADD_PATH;

// The exit status of the child, 128 + the signal that ended it, or -1 when it has not ended in time.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Reads what is there now, without waiting, onto out.
void readAvailable(int fd, std::string& out) {
  char block[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
    ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) return;
    out.append(block, static_cast<std::size_t>(n));
  }
}

// Reads until out holds at least n bytes, or until the time given.
bool readAtLeast(int fd, std::string& out, std::size_t n, std::chrono::steady_clock::time_point until) {
  char block[4096];
  while (out.size() < n && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(fd, block, sizeof block);
    if (got <= 0) return false;
    out.append(block, static_cast<std::size_t>(got));
  }
  return out.size() >= n;
}

enum class Output { pipe, fifo, terminal, nonBlockingPipe };

const char* name(Output o) {
  switch (o) {
    case Output::pipe:
      return "a pipe";
    case Output::fifo:
      return "a FIFO";
    case Output::terminal:
      return "a pseudo-terminal";
    case Output::nonBlockingPipe:
      return "a pipe made non-blocking by its creator";
  }
  return "";
}

// The long node list every stopped reader is given, and VIRDANE's listing of it.
struct LongList {
  std::string nodes;
  std::string listing = testkit::virdaneBanner;
  LongList() {
    for (int i = 0; i < 400000; ++i) {
      auto number = static_cast<std::uint16_t>(i * 7);
      nodes += testkit::le16(number);
      listing += "@" + std::to_string(number) + "\r\n";
    }
  }
};

const LongList& longList() {
  static const LongList list;
  return list;
}

// VIRDANE listing a long node list into an output whose reader takes some of it and stops.
struct StoppedReader {
  testkit::TempDir dir;
  pid_t pid = -1;
  int reader = -1;
  std::string seen;
  const std::string& listing = longList().listing;

  explicit StoppedReader(Output kind, bool controllingTerminal = false) {
    testkit::writeFile(dir.file("big.lst"), longList().nodes);
    int writer = -1;
    if (kind == Output::pipe || kind == Output::nonBlockingPipe) {
      int ends[2];
      EXPECT_EQ(pipe(ends), 0);
      reader = ends[0];
      writer = ends[1];
      if (kind == Output::nonBlockingPipe) fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    } else if (kind == Output::fifo) {
      EXPECT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
      reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
      writer = open(dir.file("fifo").c_str(), O_WRONLY);
      fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    } else {
      int slave = -1;
      EXPECT_EQ(openpty(&reader, &slave, nullptr, nullptr, nullptr), 0);
      writer = slave;
    }
    const std::string list = dir.file("big.lst");
    const pid_t test = getpid();
    pid = fork();
    if (pid == 0) {
      testkit::tieToTest(test, !controllingTerminal);
      if (controllingTerminal) {
        setsid();
        ioctl(writer, TIOCSCTTY, 0);
      }
      dup2(writer, STDOUT_FILENO);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      execl(virdane.c_str(), virdane.c_str(), list.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(writer);
  }
  ~StoppedReader() {
    if (pid > 0) waitExit(pid, 1ms);
    if (reader >= 0) close(reader);
  }
  StoppedReader(const StoppedReader&) = delete;
  StoppedReader& operator=(const StoppedReader&) = delete;
  // Takes some output, then stops reading.
  void takeSome(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + 10s) {
    EXPECT_TRUE(readAtLeast(reader, seen, 100000, until));
  }
};

// Time enough for a tool whose reader stopped to fill what its output holds and wait in a write.
constexpr auto fillTime = 300ms;

TEST(Waits, AnInterruptEndsTheToolWhileAWriteWaitsForAStoppedReader) {
  // Every output with every signal, the runs side by side: each waits out its interrupt's grace at
  // the same time.
  struct Case {
    Output kind;
    int signal;
    std::unique_ptr<StoppedReader> run;
  };
  std::vector<Case> cases;
  for (Output kind : {Output::pipe, Output::fifo, Output::terminal, Output::nonBlockingPipe}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) cases.push_back({kind, signal, std::make_unique<StoppedReader>(kind)});
  }
  // One time limit for all, so that tools that fail to write or to end cost it once.
  const auto taken = std::chrono::steady_clock::now() + 10s;
  for (auto& c : cases) c.run->takeSome(taken);
  std::this_thread::sleep_for(fillTime);
  for (auto& c : cases) kill(c.run->pid, c.signal);
  const auto ended = std::chrono::steady_clock::now() + 10s;
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.kind)) + ", " + strsignal(c.signal));
    StoppedReader& run = *c.run;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ended - std::chrono::steady_clock::now());
    const int status = waitExit(run.pid, std::max(left, 1ms));
    run.pid = -1;
    EXPECT_EQ(status, 255);
    readAvailable(run.reader, run.seen);
    if (c.kind != Output::terminal) {
      EXPECT_LT(run.seen.size(), run.listing.size());
      EXPECT_TRUE(testkit::startOf(run.seen, run.listing));
    }
  }
}

TEST(Waits, ATerminalThatHangsUpWhileTheToolWritesEndsItAsAnInterrupt) {
  StoppedReader run(Output::terminal, true);
  run.takeSome();
  std::this_thread::sleep_for(fillTime);
  close(run.reader);
  run.reader = -1;
  EXPECT_EQ(waitExit(run.pid, 10s), 255);
  run.pid = -1;
}

TEST(Waits, NodesAreInTheFileWhileTheToolWaitsForMoreOfAConnectionListOnAFifo) {
  testkit::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("CONNECT.NET").c_str(), 0600), 0);
  testkit::Child tool(bravinto, {dir.file("CONNECT.NET"), dir.file("nodes.lst")});
  int feed = open(dir.file("CONNECT.NET").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  const std::string first = "Connection list\rX3101 a\rX1201 b\r";
  ASSERT_EQ(write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The tool now waits for the rest of the list: both nodes must already be in the file.
  std::string held;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (testkit::fileExists(dir.file("nodes.lst"))) held = testkit::readFile(dir.file("nodes.lst"));
    if (held.size() >= 4) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(held, testkit::nodeList({3101, 1201}));
  const std::string rest = "X450 c\r";
  ASSERT_EQ(write(feed, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(feed);
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("nodes.lst")), testkit::nodeList({3101, 1201, 450}));
  EXPECT_EQ(tool.out(), testkit::bravintoBanner + "...\r\nDone! 3 Nodes processed\r\n");
}

TEST(Waits, AnAlarmFromOutsideKeepsItsDefaultAction) {
  testkit::TempDir dir;
  testkit::Child tool(nodeadd, {dir.file("nodes.lst")});
  ASSERT_TRUE(tool.waitFor("Node Number?  > "));
  ASSERT_TRUE(tool.type("12\n"));
  ASSERT_TRUE(tool.waitFor("Node Number?  > ", 2));
  tool.signal(SIGALRM);
  EXPECT_EQ(tool.wait(), 128 + SIGALRM);
  EXPECT_EQ(testkit::readFile(dir.file("nodes.lst")), testkit::nodeList({12}));
}

}  // namespace
