// SPDX-License-Identifier: MIT
// The real causes every tool meets alike, one table over the five tools: standard output closed or a
// pipe without a reader, a file the tool must change made unchangeable by an immutable attribute, a
// read-only mount, the 0444 mode as an ordinary user or a mode without a write bit as root. Each
// refusal leaves the file as it was; a file the tool only reads is read all the same. A target that is replaced keeps
// its mode, owner and group, and is written in place where the new file could not keep them or the folder takes no new
// file.
#include "testkit/realcause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

// One tool on its fixture, and the file of it that the causes make unchangeable.
struct Target {
  const char* tool;
  std::string exe;
  std::function<void(const TempDir&)> fixture;  // the inputs, besides the target
  std::vector<std::string> args;                // names relative to the working folder
  std::string input;
  std::string target;                                    // its output, or VIRDANE's list, which it only reads
  std::string before;                                    // what the target holds before the run
  bool output;                                           // the tool creates the target, so a new one is refused too
  bool replaced;                                         // a run that succeeds replaces the target with a new file
  int refusedStatus;                                     // when the target cannot be changed (VIRDANE: 0, it reads it)
  std::string refusedConsole;                            // may end with anyReport(code)
  std::string doneConsole;                               // when it can
  std::string doneTarget;                                // the target afterwards then
  std::map<std::string, std::string> afterClosedOutput;  // files after a run with standard output closed
};

const std::string nodeList = testkit::nodeList({101, 202});
const std::string quastelNodes = testkit::nodeList({5, 6, 3101});
const std::string virdaneList = testkit::nodeList({3101, 1, 65535, 0});
// What an output holds before the run: a packet of an earlier run, or a node list.
const std::string oldPacket = testkit::requestRecord(42, testkit::nodeList({9}));
const std::string oldList = testkit::nodeList({7});
const std::string quastelAsked = testkit::quastelBanner + std::string(quastelMessages::askNodeList) +
                                 testkit::line(std::string(quastelMessages::listLength) + "3") +
                                 std::string(quastelMessages::askSubsX);
const std::string nodeaddPrompt(nodeaddMessages::askNode);
// TRELMOKA's dialogue of a one-file run on nodeList, answered with 3101.
const std::string trelmokaDone = [] {
  namespace say = trelmokaMessages;
  return std::string(say::askNodeList) + testkit::line(std::string(say::registered) + "1") +
         std::string(say::askResponseNode) + testkit::line(std::string(say::boards) + "2") +
         std::string(say::listEntry) + "101" + std::string(say::listEntry) + "202" + testkit::line(say::done);
}();

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"TRELMOKA",
       TRELMOKA_PATH,
       [](const TempDir& dir) { writeFile(dir.file("nodes.lst"), nodeList); },
       {"out.pkt"},
       "nodes.lst\n3101\n",
       "out.pkt",
       oldPacket,
       true,
       true,
       5,
       testkit::report(5, testkit::trelmokaAt::createOutput),
       trelmokaDone,
       testkit::requestRecord(3101, nodeList),
       {{"out.pkt", oldPacket}, {"nodes.lst", nodeList}}},
      {"QUASTEL",
       QUASTEL_PATH,
       [](const TempDir& dir) {
         writeFile(dir.file("nodes.lst"), quastelNodes);
         writeFile(dir.file("subs.lst"), "0123456789");
       },
       {"out.pkt", "subs.lst"},
       "nodes.lst\n5\n",
       "out.pkt",
       oldPacket,
       true,
       true,
       5,
       testkit::quastelBanner + testkit::report(5, testkit::quastelAt::createOutput),
       quastelAsked + testkit::quastelListMarks(3) + testkit::quastelBodyMarks(10) +
           testkit::line(quastelMessages::done),
       testkit::distributionHeader(5, 3, 10) + quastelNodes + "0123456789",
       {{"out.pkt", oldPacket}, {"subs.lst", "0123456789"}}},
      {"BRAVINTO",
       BRAVINTO_PATH,
       [](const TempDir& dir) {
         writeFile(dir.file("CONNECT.NET"),
                   "Connection list of the network\r\nX1234 rest\r\n\r\nX12\r\nX0\r\nX$1F\r\n");
       },
       {"CONNECT.NET", "nodes.lst"},
       "",
       "nodes.lst",
       oldList,
       true,
       true,
       1,
       testkit::bravintoBanner + testkit::line(bravintoMessages::invalidOutput),
       testkit::bravintoBanner + "....\r\n" + testkit::bravintoDone("3"),
       testkit::nodeList({1234, 12, 31}),
       {{"nodes.lst", oldList}}},
      {"NODEADD",
       NODEADD_PATH,
       {},
       {"nodes.lst"},
       "3101\nx1\n-1\n\n",
       "nodes.lst",
       oldList,
       true,
       true,
       5,
       testkit::report(5, testkit::nodeaddAt::createOutput),
       nodeaddPrompt + testkit::nodeaddError("0") + nodeaddPrompt + testkit::nodeaddError("1") + nodeaddPrompt +
           testkit::nodeaddError("0") + nodeaddPrompt + testkit::nodeaddError("1") +
           testkit::line(nodeaddMessages::done),
       testkit::nodeList({3101, 65535}),
       // Its first question fails: no number was accepted, and the old list stands.
       {{"nodes.lst", oldList}}},
      {"VIRDANE",
       VIRDANE_PATH,
       {},
       {"nodes.lst"},
       "",
       "nodes.lst",
       virdaneList,
       false,
       false,
       0,
       testkit::virdaneBanner + "@3101\r\n@1\r\n@65535\r\n@0\r\n",
       testkit::virdaneBanner + "@3101\r\n@1\r\n@65535\r\n@0\r\n",
       virdaneList,
       {{"nodes.lst", virdaneList}}},
  };
  return all;
}

