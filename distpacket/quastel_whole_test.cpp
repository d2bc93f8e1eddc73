// SPDX-License-Identifier: MIT
// QUASTEL's packet reaches its name whole or not at all, across the waits and signals of its own
// dialogue: while the tool waits for a slow input, what it has produced is in the new file beside
// the target, and a signal in a wait, at a terminal or in the final sync leaves the earlier packet or
// the whole new one. What every tool that writes an output shares (links, modes and owners, the
// in-place cases, kills, runs at once, flipped names, limits of open files) is in the table of
// testkit/wholeoutput_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/realcause.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using namespace std::chrono_literals;
using testkit::absent;
using testkit::contentOf;
using testkit::entriesOf;
using testkit::TempDir;
using testkit::writeFile;

const std::string tool = QUASTEL_PATH;
const std::string faulty = QUASTEL_FAULTY_PATH;

const std::string& banner = testkit::quastelBanner;
const std::string askNodeList(quastelMessages::askNodeList);
const std::string askSubsX(quastelMessages::askSubsX);
const std::string done = testkit::line(quastelMessages::done);
const std::string oldPacket = testkit::requestRecord(42, testkit::nodeList({9}));

// Every run sends to the nodes 5 and 6.
const std::string nodes = testkit::nodeList({5, 6});

std::string packetOf(std::uint16_t subsX, const std::string& body) {
  return testkit::distributionHeader(subsX, 2, static_cast<std::uint32_t>(body.size())) + nodes + body;
}

// The console of a complete run on the two nodes with a body of n bytes.
std::string console(std::size_t n) {
  return banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "2") + askSubsX +
         testkit::quastelListMarks(2) + testkit::quastelBodyMarks(n) + done;
}

// A file to send of size bytes, sparse but for a stamp of 64 KiB every 8 MiB and at its end, whose
// bytes change with their offset, so that a lost, doubled or shifted block shows.
void writeLargeFile(const std::string& path, std::uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  std::string stamp(64 << 10, '\0');
  auto stampAt = [&](std::uint64_t at) {
    for (std::size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<char>((at + i) * 7 + (at + i) / 4099);
    ASSERT_EQ(pwrite(fd, stamp.data(), stamp.size(), static_cast<off_t>(at)), static_cast<ssize_t>(stamp.size()));
  };
  for (std::uint64_t at = 0; at + stamp.size() <= size; at += 8 << 20) stampAt(at);
  stampAt(size - stamp.size());
  close(fd);
}

// The arguments of execv, made before a fork, so that the child only calls what is safe there.
struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Command(std::vector<std::string> all) : words(std::move(all)) {
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
};

// In a child: the folder, standard input and output from and to the files, the default actions of
// the signals the tool takes, and nothing open beyond the standard streams.
void enterChild(const std::string& cwd, const std::string& in, const std::string& out) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  int input = open(in.c_str(), O_RDONLY);
  int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0) _exit(126);
  dup2(input, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  close_range(3, ~0u, 0);
  testkit::restoreDefaultSignals();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// ---- Waits and signals --------------------------------------------------------------------------

// While the tool waits for the writer of a FIFO named as the node list, and then for the SUBS.X
// answer, the earlier packet stands under its name, and the new file beside it, readable by its
// owner only, holds every byte produced for the packet so far: none, as the header follows the
// answer. The run then replaces the packet.
TEST(QuastelWholeOutput, WhileTheNodeListFifoWaitsTheNewFileHoldsEveryByteProduced) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("list.fifo").c_str(), 0644), 0);
  writeFile(dir.file("send"), "abc");
  writeFile(dir.file("out.pkt"), oldPacket);
  testkit::Child child(tool, {"out.pkt", "send"}, testkit::inFolder(dir));
  ASSERT_TRUE(child.type("list.fifo\n"));
  ASSERT_TRUE(child.waitFor(banner + askNodeList));
  ASSERT_TRUE(testkit::waitUntilWaitingForFifoPeer(child.pid()));
  const auto expectNewFileHolds = [&](const std::string& bytes) {
    // It has no name in the folder yet.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"list.fifo", "out.pkt", "send"}));
    const std::vector<std::string> held = testkit::newFilesHeldBy(child.pid(), dir.path());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(testkit::readFile(held[0]), bytes);
    struct stat st {};
    ASSERT_EQ(stat(held[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(contentOf(dir, "out.pkt"), oldPacket);
  };
  expectNewFileHolds("");
  {
    // The writer comes and goes: a FIFO has no size, so the list has no entry.
    int writer = open(dir.file("list.fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    close(writer);
  }
  ASSERT_TRUE(child.waitFor(testkit::line(std::string(quastelMessages::listLength) + "0") + askSubsX));
  expectNewFileHolds("");
  ASSERT_TRUE(child.type("42\n"));
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "0") +
                             askSubsX + testkit::quastelBodyMarks(3) + done);
  EXPECT_EQ(contentOf(dir, "out.pkt"), testkit::distributionHeader(42, 0, 3) + "abc");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"list.fifo", "out.pkt", "send"}));
}

