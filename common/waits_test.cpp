// SPDX-License-Identifier: MIT
// What a tool does while it waits: on a reader that has stopped reading, an interrupt still ends
// it, leaving a node list file that is replaced whole as it was and NODEADD's file with every number
// it accepted; before it waits for input, every byte it has produced is in its output file (the new
// file beside the target, for one that is replaced whole); a signal it does not take for itself
// keeps its default action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/newfiles.h"
#include "testkit/realcause.h"
#include "testkit/records.h"
#include "testkit/testkit.h"

namespace {

// What an output holds before a run: a node list, or a packet of an earlier run.
const std::string oldList = testkit::nodeList({7});
const std::string oldPacket = testkit::requestRecord(42, testkit::nodeList({9}));

using namespace std::chrono_literals;

const std::string virdane = VIRDANE_PATH;
const std::string bravinto = BRAVINTO_PATH;
const std::string nodeadd = NODEADD_PATH;
const std::string trelmoka = TRELMOKA_PATH;
const std::string quastel = QUASTEL_PATH;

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

// Reads until out holds at least n bytes.
bool readAtLeast(int fd, std::string& out, std::size_t n) {
  char block[4096];
  auto until = std::chrono::steady_clock::now() + 10s;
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

// The tools that write a long console text: VIRDANE listing a long node list, BRAVINTO marking the
// lines of a long connection list over an old node list file, NODEADD answering many lines typed
// ahead in a file.
enum class Writer { virdane, bravinto, nodeadd };

constexpr int longRun = 400000;
const std::string prompt(nodeaddMessages::askNode);

// A tool writing a long console text into an output whose reader takes some of it and stops.
struct StoppedReader {
  testkit::TempDir dir;
  pid_t pid = -1;
  int reader = -1;
  std::string seen;
  std::string listing;  // the whole console text of the run
  std::string nodes;    // NODEADD's node list file of the whole run

  explicit StoppedReader(Output kind, Writer writer = Writer::virdane, bool controllingTerminal = false) {
    std::string input;
    std::vector<std::string> args;
    std::string exe;
    if (writer == Writer::virdane) {
      exe = virdane;
      args = {dir.file("big.lst")};
      std::string list;
      listing = testkit::virdaneBanner;
      for (int i = 0; i < longRun; ++i) {
        auto number = static_cast<std::uint16_t>(i * 7);
        list += testkit::le16(number);
        listing += "@" + std::to_string(number) + "\r\n";
      }
      testkit::writeFile(dir.file("big.lst"), list);
    } else if (writer == Writer::bravinto) {
      exe = bravinto;
      args = {dir.file("CONNECT.NET"), dir.file("nodes.lst")};
      std::string list = "Connection list\r\n";
      for (int i = 0; i < longRun; ++i) list += "X" + std::to_string(i % 50000 + 1) + "\r\n";
      testkit::writeFile(dir.file("CONNECT.NET"), list);
      testkit::writeFile(dir.file("nodes.lst"), oldList);
      listing =
          testkit::bravintoBanner + std::string(longRun, '.') + "\r\n" + testkit::bravintoDone(std::to_string(longRun));
    } else {
      exe = nodeadd;
      args = {dir.file("nodes.lst")};
      std::string typed;
      for (int i = 0; i < longRun; ++i) {
        auto number = static_cast<std::uint16_t>(i * 7 + 1);
        typed += std::to_string(number) + "\n";
        nodes += testkit::le16(number);
        listing += prompt + testkit::nodeaddError("0");
      }
      listing += prompt + testkit::nodeaddError("1") + testkit::line(nodeaddMessages::done);
      testkit::writeFile(dir.file("typed"), typed);
      input = dir.file("typed");
    }
    int output = -1;
    if (kind == Output::pipe || kind == Output::nonBlockingPipe) {
      int ends[2];
      EXPECT_EQ(pipe(ends), 0);
      reader = ends[0];
      output = ends[1];
      if (kind == Output::nonBlockingPipe) fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
    } else if (kind == Output::fifo) {
      EXPECT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
      reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
      output = open(dir.file("fifo").c_str(), O_WRONLY);
      fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    } else {
      int slave = -1;
      EXPECT_EQ(openpty(&reader, &slave, nullptr, nullptr, nullptr), 0);
      output = slave;
    }
    std::vector<char*> argv = {exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      if (controllingTerminal) {
        setsid();
        ioctl(output, TIOCSCTTY, 0);
      }
      testkit::restoreDefaultSignals();
      dup2(output, STDOUT_FILENO);
      int typed = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
      dup2(typed, STDIN_FILENO);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(output);
  }
  ~StoppedReader() {
    if (pid > 0) waitExit(pid, 1ms);
    if (reader >= 0) close(reader);
  }
  StoppedReader(const StoppedReader&) = delete;
  StoppedReader& operator=(const StoppedReader&) = delete;
  // Takes some output, then stops reading.
  void takeSome() { EXPECT_TRUE(readAtLeast(reader, seen, 100000)); }
  // Takes some output, then stops reading until the tool has filled what the output holds.
  void takeSomeAndStop() {
    takeSome();
    std::this_thread::sleep_for(fillTime);
  }
  // Time enough for a tool whose reader stopped to fill what its output holds and wait in a write.
  static constexpr auto fillTime = 300ms;
};

// Runs side by side: every tool is started, each reader takes some output and stops, and once the
// tools wait in their writes every one is sent its signal. Each then waits out its interrupt's grace
// at the same time as the others; check is given each run, its case and its exit status in turn.
template <typename Case, typename Start, typename Check>
void interruptSideBySide(const std::vector<Case>& cases, Start start, Check check) {
  std::vector<std::unique_ptr<StoppedReader>> runs;
  runs.reserve(cases.size());
  for (const Case& c : cases) runs.push_back(start(c));
  for (auto& run : runs) run->takeSome();
  std::this_thread::sleep_for(StoppedReader::fillTime);
  for (std::size_t i = 0; i < cases.size(); ++i) kill(runs[i]->pid, cases[i].signal);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    StoppedReader& run = *runs[i];
    const int status = waitExit(run.pid, 10s);
    run.pid = -1;
    readAvailable(run.reader, run.seen);
    check(run, cases[i], status);
  }
}

TEST(Waits, AnInterruptEndsTheToolWhileAWriteWaitsForAStoppedReader) {
  struct Case {
    Output kind;
    int signal;
  };
  std::vector<Case> cases;
  for (Output kind : {Output::pipe, Output::fifo, Output::terminal, Output::nonBlockingPipe}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) cases.push_back({kind, signal});
  }
  interruptSideBySide(
      cases, [](const Case& c) { return std::make_unique<StoppedReader>(c.kind); },
      [](const StoppedReader& run, const Case& c, int status) {
        SCOPED_TRACE(std::string(name(c.kind)) + ", " + strsignal(c.signal));
        EXPECT_EQ(status, 255);
        if (c.kind != Output::terminal) {
          EXPECT_LT(run.seen.size(), run.listing.size());
          EXPECT_TRUE(testkit::startOf(run.seen, run.listing));
        }
      });
}

// The same for the tools with an output file, one signal for each kind of output: BRAVINTO's old
// node list file stays as it was, with nothing beside it; NODEADD's file holds every number it
// accepted, a prefix of the whole list with at least the numbers whose answers were seen.
TEST(Waits, AnInterruptWhileAWriteWaitsLeavesEachOutputFileAsItsRuleSays) {
  struct Case {
    Writer writer;
    Output kind;
    int signal;
  };
  std::vector<Case> cases;
  const std::pair<Output, int> runs[] = {
      {Output::pipe, SIGINT}, {Output::fifo, SIGTERM}, {Output::terminal, SIGHUP}, {Output::nonBlockingPipe, SIGINT}};
  for (Writer writer : {Writer::bravinto, Writer::nodeadd}) {
    for (const auto& [kind, signal] : runs) cases.push_back({writer, kind, signal});
  }
  // The names in each folder once its tool runs, but for the new file it may have started, which is
  // not kept.
  std::map<const StoppedReader*, std::vector<std::string>> entries;
  interruptSideBySide(
      cases,
      [&entries](const Case& c) {
        auto run = std::make_unique<StoppedReader>(c.kind, c.writer);
        for (const std::string& entry : testkit::entriesOf(run->dir.path())) {
          if (!testkit::isNewFile(entry)) entries[run.get()].push_back(entry);
        }
        return run;
      },
      [&entries](const StoppedReader& run, const Case& c, int status) {
        SCOPED_TRACE(std::string(c.writer == Writer::bravinto ? "BRAVINTO" : "NODEADD") + " on " + name(c.kind) + ", " +
                     strsignal(c.signal));
        EXPECT_EQ(status, 255);
        if (c.kind != Output::terminal) {
          EXPECT_LT(run.seen.size(), run.listing.size());
          EXPECT_TRUE(testkit::startOf(run.seen, run.listing));
        }
        const std::string file = testkit::readFile(run.dir.file("nodes.lst"));
        if (c.writer == Writer::bravinto) {
          EXPECT_EQ(file, oldList);
          EXPECT_EQ(testkit::entriesOf(run.dir.path()), entries[&run]);
          return;
        }
        EXPECT_EQ(file.size() % 2, 0u);
        EXPECT_TRUE(file == run.nodes.substr(0, file.size())) << file.size() << " bytes, not a prefix of the list";
        if (c.kind != Output::terminal) {
          // An answer is written just before its number.
          std::size_t answered = 0;
          for (std::size_t at = 0; (at = run.seen.find(testkit::nodeaddError("0"), at)) != std::string::npos; ++at)
            ++answered;
          EXPECT_GE(file.size() / 2 + 1, answered);
        }
      });
}

TEST(Waits, ATerminalThatHangsUpWhileTheToolWritesEndsItAsAnInterrupt) {
  StoppedReader run(Output::terminal, Writer::virdane, true);
  run.takeSomeAndStop();
  close(run.reader);
  run.reader = -1;
  EXPECT_EQ(waitExit(run.pid, 10s), 255);
  run.pid = -1;
}

// A dialogue tool on a pseudo-terminal, waiting at a question, whose terminal goes away: its
// master is closed, which fails the waiting read with EIO. That is a hang-up whether or not the
// terminal is the tool's controlling one (only then does SIGHUP come too, and it may come after the
// read has failed): status 255 every time, run after run, with every core kept busy.
TEST(Waits, ATerminalThatGoesAwayWhileADialogueWaitsIsAHangUp) {
  struct Dialogue {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    std::string answers;  // typed before the question at which the terminal goes away
    std::string question;
  } dialogues[] = {
      {"TRELMOKA's first question", trelmoka, {"out.pkt"}, "", std::string(trelmokaMessages::askNodeList)},
      {"TRELMOKA's second question",
       trelmoka,
       {"out.pkt"},
       "nodes.lst\n",
       std::string(trelmokaMessages::askResponseNode)},
      {"QUASTEL's first question", quastel, {"out.pkt", "subs.lst"}, "", std::string(quastelMessages::askNodeList)},
      {"QUASTEL's SUBS.X question",
       quastel,
       {"out.pkt", "subs.lst"},
       "nodes.lst\n",
       std::string(quastelMessages::askSubsX)},
      {"NODEADD's first question", nodeadd, {"out.lst"}, "", prompt},
      {"NODEADD's question after a number", nodeadd, {"out.lst"}, "12\n", testkit::nodeaddError("0") + prompt},
  };
  // Every core kept busy for as long as the runs last, however the test ends.
  struct Load {
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
    Load() {
      for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        threads.emplace_back([this] {
          while (busy.load(std::memory_order_relaxed)) {
          }
        });
      }
    }
    ~Load() {
      busy = false;
      for (std::thread& t : threads) t.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
  } load;
  // 50 runs for each tool and each kind of terminal, at one question or the other.
  constexpr int runs = 25;
  for (const Dialogue& d : dialogues) {
    for (bool controlling : {true, false}) {
      SCOPED_TRACE(std::string(d.name) + (controlling ? ", the controlling terminal" : ", not the controlling one"));
      int ended255 = 0;
      for (int run = 0; run < runs; ++run) {
        testkit::TempDir dir;
        testkit::writeFile(dir.file("nodes.lst"), testkit::nodeList({5, 6}));
        testkit::writeFile(dir.file("subs.lst"), "0123456789");
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Output unprocessed, so the screen holds the tool's CR LF as it wrote them.
        termios mode{};
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(d.exe.c_str()));
        for (const std::string& a : d.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string& folder = dir.path();
        pid_t pid = fork();
        if (pid == 0) {
          testkit::restoreDefaultSignals();
          // A new session has no controlling terminal until it takes one.
          setsid();
          if (controlling) ioctl(slave, TIOCSCTTY, 0);
          dup2(slave, STDIN_FILENO);
          dup2(slave, STDOUT_FILENO);
          int null = open("/dev/null", O_WRONLY);
          dup2(null, STDERR_FILENO);
          for (int fd = 3; fd < 64; ++fd) close(fd);
          if (chdir(folder.c_str()) != 0) _exit(126);
          execv(argv[0], argv.data());
          _exit(127);
        }
        close(slave);
        if (!d.answers.empty()) {
          ASSERT_EQ(write(master, d.answers.data(), d.answers.size()), static_cast<ssize_t>(d.answers.size()));
        }
        std::string screen;
        while (screen.find(d.question) == std::string::npos && readAtLeast(master, screen, screen.size() + 1)) {
        }
        const bool asked = screen.find(d.question) != std::string::npos;
        EXPECT_TRUE(asked) << screen;
        // The question is on the screen; the tool now waits in its read of the terminal.
        const bool waiting = asked && testkit::waitUntilSleepingIn(pid, {"wait_woken", "n_tty_read"});
        EXPECT_TRUE(!asked || waiting);
        close(master);
        const int status = waitExit(pid, asked ? 10s : 10ms);
        EXPECT_EQ(status, 255) << "run " << run;
        // A slip fails run after run, each waiting out its limits: the first tells it.
        if (status != 255 || !waiting) return;
        ++ended255;
      }
      EXPECT_EQ(ended255, runs);
    }
  }
}

// A connection list named by the operator that is a terminal, read while it waits for its first
// line: when that terminal goes away (its master closed, which fails the waiting read with EIO) the
// run is hung up, as a dialogue's is, and not a read failure: status 255, and no node list file is
// made. Nothing is typed: a read that began after the master closed would find the end of the
// list instead, so the master closes only once the banner is out and the tool sleeps in that read.
TEST(Waits, ANamedConnectionListThatIsATerminalThatGoesAwayIsAHangUp) {
  testkit::TempDir dir, logs;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string terminal = ttyname(slave);
  close(slave);
  testkit::RunOptions options;
  options.cwd = dir.path();
  options.stdinPath = "/dev/null";
  options.stderrPath = logs.file("err");
  testkit::Child run(bravinto, {terminal, "out.nodes"}, options);
  // The banner goes out just before the tool opens the terminal and waits in its first read.
  ASSERT_TRUE(run.waitFor(bravintoMessages::banner)) << run.out();
  ASSERT_TRUE(testkit::waitUntilSleepingIn(run.pid(), {"wait_woken", "n_tty_read"}));
  close(master);
  EXPECT_EQ(run.wait(10s), 255) << run.out();
  EXPECT_EQ(testkit::readFile(logs.file("err")), "bravinto: interrupted; out.nodes is not created (status 255)\n");
  EXPECT_FALSE(testkit::fileExists(dir.file("out.nodes")));
  EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{});
}