// The tools of the build's list that the table above leaves out, each with the reason and the
// place that holds its own rows.
const std::map<std::string, std::string> leftOut = {
    {"pktlist",
     "it only reads and writes nothing but its standard streams; packetlist/pktlist_test.cpp "
     "holds its closed pipe, full disk and read-only files"}};

// Every tool of the build's list (cmake/tools.cmake) has its row above, or its reason to have none.
TEST(RealCauses, EveryToolOfTheListHasItsRow) {
  std::set<std::string> listed;
  std::istringstream names(BOARDTOOLS_TOOL_NAMES);
  for (std::string name; names >> name;) listed.insert(name);
  EXPECT_FALSE(listed.empty());
  std::set<std::string> rows;
  for (const Target& t : targets()) {
    std::string name = t.tool;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rows.insert(name);
  }
  for (const auto& [name, reason] : leftOut) rows.insert(name);
  for (const std::string& name : listed) EXPECT_EQ(rows.count(name), 1u) << name << " has no row in realcause_test";
  for (const std::string& name : rows) EXPECT_EQ(listed.count(name), 1u) << name << " is no tool of cmake/tools.cmake";
}

// The fixture and the target as it is before the run.
void prepare(const Target& t, const TempDir& dir) {
  if (t.fixture) t.fixture(dir);
  writeFile(dir.file(t.target), t.before);
}

void expectRefused(const Target& t, const TempDir& dir, const testkit::RunResult& r) {
  EXPECT_EQ(r.status, t.refusedStatus);
  EXPECT_TRUE(testkit::consoleIs(r.out, t.refusedConsole));
  EXPECT_EQ(testkit::contentOf(dir, t.target), t.before);
}

// The first console write to the closed output fails as "the file is not open"; the report cannot
// be shown.
TEST(RealCauses, StandardOutputClosed) {
  for (const Target& t : targets()) {
    SCOPED_TRACE(t.tool);
    TempDir dir;
    prepare(t, dir);
    testkit::RunOptions options;
    options.closeStdout = true;
    auto r = testkit::runIn(dir, t.exe, t.args, t.input, options);
    EXPECT_EQ(r.status, 103);
    EXPECT_TRUE(testkit::consoleIs(r.out, ""));
    for (const auto& [name, bytes] : t.afterClosedOutput) EXPECT_EQ(testkit::contentOf(dir, name), bytes) << name;
  }
}