// SIGINT, SIGTERM or SIGHUP while the tool waits for the writer of a FIFO named as the node list:
// 255, the earlier packet as it was (or still no packet), and no file left.
TEST(QuastelInterrupts, ASignalWhileTheNodeListFifoWaitsLeavesTheEarlierPacket) {
  for (const bool packetBefore : {true, false}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(packetBefore ? "an earlier packet" : "no packet before") + ", signal " +
                   std::to_string(signal));
      TempDir dir;
      ASSERT_EQ(mkfifo(dir.file("list.fifo").c_str(), 0644), 0);
      writeFile(dir.file("send"), "abc");
      if (packetBefore) writeFile(dir.file("out.pkt"), oldPacket);
      const std::vector<std::string> entries = entriesOf(dir.path());
      testkit::Child child(tool, {"out.pkt", "send"}, testkit::inFolder(dir));
      ASSERT_TRUE(child.type("list.fifo\n42\n"));
      ASSERT_TRUE(testkit::waitUntilWaitingForFifoPeer(child.pid()));
      child.signal(signal);
      EXPECT_EQ(child.wait(), 255);
      EXPECT_EQ(child.out(), banner + askNodeList);
      EXPECT_EQ(contentOf(dir, "out.pkt"), packetBefore ? oldPacket : absent);
      EXPECT_EQ(entriesOf(dir.path()), entries);
    }
  }
}

// Ctrl-C at a terminal in the middle of a run that sends a file of 300 MiB: 255, and the spool
// holds the earlier packet, or none, and no other file.
TEST(QuastelInterrupts, CtrlCInTheMiddleOfARunOfHundredsOfMebibytes) {
  for (const bool packetBefore : {true, false}) {
    SCOPED_TRACE(packetBefore ? "an earlier packet" : "no packet before");
    TempDir dir;
    mkdir(dir.file("spool").c_str(), 0755);
    writeFile(dir.file("nodes.lst"), nodes);
    writeLargeFile(dir.file("big.bin"), 300 << 20);
    if (packetBefore) writeFile(dir.file("spool/big.pkt"), oldPacket);
    testkit::Terminal term(tool, {"spool/big.pkt", "big.bin"}, dir.path());
    ASSERT_TRUE(term.waitFor(askNodeList));
    term.type("nodes.lst\r");
    ASSERT_TRUE(term.waitFor(askSubsX));
    term.type("42\r");
    // Once the new file holds 16 MiB, the run is well under way.
    bool underWay = false;
    for (auto until = std::chrono::steady_clock::now() + 20s; !underWay && std::chrono::steady_clock::now() < until;) {
      for (const std::string& held : testkit::newFilesHeldBy(term.pid(), dir.file("spool"))) {
        struct stat st {};
        underWay = underWay || (stat(held.c_str(), &st) == 0 && st.st_size >= 16 << 20);
      }
      if (!underWay) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(underWay);
    term.type("\x03");
    EXPECT_EQ(term.wait(20s), 255);
    EXPECT_EQ(term.screen().find(quastelMessages::done), std::string::npos);
    EXPECT_EQ(term.screen().find("Runtime error"), std::string::npos);
    EXPECT_EQ(contentOf(dir, "spool/big.pkt"), packetBefore ? oldPacket : absent);
    EXPECT_EQ(entriesOf(dir.file("spool")),
              packetBefore ? std::vector<std::string>{"big.pkt"} : std::vector<std::string>{});
  }
}

// The status of a run that could not be traced.
constexpr int traceRefused = 125;

// Runs the tool under this process's trace, stopped at every system call. At the entry of the nth
// call of one of the given numbers the signal is sent: it is pending all through that call and is
// taken as the call returns, as a signal that comes while the call waits on the disk is. Gives the
// exit status; reached tells whether the nth call came.
int runSignalledInCall(const std::string& cwd, const std::vector<std::string>& args, const std::string& in,
                       const std::string& out, const std::set<long>& calls, int nth, int signal, bool& reached) {
  std::vector<std::string> words = {tool};
  words.insert(words.end(), args.begin(), args.end());
  Command command(words);
  pid_t pid = fork();
  if (pid == 0) {
    enterChild(cwd, in, out);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(traceRefused);
    execv(command.argv[0], command.argv.data());
    _exit(127);
  }
  reached = false;
  int raw = 0;
  // The stop at the exec.
  if (waitpid(pid, &raw, 0) != pid) return -1;
  if (!WIFSTOPPED(raw)) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int seen = 0;
  int handOn = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, handOn);
    handOn = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    if (!WIFSTOPPED(raw)) continue;
    if (WSTOPSIG(raw) != (SIGTRAP | 0x80)) {
      // A signal for the tool: it gets it.
      handOn = WSTOPSIG(raw);
      continue;
    }
    __ptrace_syscall_info info{};
    if (syscall(SYS_ptrace, PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && calls.count(static_cast<long>(info.entry.nr)) == 1 && ++seen == nth) {
      reached = true;
      kill(pid, signal);
    }
  }
}