// The node list file is written beside its target, under a hidden name of the target's that only
// its owner may read, and reaches its name at the end: while the tool waits, the new file holds
// every node so far and the target is as it was.
TEST(Waits, NodesAreInTheNewFileWhileTheToolWaitsForMoreOfAConnectionListOnAFifo) {
  testkit::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("CONNECT.NET").c_str(), 0600), 0);
  testkit::writeFile(dir.file("nodes.lst"), oldList);
  testkit::Child tool(bravinto, {dir.file("CONNECT.NET"), dir.file("nodes.lst")});
  int feed = open(dir.file("CONNECT.NET").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  const std::string first = "Connection list\rX3101 a\rX1201 b\r";
  ASSERT_EQ(write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The tool now waits for the rest of the list: both nodes must already be in the new file, which
  // has no name in the folder and is still the tool's own, 0600.
  std::string newFile;
  std::string held;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& path : testkit::newFilesHeldBy(tool.pid(), dir.path())) newFile = path;
    if (!newFile.empty()) held = testkit::readFile(newFile);
    if (held.size() >= 4) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(held, testkit::nodeList({3101, 1201}));
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"CONNECT.NET", "nodes.lst"}));
  struct stat st {};
  ASSERT_EQ(stat(newFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testkit::readFile(dir.file("nodes.lst")), oldList);
  const std::string rest = "X450 c\r";
  ASSERT_EQ(write(feed, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(feed);
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("nodes.lst")), testkit::nodeList({3101, 1201, 450}));
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"CONNECT.NET", "nodes.lst"}));
  EXPECT_EQ(tool.out(), testkit::bravintoBanner + "...\r\n" + testkit::bravintoDone("3"));
}