// Runs the tool in the folder with its input from the folder's file "typed", standard error to its file
// "err" and standard output the write end of a pipe whose read end is closed before the start, with
// every signal at its default action; the exit status, or 128 + the signal that ended it.
int runIntoAClosedPipe(const TempDir& dir, const Target& t) {
  writeFile(dir.file("typed"), t.input);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    const int in = open(dir.file("typed").c_str(), O_RDONLY);
    const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    close_range(3, ~0u, 0);
    std::vector<char*> argv{const_cast<char*>(t.exe.c_str())};
    for (const std::string& a : t.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(t.exe.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) return -1;
  // A deadline for a tool that hangs, not a measure of its speed.
  for (int waited = 0; waited < 3000; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Standard output is a pipe whose reader has gone (a listing piped into a command that ended): the
// first console write fails as a broken pipe, and the tool ends with 101, not killed by SIGPIPE, its
// files as when standard output is closed. No line goes to standard error: the reader chose to stop,
// as a reader such as head does.
TEST(RealCauses, StandardOutputAPipeWhoseReaderHasClosed) {
  for (const Target& t : targets()) {
    SCOPED_TRACE(t.tool);
    TempDir dir;
    prepare(t, dir);
    EXPECT_EQ(runIntoAClosedPipe(dir, t), 101);
    for (const auto& [name, bytes] : t.afterClosedOutput) EXPECT_EQ(testkit::contentOf(dir, name), bytes) << name;
    EXPECT_EQ(testkit::readFile(dir.file("err")), "");
  }
}

// NODEADD's first prompt fails to go out (standard output a pipe that nobody reads, its reader
// closed) while standard input is a FIFO whose writer stays, its line unread: the tool ends at
// once with 101 and never waits for a line, so the FIFO keeps every byte.
TEST(RealCauses, APromptThatFailsEndsTheToolBeforeItReadsALine) {
  TempDir dir;
  const std::string fifo = dir.file("typed");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, the FIFO opens at once and never meets its end.
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "5\n", 2), 2);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    testkit::tieToTest(test);
    testkit::restoreDefaultSignals();
    const int in = open(fifo.c_str(), O_RDONLY);
    const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    execl(NODEADD_PATH, NODEADD_PATH, "out.lst", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  ASSERT_GT(pid, 0);
  int status = -1;
  // A deadline for a tool that would wait for a line, not a measure of its speed.
  for (int waited = 0; waited < 1000 && status < 0; ++waited) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (status < 0) usleep(10'000);
  }
  if (status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(status, 101) << "a tool that waits for a line after its prompt failed";
  char left[8] = {};
  EXPECT_EQ(read(held, left, sizeof left), 2);
  EXPECT_EQ(std::string(left, 2), "5\n");
  close(held);
  // A broken pipe on standard output writes no line.
  EXPECT_EQ(testkit::readFile(dir.file("err")), "");
}

TEST(RealCauses, AnImmutableTarget) {
  for (const Target& t : targets()) {
    SCOPED_TRACE(t.tool);
    TempDir dir;
    prepare(t, dir);
    if (!testkit::setImmutable(dir.file(t.target), true)) {
      return testkit::skipOrFail("chattr +i is refused on this file system");
    }
    auto r = testkit::runIn(dir, t.exe, t.args, t.input);
    testkit::setImmutable(dir.file(t.target), false);
    expectRefused(t, dir, r);
  }
}

TEST(RealCauses, ATargetOnAReadOnlyMount) {
  if (std::string reason = testkit::readOnlyMountRefused(); !reason.empty()) return testkit::skipOrFail(reason);
  for (const Target& t : targets()) {
    SCOPED_TRACE(t.tool);
    TempDir dir;
    prepare(t, dir);
    auto r = testkit::run(testkit::unsharePath, testkit::withReadOnlyFolder(dir.path(), t.exe, t.args), t.input);
    expectRefused(t, dir, r);
    if (t.output) {
      SCOPED_TRACE("a new output");
      unlink(dir.file(t.target).c_str());
      auto created =
          testkit::run(testkit::unsharePath, testkit::withReadOnlyFolder(dir.path(), t.exe, t.args), t.input);
      EXPECT_EQ(created.status, t.refusedStatus);
      EXPECT_TRUE(testkit::consoleIs(created.out, t.refusedConsole));
      EXPECT_FALSE(testkit::fileExists(dir.file(t.target)));
    }
  }
}

// Inputs on a read-only mount, the output elsewhere: every input is only read, so each is read
// there and the output is written as from a writable folder.
TEST(RealCauses, InputsOnAReadOnlyMount) {
  if (std::string reason = testkit::readOnlyMountRefused(); !reason.empty()) return testkit::skipOrFail(reason);
  struct Case {
    const char* name;
    std::string exe;
    std::function<void(const TempDir&)> fixture;
    std::vector<std::string> args;  // "out" is the output, in a writable folder; the rest on the mount
    int status;
    std::string console;
    std::string output;  // what the output holds afterwards
  } cases[] = {
      {"TRELMOKA's node list",
       TRELMOKA_PATH,
       [](const TempDir& dir) { writeFile(dir.file("nodes.lst"), nodeList); },
       {"out"},
       0,
       trelmokaDone,
       testkit::requestRecord(5, nodeList)},
      {"QUASTEL's node list and file to send",
       QUASTEL_PATH,
       [](const TempDir& dir) {
         writeFile(dir.file("nodes.lst"), quastelNodes);
         writeFile(dir.file("subs.lst"), "0123456789");
       },
       {"out", "subs.lst"},
       0,
       targets()[1].doneConsole,
       targets()[1].doneTarget},
      {"BRAVINTO's connection list",
       BRAVINTO_PATH,
       targets()[2].fixture,
       {"CONNECT.NET", "out"},
       0,
       targets()[2].doneConsole,
       targets()[2].doneTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir writable;
    c.fixture(dir);
    std::vector<std::string> args = c.args;
    for (auto& a : args) a = a == "out" ? writable.file("out") : dir.file(a);
    auto r = testkit::run(testkit::unsharePath, testkit::withReadOnlyFolder(dir.path(), c.exe, args),
                          dir.file("nodes.lst") + "\n5\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(testkit::contentOf(writable, "out"), c.output);
    EXPECT_EQ(testkit::entriesOf(writable.path()),
              c.output == testkit::absent ? std::vector<std::string>{} : std::vector<std::string>{"out"});
  }
}

// The refusal is the mode's, not the user's: made writable for that user, the same file is changed.
TEST(RealCauses, A0444TargetAsAnOrdinaryUser) {
  if (std::string reason = testkit::ordinaryUserRefused(); !reason.empty()) return testkit::skipOrFail(reason);
  for (const Target& t : targets()) {
    SCOPED_TRACE(t.tool);
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    prepare(t, dir);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      chmod(entry.path().c_str(), 0666);
    }
    chmod(dir.file(t.target).c_str(), 0444);
    auto r = testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(t.exe, t.args), t.input);
    expectRefused(t, dir, r);
    chmod(dir.file(t.target).c_str(), 0666);
    auto done = testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(t.exe, t.args), t.input);
    EXPECT_EQ(done.status, 0);
    EXPECT_TRUE(testkit::consoleIs(done.out, t.doneConsole));
    EXPECT_EQ(testkit::contentOf(dir, t.target), t.doneTarget);
  }
}

// An input is only read: one without a write bit as root, and a root-owned 0644 one as an ordinary
// user, give the same run as a writable one, and stay as they were.
TEST(RealCauses, ReadOnlyInputsAreRead) {
  const std::string reasonAsUser = testkit::ordinaryUserRefused();
  struct Case {
    std::size_t target;  // in targets()
    const char* input;
  } cases[] = {{0, "nodes.lst"}, {1, "nodes.lst"}, {1, "subs.lst"}, {2, "CONNECT.NET"}, {4, "nodes.lst"}};
  for (const Case& c : cases) {
    const Target& t = targets()[c.target];
    for (const bool asUser : {false, true}) {
      SCOPED_TRACE(std::string(t.tool) + ", " + c.input +
                   (asUser ? ", root's 0644 as an ordinary user" : ", 0444 as root"));
      if (asUser && !reasonAsUser.empty()) continue;
      TempDir dir;
      prepare(t, dir);
      const std::string before = testkit::readFile(dir.file(c.input));
      if (asUser) {
        chmod(dir.path().c_str(), 0777);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) chmod(entry.path().c_str(), 0666);
      }
      ASSERT_EQ(chmod(dir.file(c.input).c_str(), asUser ? 0644 : 0444), 0);
      const auto r = asUser ? testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(t.exe, t.args), t.input)
                            : testkit::runIn(dir, t.exe, t.args, t.input);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(testkit::consoleIs(r.out, t.doneConsole));
      EXPECT_EQ(testkit::contentOf(dir, t.target), t.doneTarget);
      EXPECT_EQ(testkit::readFile(dir.file(c.input)), before);
    }
  }
  if (!reasonAsUser.empty()) testkit::skipOrFail(reasonAsUser);
}