// A signal that comes while the tool syncs the new file, links it, renames it, or syncs the folder:
// 255 and no closing line. Before the new packet reaches its name the earlier packet stands (or
// none): a new file linked under a hidden name is removed. From the rename over the earlier packet
// on, or the link of a packet that had none under its own name, the whole new one. No other file is
// left.
TEST(QuastelInterrupts, ASignalInTheFinalSyncOrRenameEndsWith255AndNoClosingLine) {
  // fsync where the C library has no fdatasync.
  const std::set<long> syncs = {SYS_fdatasync, SYS_fsync};
  std::set<long> renames = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
  renames.insert(SYS_rename);
#endif
  const std::set<long> links = {SYS_linkat};
  struct Row {
    std::string name;
    std::set<long> calls;
    int nth;
    bool renamed;     // the new packet stands under the name afterwards, over an earlier one
    bool renamedNew;  // the same where there was none
    bool overOnly;    // a call made only over an earlier packet
  };
  const std::vector<Row> rows = {
      {"the sync of the new file", syncs, 1, false, false, false},
      {"the link of the new file", links, 1, false, true, false},
      {"the rename of the new file over the packet", renames, 1, true, true, true},
      {"the sync of the folder after the rename, the last sync", syncs, 2, true, true, false},
  };
  const std::string body(3000, 'b');
  const std::string marks = console(body.size()).substr(0, console(body.size()).size() - done.size());
  for (const Row& row : rows) {
    for (const bool packetBefore : {true, false}) {
      if (row.overOnly && !packetBefore) continue;
      const bool renamed = packetBefore ? row.renamed : row.renamedNew;
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(row.name + (packetBefore ? ", an earlier packet" : ", no packet before") + ", signal " +
                     std::to_string(signal));
        TempDir dir;
        TempDir apart;
        writeFile(dir.file("nodes.lst"), nodes);
        writeFile(dir.file("send"), body);
        if (packetBefore) writeFile(dir.file("out.pkt"), oldPacket);
        writeFile(apart.file("answers"), "nodes.lst\n42\n");
        bool reached = false;
        const int status = runSignalledInCall(dir.path(), {"out.pkt", "send"}, apart.file("answers"),
                                              apart.file("console"), row.calls, row.nth, signal, reached);
        if (status == traceRefused && !reached) return testkit::skipOrFail("this process may not trace the tool");
        ASSERT_TRUE(reached) << "the call never came";
        EXPECT_EQ(status, 255);
        EXPECT_EQ(testkit::readFile(apart.file("console")), marks);
        EXPECT_EQ(contentOf(dir, "out.pkt"), renamed ? packetOf(42, body) : packetBefore ? oldPacket : absent);
        EXPECT_EQ(entriesOf(dir.path()),
                  (renamed || packetBefore ? std::vector<std::string>{"nodes.lst", "out.pkt", "send"}
                                           : std::vector<std::string>{"nodes.lst", "send"}));
      }
    }
  }
}

}  // namespace
