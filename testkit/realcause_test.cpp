// SPDX-License-Identifier: MIT
// The real causes every tool meets alike, one table over the five tools: standard output closed or a
// pipe without a reader, a file the tool must change made unchangeable by an immutable attribute, a
// read-only mount, the 0444 mode as an ordinary user or a mode without a write bit as root. Each
// refusal leaves the file as it was. A target that is replaced keeps its mode, owner and group, and
// is written in place where the new file could not keep them or the folder takes no new file.
#include "testkit/realcause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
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
  std::string target;                                    // the file the tool must change: its output, or VIRDANE's list
  std::string before;                                    // what the target holds before the run
  bool output;                                           // the tool creates the target, so a new one is refused too
  bool replaced;                                         // a run that succeeds replaces the target with a new file
  int refusedStatus;                                     // when the target cannot be changed
  std::string refusedConsole;                            // may end with anyReport(code)
  std::string doneConsole;                               // when it can
  std::string doneTarget;                                // the target afterwards then
  std::map<std::string, std::string> afterClosedOutput;  // files after a run with standard output closed
};

const std::string nodeList = testkit::nodeList({101, 202});
const std::string quastelNodes = testkit::nodeList({5, 6, 3101});
const std::string virdaneList = testkit::nodeList({3101, 1, 65535, 0});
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

std::string repeated(const std::string& text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"TRELMOKA",
       TRELMOKA_PATH,
       [](const TempDir& dir) { writeFile(dir.file("nodes.lst"), nodeList); },
       {"out.pkt"},
       "nodes.lst\n3101\n",
       "out.pkt",
       "old",
       true,
       true,
       5,
       testkit::report(5, testkit::trelmokaAt::createOutput),
       trelmokaDone,
       testkit::requestRecord(3101, nodeList),
       {{"out.pkt", "old"}, {"nodes.lst", nodeList}}},
      {"QUASTEL",
       QUASTEL_PATH,
       [](const TempDir& dir) {
         writeFile(dir.file("nodes.lst"), quastelNodes);
         writeFile(dir.file("subs.lst"), "0123456789");
       },
       {"out.pkt", "subs.lst"},
       "nodes.lst\n5\n",
       "out.pkt",
       "old",
       true,
       true,
       5,
       testkit::quastelBanner + testkit::report(5, testkit::quastelAt::createOutput),
       quastelAsked + repeated(std::string(quastelMessages::listMark), 3) +
           repeated(std::string(quastelMessages::bodyMark), 10) + testkit::line(quastelMessages::done),
       testkit::distributionHeader(5, 3, 10) + quastelNodes + "0123456789",
       {{"out.pkt", "old"}, {"subs.lst", "0123456789"}}},
      {"BRAVINTO",
       BRAVINTO_PATH,
       [](const TempDir& dir) {
         writeFile(dir.file("CONNECT.NET"),
                   "Connection list of the network\r\nX1234 rest\r\n\r\nX12\r\nX0\r\nX$1F\r\n");
       },
       {"CONNECT.NET", "nodes.lst"},
       "",
       "nodes.lst",
       "old",
       true,
       true,
       1,
       testkit::bravintoBanner + testkit::line(bravintoMessages::invalidOutput),
       testkit::bravintoBanner + "....\r\n" + testkit::bravintoDone("3"),
       testkit::nodeList({1234, 12, 31}),
       {{"nodes.lst", "old"}}},
      {"NODEADD",
       NODEADD_PATH,
       {},
       {"nodes.lst"},
       "3101\nx1\n-1\n\n",
       "nodes.lst",
       "old",
       true,
       true,
       5,
       testkit::report(5, testkit::nodeaddAt::createOutput),
       nodeaddPrompt + testkit::nodeaddError("0") + nodeaddPrompt + testkit::nodeaddError("1") + nodeaddPrompt +
           testkit::nodeaddError("0") + nodeaddPrompt + testkit::nodeaddError("1") +
           testkit::line(nodeaddMessages::done),
       testkit::nodeList({3101, 65535}),
       // Its first question fails: no number was accepted, and the old list stands.
       {{"nodes.lst", "old"}}},
      {"VIRDANE",
       VIRDANE_PATH,
       {},
       {"nodes.lst"},
       "",
       "nodes.lst",
       virdaneList,
       false,
       false,
       1,
       testkit::virdaneBanner + testkit::line(virdaneMessages::readError),
       testkit::virdaneBanner + "@3101\r\n@1\r\n@65535\r\n@0\r\n",
       virdaneList,
       {{"nodes.lst", virdaneList}}},
  };
  return all;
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
// files as when standard output is closed.
TEST(RealCauses, StandardOutputAPipeWhoseReaderHasClosed) {
  for (const Target& t : targets()) {
    SCOPED_TRACE(t.tool);
    TempDir dir;
    prepare(t, dir);
    EXPECT_EQ(runIntoAClosedPipe(dir, t), 101);
    for (const auto& [name, bytes] : t.afterClosedOutput) EXPECT_EQ(testkit::contentOf(dir, name), bytes) << name;
    EXPECT_NE(testkit::readFile(dir.file("err")).find("standard output: "), std::string::npos);
  }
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

// Inputs on a read-only mount, the output elsewhere: the tools that open an input for reading and
// writing refuse it there, and their packet never reaches its name; BRAVINTO only reads its
// connection list.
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
       5,
       std::string(trelmokaMessages::askNodeList) + testkit::report(5, testkit::trelmokaAt::openNodeList),
       testkit::absent},
      {"QUASTEL's node list and file to send",
       QUASTEL_PATH,
       [](const TempDir& dir) {
         writeFile(dir.file("nodes.lst"), quastelNodes);
         writeFile(dir.file("subs.lst"), "0123456789");
       },
       {"out", "subs.lst"},
       1,
       testkit::quastelBanner + std::string(quastelMessages::askNodeList) +
           testkit::line(quastelMessages::nodeListError),
       testkit::absent},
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

}  // namespace