// An input read as a stream from a FIFO whose writer wrote a little and then stalls: the tool waits
// in its read, and SIGTERM ends it there with 255, with no closing line and its output as before
// the run. (The deadline only catches a tool that goes on waiting; it measures nothing.)
TEST(Waits, SigtermEndsAToolWhoseFifoInputStalls) {
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;  // "fifo" is the input
    std::string written;            // what the writer writes before it stalls
    std::string console;            // the console when the tool waits, and at its end
    std::map<std::string, std::string> files;
  } cases[] = {
      {"VIRDANE's node list", virdane, {"fifo"}, std::string("\x05\0\x06", 3), testkit::virdaneBanner + "@5\r\n", {}},
      {"BRAVINTO's connection list",
       bravinto,
       {"fifo", "nodes.lst"},
       "Connection list\r\nX5\r\n",
       testkit::bravintoBanner + ".",
       {{"nodes.lst", oldList}}},
      {"TRELMOKA's input packet, within its first header",
       trelmoka,
       {"fifo", "out.pkt"},
       std::string("\0\0\0", 3),
       "",
       {{"out.pkt", oldPacket}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const auto& [name, bytes] : c.files) testkit::writeFile(dir.file(name), bytes);
    const std::vector<std::string> entries = testkit::entriesOf(dir.path());
    testkit::Child tool(c.exe, c.args, testkit::inFolder(dir));
    int writer = -1;
    for (auto until = std::chrono::steady_clock::now() + 10s; writer < 0 && std::chrono::steady_clock::now() < until;) {
      writer = open(dir.file("fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(writer, 0) << "the tool never opened the FIFO";
    ASSERT_EQ(write(writer, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    if (!c.console.empty()) {
      ASSERT_TRUE(tool.waitFor(c.console));
    }
    // The tool has taken every byte written and sleeps: it waits in its read of the FIFO.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      int unread = -1;
      ioctl(writer, FIONREAD, &unread);
      const std::string stat = testkit::readFile("/proc/" + std::to_string(tool.pid()) + "/stat");
      const std::size_t state = stat.rfind(')') + 2;
      if (unread == 0 && state < stat.size() && stat[state] == 'S') break;
      std::this_thread::sleep_for(5ms);
    }
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(3s), 255);
    close(writer);
    EXPECT_TRUE(testkit::consoleIs(tool.out(), c.console));
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(testkit::readFile(dir.file(name)), bytes) << name;
    EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
  }
}

TEST(Waits, AnAlarmFromOutsideKeepsItsDefaultAction) {
  testkit::TempDir dir;
  testkit::Child tool(nodeadd, {dir.file("nodes.lst")});
  ASSERT_TRUE(tool.waitFor(prompt));
  ASSERT_TRUE(tool.type("12\n"));
  ASSERT_TRUE(tool.waitFor(prompt, 2));
  tool.signal(SIGALRM);
  EXPECT_EQ(tool.wait(), 128 + SIGALRM);
  EXPECT_EQ(testkit::readFile(dir.file("nodes.lst")), testkit::nodeList({12}));
}

}  // namespace