// As root, a target without any write bit is read-only, whatever its other bits: it is refused and
// stays as it was. One write bit, the owner's or another's, makes it writable: it is changed as any
// target is, and keeps its mode.
TEST(RealCauses, ATargetsWriteBitsDecideAsRoot) {
  struct Case {
    mode_t mode;
    bool writable;
  } cases[] = {{0555, false}, {0400, false}, {0200, true}, {0020, true}};
  for (const Target& t : targets()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.tool) + ", mode 0" + std::to_string(c.mode >> 6) + std::to_string((c.mode >> 3) & 7) +
                   std::to_string(c.mode & 7));
      TempDir dir;
      prepare(t, dir);
      ASSERT_EQ(chmod(dir.file(t.target).c_str(), c.mode), 0);
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      const auto r = testkit::runIn(dir, t.exe, t.args, t.input);
      if (c.writable) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(testkit::consoleIs(r.out, t.doneConsole));
        EXPECT_EQ(testkit::contentOf(dir, t.target), t.doneTarget);
      } else {
        expectRefused(t, dir, r);
      }
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
      struct stat after {};
      ASSERT_EQ(stat(dir.file(t.target).c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
    }
  }
}

// Where a replaced target keeps its mode, owner and group, and where it is written in place: the
// new file could not be given the target's owner, or the folder takes no new file. The tools that
// write in place anyway leave the same file with the same mode and owner in every case.
TEST(RealCauses, ATargetKeepsItsModeOwnerAndGroup) {
  if (std::string reason = testkit::ordinaryUserRefused(); !reason.empty()) return testkit::skipOrFail(reason);
  constexpr uid_t nobody = 65534;  // the ordinary user of asOrdinaryUser, and its group
  struct Case {
    const char* name;
    bool asOrdinaryUser;
    mode_t folderMode;
    uid_t owner;  // and group
    mode_t mode;
    bool inPlace;  // for the tools that replace their target
  } cases[] = {
      {"another user's 0640 target of another group, replaced as root", false, 0755, nobody, 0640, false},
      {"an ordinary user's own 0604 target", true, 0777, nobody, 0604, false},
      {"root's 0666 target, which a new file of the ordinary user could not stand for", true, 0777, 0, 0666, true},
      {"root's 0666 target in a 0555 folder, which takes no new file", true, 0555, 0, 0666, true},
  };
  for (const Target& t : targets()) {
    if (!t.output) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.tool) + ", " + c.name);
      TempDir dir;
      prepare(t, dir);
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        chmod(entry.path().c_str(), 0666);
      }
      const std::string target = dir.file(t.target);
      ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), c.folderMode), 0);
      struct stat before {};
      ASSERT_EQ(stat(target.c_str(), &before), 0);
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      const auto r = c.asOrdinaryUser
                         ? testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(t.exe, t.args), t.input)
                         : testkit::runIn(dir, t.exe, t.args, t.input);
      chmod(dir.path().c_str(), 0700);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(testkit::consoleIs(r.out, t.doneConsole));
      EXPECT_EQ(testkit::contentOf(dir, t.target), t.doneTarget);
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
      struct stat after {};
      ASSERT_EQ(stat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(after.st_uid, c.owner);
      EXPECT_EQ(after.st_gid, c.owner);
      EXPECT_EQ(after.st_ino != before.st_ino, t.replaced && !c.inPlace) << "a new file under the target's name";
    }
  }
}

// A file system whose inodes are all taken refuses every new file (ENOSPC): a create ends as at a
// full disk, with 101, and nothing is left behind. BRAVINTO's create is an own test of its own.
TEST(RealCauses, ANewOutputOnAFileSystemWithoutAFreeInode) {
  if (std::string reason = testkit::tmpfsMountRefused(); !reason.empty()) return testkit::skipOrFail(reason);
  struct Case {
    const char* tool;
    std::string exe;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string console;
  } cases[] = {
      {"TRELMOKA",
       TRELMOKA_PATH,
       {"out.pkt"},
       "nodes.lst\n3101\n",
       101,
       testkit::report(101, testkit::trelmokaAt::createOutput)},
      {"TRELMOKA, two files",
       TRELMOKA_PATH,
       {"nodes.lst", "out.pkt"},
       "nodes.lst\n3101\n",
       101,
       testkit::report(101, testkit::trelmokaAt::createOutput)},
      {"QUASTEL",
       QUASTEL_PATH,
       {"out.pkt", "subs.lst"},
       "nodes.lst\n5\n",
       101,
       testkit::quastelBanner + testkit::report(101, testkit::quastelAt::createOutput)},
      {"NODEADD", NODEADD_PATH, {"out.pkt"}, "3101\n\n", 101, testkit::report(101, testkit::nodeaddAt::createOutput)},
      {"BRAVINTO",
       BRAVINTO_PATH,
       {"CONNECT.NET", "out.pkt"},
       "",
       1,
       testkit::bravintoBanner + testkit::line(bravintoMessages::invalidOutput)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    TempDir mountPoint, fixture, listing;
    writeFile(fixture.file("nodes.lst"), nodeList);
    writeFile(fixture.file("subs.lst"), "0123456789");
    writeFile(fixture.file("CONNECT.NET"), "Connection list\r\nX5\r\n");
    auto r = testkit::run(testkit::unsharePath,
                          testkit::inFullTmpfs(mountPoint.path(), fixture.path(), listing.file("names"), c.exe, c.args),
                          c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    const std::string names = testkit::readFile(listing.file("names"));
    EXPECT_NE(names.find("CONNECT.NET\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("out.pkt"), std::string::npos) << names;
  }
}

// Swapped names, or an output named by another kind of file: refused with the tool's own line and
// status 1 before anything is created, every file byte for byte as it was and no other left.
TEST(RealCauses, AnOutputPlainlyOfAnotherKindIsRefused) {
  const std::string connect = "Connection list of the network\r\nX5 first\r\nX6 second\r\n";
  const std::string subs = "Subscriptions of the board\r\n1 news\r\n2 files\r\n";
  const std::string subsNodes = testkit::nodeList({5, 6});
  const std::string subsPacket = testkit::distributionHeader(42, 2, 4) + subsNodes + "abcd";
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    std::string input;
    std::string console;
  } cases[] = {
      {"bravinto subs.nodes CONNECT.NET",
       BRAVINTO_PATH,
       {"subs.nodes", "CONNECT.NET"},
       "",
       testkit::bravintoBanner + testkit::line(bravintoMessages::notANodeList)},
      {"quastel SUBS.LST subs.pkt",
       QUASTEL_PATH,
       {"SUBS.LST", "subs.pkt"},
       "subs.nodes\n42\n",
       testkit::quastelBanner + testkit::line(quastelMessages::notAPacket)},
      {"trelmoka CONNECT.NET",
       TRELMOKA_PATH,
       {"CONNECT.NET"},
       "subs.nodes\n3101\n",
       testkit::line(trelmokaMessages::notAPacket)},
      {"trelmoka subs.nodes, a node list named as the packet",
       TRELMOKA_PATH,
       {"subs.nodes"},
       "subs.nodes\n3101\n",
       testkit::line(trelmokaMessages::notAPacket)},
      {"trelmoka subs.pkt SUBS.LST",
       TRELMOKA_PATH,
       {"subs.pkt", "SUBS.LST"},
       "subs.nodes\n3101\n",
       testkit::line(trelmokaMessages::notAPacket)},
      {"nodeadd CONNECT.NET", NODEADD_PATH, {"CONNECT.NET"}, "3101\n\n", testkit::line(nodeaddMessages::notANodeList)},
      {"nodeadd odd.lst, of odd size",
       NODEADD_PATH,
       {"odd.lst"},
       "3101\n\n",
       testkit::line(nodeaddMessages::notANodeList)},
      {"bravinto CONNECT.NET SUBS.LST",
       BRAVINTO_PATH,
       {"CONNECT.NET", "SUBS.LST"},
       "",
       testkit::bravintoBanner + testkit::line(bravintoMessages::notANodeList)},
  };
  const std::map<std::string, std::string> files = {{"CONNECT.NET", connect},
                                                    {"SUBS.LST", subs},
                                                    {"subs.nodes", subsNodes},
                                                    {"subs.pkt", subsPacket},
                                                    {"odd.lst", testkit::nodeList({7}) + "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : files) writeFile(dir.file(name), bytes);
    testkit::RunOptions options;
    options.stderrPath = dir.file("err");
    const auto r = testkit::runIn(dir, c.exe, c.args, c.input, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    for (const auto& [name, bytes] : files) EXPECT_EQ(testkit::readFile(dir.file(name)), bytes) << name;
    std::vector<std::string> names{"err"};
    for (const auto& entry : files) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testkit::entriesOf(dir.path()), names);
    EXPECT_NE(testkit::readFile(dir.file("err")).find("is not a"), std::string::npos);
  }
}

// The targets that are of the output's kind, or that the rule leaves alone, are written as ever: a
// packet or node list of an earlier run, an empty file, /dev/null and a FIFO.
TEST(RealCauses, AnOutputOfItsKindOrNoFileAtAllIsStillWritten) {
  for (const Target& t : targets()) {
    if (!t.output) continue;
    for (const char* form : {"of its kind", "empty", "/dev/null", "a FIFO"}) {
      SCOPED_TRACE(std::string(t.tool) + ", " + form);
      TempDir dir;
      prepare(t, dir);
      std::vector<std::string> args = t.args;
      int reader = -1;
      if (form == std::string("empty")) writeFile(dir.file(t.target), "");
      if (form == std::string("/dev/null")) std::replace(args.begin(), args.end(), t.target, std::string("/dev/null"));
      if (form == std::string("a FIFO")) {
        unlink(dir.file(t.target).c_str());
        ASSERT_EQ(mkfifo(dir.file(t.target).c_str(), 0644), 0);
        reader = open(dir.file(t.target).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
      }
      const auto r = testkit::runIn(dir, t.exe, args, t.input);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(testkit::consoleIs(r.out, t.doneConsole));
      if (reader >= 0) {
        char buffer[4096];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        close(reader);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), t.doneTarget);
      } else if (form != std::string("/dev/null")) {
        EXPECT_EQ(testkit::contentOf(dir, t.target), t.doneTarget);
      }
    }
  }
}

}  // namespace
