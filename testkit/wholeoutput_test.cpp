// SPDX-License-Identifier: MIT
// Where an output goes, for every tool that writes one (TRELMOKA's and QUASTEL's packet file,
// BRAVINTO's and NODEADD's node list): one table, each behaviour a test, each test run for each
// tool through a small adapter that says how the tool is started to write a given target. A link
// stays a link and names the new output; a replaced output keeps its mode, owner and group; where a
// new file cannot stand for the target, the target is written in place; a kill at any point, two
// runs at once, a name flipped to a link to an input and every limit of open files leave the old
// output or the whole new one, and no input loses a byte; and a path as long as the system takes is
// written as any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/heldfiles.h"
#include "testkit/newfiles.h"
#include "testkit/realcause.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"
#include "testkit/writers.h"

namespace {

using namespace std::chrono_literals;
using testkit::absent;
using testkit::contentOf;
using testkit::entriesOf;
using testkit::FifoReader;
using testkit::finishRun;
using testkit::inputNames;
using testkit::linkText;
using testkit::oldOutput;
using testkit::runComplete;
using testkit::runInterrupted;
using testkit::startRun;
using testkit::statOf;
using testkit::TempDir;
using testkit::ToolRun;
using testkit::Unfreeze;
using testkit::writeFile;
using testkit::writeInputs;
using testkit::Writer;
using testkit::writers;

// The failures the current test has recorded so far.
int failures() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

// The shortest of three whole runs of the long run, over the earlier output: the range of the
// points of the kills. Each run must give the whole output.
std::chrono::microseconds shortestRun(const Writer& w, const TempDir& dir, const std::string& answers,
                                      const std::vector<std::string>& environment = {}) {
  auto shortest = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    writeFile(dir.file("out"), oldOutput);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(finishRun(startRun(w.faulty.empty() || environment.empty() ? w.exe : w.faulty, w.large.args("out"),
                                 dir.path(), answers, environment)),
              0);
    shortest = std::min(
        shortest, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "out"), w.large.output));
  }
  return shortest;
}

// ---- A link stays a link ---------------------------------------------------------------------

// A symbolic link as the output's name: the new output is written beside the file the link names
// and takes its place, and every link stays the same link. A run that stops leaves that file as it
// was. A link to a file that does not exist yet is written in place, as for any other program: the
// system creates the file it names at the create, and a run that stops leaves what it produced.
TEST(WholeOutput, ASymbolicLinkStaysALinkAndNamesTheNewOutput) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // made in order: name, what it names
    bool existed;                                            // spool/real exists before the run
    bool alsoStopped;                                        // the row holds for a run that stops too
  };
  const std::vector<Row> rows = {
      {"a relative link to a file in another folder", {{"out", "spool/real"}}, true, true},
      {"an absolute link", {{"out", "@/spool/real"}}, true, true},
      {"a link to a link", {{"middle", "spool/real"}, {"out", "middle"}}, true, true},
      {"a link to a link in the file's folder, relative to it", {{"spool/l", "real"}, {"out", "spool/l"}}, true, true},
      {"a link to a file not written yet", {{"out", "spool/real"}}, false, true},
  };
  for (const Writer& w : writers()) {
    for (const Row& row : rows) {
      for (const bool stopped : {false, true}) {
        if (stopped && !row.alsoStopped) continue;
        SCOPED_TRACE(w.name + ", " + row.name + (stopped ? ", a run that stops" : ", a complete run"));
        TempDir dir;
        writeInputs(w, dir);
        ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
        if (row.existed) writeFile(dir.file("spool/real"), oldOutput);
        std::vector<std::pair<std::string, std::string>> links;
        for (auto [name, names] : row.links) {
          if (names[0] == '@') names = dir.path() + names.substr(1);
          ASSERT_EQ(symlink(names.c_str(), dir.file(name).c_str()), 0);
          links.emplace_back(name, names);
        }
        const ino_t inode = statOf(dir.file("spool/real")).st_ino;
        const std::vector<std::string> top = entriesOf(dir.path());
        const std::vector<std::string> spool = entriesOf(dir.file("spool"));
        if (stopped) {
          EXPECT_EQ(runInterrupted(w, dir, "out"), 255);
        } else {
          const testkit::RunResult r = runComplete(w, w.complete, dir, "out");
          EXPECT_EQ(r.status, 0);
          EXPECT_TRUE(testkit::consoleIs(r.out, w.complete.console));
        }
        for (const auto& [name, names] : links) EXPECT_EQ(linkText(dir.file(name)), names) << name;
        const std::string before = row.existed ? oldOutput : absent;
        // A dangling link is written in place: the system creates the file it names at the create.
        const std::string after = !stopped ? w.complete.output : row.existed ? before : w.atWait;
        EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "spool/real"), after));
        if (!stopped && row.existed) {
          EXPECT_NE(statOf(dir.file("spool/real")).st_ino, inode) << "written in place";
        }
        // The new file was made beside the file the links name, and nothing stays behind.
        EXPECT_EQ(entriesOf(dir.path()), top);
        std::vector<std::string> spoolAfter = spool;
        if (!row.existed && after != absent) spoolAfter.push_back("real");
        std::sort(spoolAfter.begin(), spoolAfter.end());
        EXPECT_EQ(entriesOf(dir.file("spool")), spoolAfter);
      }
    }
  }
}

// ---- Mode, owner and group ---------------------------------------------------------------------

// A replaced output keeps its mode (setuid, setgid and sticky bits included), owner and group; a
// new one gets the mode that a create gives, 0666 less the umask.
TEST(WholeOutput, AReplacedOutputKeepsItsModeOwnerAndGroup) {
  struct Row {
    std::string name;
    bool existed;  // out exists before the run, with this mode, owner and group
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool asUser;   // the run is the ordinary user's
    mode_t umask;  // the run's
    mode_t wantMode;
  };
  const std::vector<Row> rows = {
      {"0640, owned by another user, with a group", true, 0640, 65534, 100, false, 022, 0640},
      {"0604, owned by root", true, 0604, 0, 0, false, 022, 0604},
      {"0666 with a group", true, 0666, 0, 100, false, 022, 0666},
      {"0600, replaced under a umask that would give 0644", true, 0600, 0, 0, false, 022, 0600},
      {"02664, setgid, with a group", true, 02664, 0, 100, false, 022, 02664},
      {"04755, setuid, of another user", true, 04755, 65534, 65534, false, 022, 04755},
      {"01644, sticky", true, 01644, 0, 0, false, 022, 01644},
      {"0640, the ordinary user's own, replaced by that user", true, 0640, 65534, 65534, true, 022, 0640},
      {"a new output under the umask 022", false, 0, 0, 0, false, 022, 0644},
      {"a new output under the umask 027", false, 0, 0, 0, false, 027, 0640},
      {"a new output under the umask 0", false, 0, 0, 0, false, 0, 0666},
      {"a new output of the ordinary user", false, 0, 65534, 65534, true, 022, 0644},
  };
  for (const Writer& w : writers()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(w.name + ", " + row.name);
      if (row.asUser) {
        if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) return testkit::skipOrFail(why);
      }
      TempDir dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
      if (row.asUser) {
        ASSERT_EQ(chown(dir.file("spool").c_str(), 65534, 65534), 0);
      }
      writeInputs(w, dir);
      ino_t inode = 0;
      if (row.existed) {
        writeFile(dir.file("spool/out"), oldOutput);
        ASSERT_EQ(chown(dir.file("spool/out").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(dir.file("spool/out").c_str(), row.mode), 0);
        inode = statOf(dir.file("spool/out")).st_ino;
      }
      const mode_t mask = umask(row.umask);
      const testkit::RunResult r = runComplete(w, w.complete, dir, "spool/out", row.asUser);
      umask(mask);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(testkit::consoleIs(r.out, w.complete.console));
      EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "spool/out"), w.complete.output));
      const struct stat st = statOf(dir.file("spool/out"));
      EXPECT_EQ(st.st_mode & 07777, row.wantMode);
      EXPECT_EQ(st.st_uid, row.owner);
      EXPECT_EQ(st.st_gid, row.group);
      if (row.existed) {
        EXPECT_NE(st.st_ino, inode) << "written in place";
      }
      EXPECT_EQ(entriesOf(dir.file("spool")), std::vector<std::string>{"out"});
    }
  }
}

// ---- Written in place ----------------------------------------------------------------------------

// Where a new file cannot stand for the target, the target is written in place, as it always was:
// the same file afterwards, emptied at the start, holding what the run produced when it stops, no
// new entry in its folder, and what stands under the name still what it was.
TEST(WholeOutput, WrittenInPlaceWhereANewFileCannotStandForTheTarget) {
  enum class Kind { file, device, fifo };
  struct Row {
    std::string name;
    Kind kind;
    std::string target;  // relative to the run's folder, or absolute
    bool asUser;         // run as the ordinary user
    // Makes the target and its folder; gives the reason when it cannot be made here.
    std::function<std::string(const TempDir&)> setup;
    std::vector<std::string> alsoNames = {};  // other names of the target, which show the same bytes
  };
  const auto ownedBy = [](const std::string& path, uid_t user, mode_t mode) {
    writeFile(path, oldOutput);
    return chown(path.c_str(), user, user) == 0 && chmod(path.c_str(), mode) == 0 ? "" : "chown failed";
  };
  const std::vector<Row> rows = {
      {"/dev/null", Kind::device, "/dev/null", false, [](const TempDir&) { return std::string(); }},
      {"a FIFO", Kind::fifo, "spool/out", false,
       [](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0755);
         return mkfifo(dir.file("spool/out").c_str(), 0644) == 0 ? "" : "mkfifo failed";
       }},
      {"a file of two names",
       Kind::file,
       "spool/out",
       false,
       [](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0755);
         writeFile(dir.file("spool/out"), oldOutput);
         return link(dir.file("spool/out").c_str(), dir.file("spool/keep").c_str()) == 0 ? "" : "link failed";
       },
       {"spool/keep"}},
      {"an immutable folder, which takes no new file, with a target that may be written", Kind::file, "spool/out",
       false,
       [](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0755);
         writeFile(dir.file("spool/out"), oldOutput);
         return testkit::setImmutable(dir.file("spool"), true) ? "" : "chattr +i is refused here";
       }},
      {"another user's folder with the user's own target", Kind::file, "spool/out", true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0755);
         return ownedBy(dir.file("spool/out"), 65534, 0644);
       }},
      {"a folder the user may write but not read, so it cannot be synced", Kind::file, "spool/out", true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0333);
         chown(dir.file("spool").c_str(), 65534, 65534);
         chmod(dir.file("spool").c_str(), 0333);
         return ownedBy(dir.file("spool/out"), 65534, 0644);
       }},
      {"the user's own target of a group the user is not in, which a new file could not be given", Kind::file,
       "spool/out", true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0777);
         chmod(dir.file("spool").c_str(), 0777);
         writeFile(dir.file("spool/out"), oldOutput);
         return chown(dir.file("spool/out").c_str(), 65534, 0) == 0 && chmod(dir.file("spool/out").c_str(), 0664) == 0
                    ? ""
                    : "chown failed";
       }},
      {"another user's target that the user may write, which a new file could not be given", Kind::file, "spool/out",
       true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0777);
         chmod(dir.file("spool").c_str(), 0777);
         return ownedBy(dir.file("spool/out"), 0, 0666);
       }},
  };
  std::string skipped;
  for (const Writer& w : writers()) {
    for (const Row& row : rows) {
      if (row.asUser) {
        if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) {
          skipped = why;
          continue;
        }
      }
      for (const bool stopped : {false, true}) {
        SCOPED_TRACE(w.name + ", " + row.name + (stopped ? ", a run that stops" : ", a complete run"));
        TempDir dir;
        Unfreeze unfreeze;
        chmod(dir.path().c_str(), 0755);
        writeInputs(w, dir);
        if (std::string why = row.setup(dir); !why.empty()) {
          skipped = why;
          continue;
        }
        if (row.name.find("immutable") != std::string::npos) unfreeze.path = dir.file("spool");
        const std::string target = row.target[0] == '/' ? row.target : dir.file(row.target);
        const std::string folder = target.substr(0, target.rfind('/'));
        const struct stat before = statOf(target);
        // /dev is not the test's own: there only a new file for the target would be the run's.
        const auto entriesOfRun = [&] {
          return row.kind == Kind::device ? testkit::newFilesOf(folder, "null") : entriesOf(folder);
        };
        const std::vector<std::string> entries = entriesOfRun();
        std::unique_ptr<FifoReader> reader;
        if (row.kind == Kind::fifo) reader = std::make_unique<FifoReader>(target);
        if (stopped) {
          EXPECT_EQ(runInterrupted(w, dir, row.target, row.asUser), 255);
        } else {
          const testkit::RunResult r = runComplete(w, w.complete, dir, row.target, row.asUser);
          EXPECT_EQ(r.status, 0);
          EXPECT_TRUE(testkit::consoleIs(r.out, w.complete.console));
        }
        const std::string written = stopped ? w.atWait : w.complete.output;
        const struct stat after = statOf(target);
        testkit::setImmutable(dir.file("spool"), false);
        chmod(dir.file("spool").c_str(), 0755);
        EXPECT_EQ(after.st_ino, before.st_ino) << "not the same file";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (row.kind == Kind::device) {
          EXPECT_TRUE(S_ISCHR(after.st_mode));
          EXPECT_EQ(after.st_rdev, makedev(1, 3));
        } else if (row.kind == Kind::fifo) {
          EXPECT_TRUE(testkit::bytesAre(reader->take(), written));
        } else {
          EXPECT_TRUE(testkit::bytesAre(contentOf(dir, row.target), written));
          for (const std::string& name : row.alsoNames) EXPECT_EQ(contentOf(dir, name), written) << name;
        }
        EXPECT_EQ(entriesOfRun(), entries) << "the folder's entries changed";
      }
    }
  }
  if (!skipped.empty()) return testkit::skipOrFail(skipped);
}

// A folder that cannot be opened for its sync cannot hold a new entry that survives a crash: a new
// output there is refused as a create is (the create's code 5, or the tool's own refusal), not
// created unsynced.
TEST(WholeOutput, ANewOutputInAFolderThatCannotBeSyncedIsRefused) {
  if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) return testkit::skipOrFail(why);
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    writeInputs(w, dir);
    ASSERT_EQ(mkdir(dir.file("mine").c_str(), 0333), 0);
    ASSERT_EQ(chown(dir.file("mine").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("mine").c_str(), 0333), 0);
    const testkit::RunResult r = runComplete(w, w.complete, dir, "mine/out", true);
    if (!w.createRefused.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(testkit::consoleIs(r.out, w.createRefused));
    } else {
      EXPECT_EQ(r.status, 5);
      std::string before, location;
      EXPECT_TRUE(testkit::splitReport(r.out, 5, before, location)) << r.out;
      EXPECT_TRUE(testkit::startOf(before, w.complete.console));
    }
    ASSERT_EQ(chmod(dir.file("mine").c_str(), 0755), 0);
    EXPECT_EQ(entriesOf(dir.file("mine")), std::vector<std::string>{});
  }
}

// ---- While the tool waits -------------------------------------------------------------------

// While the tool waits for its input, its output open, the earlier output stands under the target's
// name, and the new file the tool holds for it, readable by its owner only, holds every byte
// produced so far; nothing else is in the folder. A signal then leaves the earlier output.
TEST(WholeOutput, WhileTheToolWaitsTheEarlierOutputStandsAndTheNewFileHoldsWhatWasProduced) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    writeInputs(w, dir);
    writeFile(dir.file("out"), oldOutput);
    const std::vector<std::string> entries = entriesOf(dir.path());
    bool looked = false;
    const int status = runInterrupted(w, dir, "out", false, [&](pid_t pid) {
      looked = true;
      EXPECT_EQ(contentOf(dir, "out"), oldOutput);
      const std::vector<std::string> files = testkit::newFilesHeldBy(pid, dir.path());
      ASSERT_EQ(files.size(), 1u) << "the tool holds no new file, or more than one";
      const std::string& held = files[0];
      // What the console shows may come just before the bytes reach the file.
      std::string got = testkit::readFile(held);
      for (auto until = std::chrono::steady_clock::now() + 5s;
           got != w.atWait && std::chrono::steady_clock::now() < until; got = testkit::readFile(held)) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_TRUE(testkit::bytesAre(got, w.atWait));
      EXPECT_EQ(statOf(held).st_mode & 07777, 0600u);
      // It has no name in the folder yet.
      EXPECT_EQ(testkit::leftBehind(dir.path(), entries, {w.typedInto}), std::vector<std::string>{});
    });
    EXPECT_TRUE(looked);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(contentOf(dir, "out"), oldOutput);
    EXPECT_EQ(entriesOf(dir.path()), entries);
  }
}

// The long runs of a tool, killed: one test for each tool that has a long run.
class WholeOutputLongRun : public ::testing::TestWithParam<std::size_t> {};

// The kills a run of the kill tests goes on for, and the fewest that its time limit must still
// allow: two cores under the sanitizers, with the rest of CI beside them, made 80 to 96 in 45 s.
constexpr int wantedKills = 100;
constexpr int enoughKills = 40;

// The kills fall at random points up to reach, at first the shortest run measured. A loaded
// machine, or an emulator, may run the tool far slower than that: while no kill has come after
// the new output took the target's place, reach doubles every 25 runs, up to 64 times the run.
void widenWhileNeverReplaced(int runs, int replaced, long shortest, long& reach) {
  if (replaced == 0 && runs % 25 == 24 && reach < 64 * shortest) reach *= 2;
}

// ---- A kill at any point ---------------------------------------------------------------------

// SIGKILL at random points of a long run over an earlier output, until 100 kills have met the tool
// running (a busy machine ends some runs before their point) and both the earlier and the new
// output have been found after a kill, or the time limit has come: afterwards the target is the
// earlier output or the whole new one, never anything else, and only the whole new file for the
// target, by the name such files have once linked, may be left beside it. Within the limit both
// outputs must have been met, and a share of the kills that a slow machine still makes.
TEST_P(WholeOutputLongRun, AKillAtAnyPointLeavesTheEarlierOutputOrTheWholeNewOne) {
  const Writer& w = writers()[GetParam()];
  TempDir dir;
  TempDir apart;
  writeInputs(w, dir);
  for (const auto& [name, bytes] : w.largeInputs()) writeFile(dir.file(name), bytes);
  writeFile(apart.file("answers"), w.large.answers);
  const std::vector<std::string> args = w.large.args("out");
  // Runs to the end show how long one takes here.
  writeFile(dir.file("out"), oldOutput);
  const std::vector<std::string> entries = entriesOf(dir.path());
  const auto took = shortestRun(w, dir, apart.file("answers"));
  std::mt19937 random(20261224);
  long reach = took.count();
  int killed = 0, runs = 0, old = 0, replaced = 0, leftBeside = 0;
  const int failedBefore = failures();
  const auto until = std::chrono::steady_clock::now() + 45s;
  for (; (killed < wantedKills || old == 0 || replaced == 0) && std::chrono::steady_clock::now() < until &&
         failures() == failedBefore;
       ++runs) {
    const long at = std::uniform_int_distribution<long>(0, reach)(random);
    SCOPED_TRACE("SIGKILL after " + std::to_string(at) + " us of a run of " + std::to_string(took.count()) + " us");
    writeFile(dir.file("out"), oldOutput);
    const pid_t pid = startRun(w.exe, args, dir.path(), apart.file("answers"));
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    kill(pid, SIGKILL);
    const int status = finishRun(pid);
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;
    if (status != 0) ++killed;
    const struct stat st = statOf(dir.file("out"));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == oldOutput.size() && contentOf(dir, "out") == oldOutput) {
      ++old;
    } else if (size == w.large.output.size() && contentOf(dir, "out") == w.large.output) {
      ++replaced;
    } else {
      ADD_FAILURE() << "the target is neither the earlier output nor the whole new one (" << size << " bytes)";
    }
    const std::vector<std::string> left = testkit::leftBehind(dir.path(), entries);
    // The new file has no name while it is written: a kill leaves nothing of it, unless it comes
    // between its link under a hidden name and the rename, when it is whole.
    for (const std::string& name : left) {
      EXPECT_TRUE(testkit::isNewFileOf(name, "out")) << name << " is left";
      EXPECT_TRUE(contentOf(dir, name) == w.large.output) << name << " is left, not whole";
      unlink(dir.file(name).c_str());
    }
    if (!left.empty()) ++leftBeside;
    widenWhileNeverReplaced(runs, replaced, took.count(), reach);
  }
  for (const auto& [name, bytes] : w.largeInputs()) {
    EXPECT_TRUE(contentOf(dir, name) == bytes) << "the input " << name << " changed";
  }
  std::printf(
      "%s: %d runs killed at points of a run of %ld us: %d kills met the tool, %d left a new file; "
      "the earlier output %d times, the new one %d\n",
      w.name.c_str(), runs, static_cast<long>(took.count()), killed, leftBeside, old, replaced);
  // Within the time limit, both sides of the moment the new output takes the target's place were
  // met, by kills enough to have met the tool at many points of its run.
  EXPECT_GE(killed, enoughKills);
  EXPECT_GT(old, 0);
  EXPECT_GT(replaced, 0);
}

// Where the file system refuses anonymous files, the new file is a hidden named one: the same
// kills, the open of the anonymous file failing with EOPNOTSUPP through the fault seam (no file
// system without them can be mounted here). The target is the earlier output or the whole new one,
// and only the new file's hidden name, whole or not, may be left beside it. The kills go on until
// such a file has been left too.
TEST_P(WholeOutputLongRun, AKillAtAnyPointWithoutAnonymousFilesLeavesOnlyTheNamedNewFile) {
  const Writer& w = writers()[GetParam()];
  TempDir dir;
  TempDir apart;
  writeInputs(w, dir);
  for (const auto& [name, bytes] : w.largeInputs()) writeFile(dir.file(name), bytes);
  writeFile(apart.file("answers"), w.large.answers);
  const std::vector<std::string> args = w.large.args("out");
  writeFile(dir.file("out"), oldOutput);
  const std::vector<std::string> entries = entriesOf(dir.path());
  // Which open gives the anonymous file: the last before the first call on it, in a traced run.
  const pid_t traced =
      startRun(w.faulty, args, dir.path(), apart.file("answers"), {"BOARDTOOLS_FAULT_TRACE=" + apart.file("trace")});
  ASSERT_EQ(finishRun(traced), 0);
  int opens = 0, anonymousOpen = 0;
  std::istringstream lines(testkit::readFile(apart.file("trace")));
  for (std::string line; std::getline(lines, line) && anonymousOpen == 0;) {
    if (line.rfind("open\t", 0) == 0) ++opens;
    if (line.find("(new file)") != std::string::npos) anonymousOpen = opens;
  }
  ASSERT_GT(anonymousOpen, 0) << "the run made no anonymous file";
  const std::vector<std::string> refused = {"BOARDTOOLS_FAULT_KINDS=open",
                                            "BOARDTOOLS_FAULT_AT=" + std::to_string(anonymousOpen),
                                            "BOARDTOOLS_FAULT_ERRNO=" + std::to_string(EOPNOTSUPP)};
  // Runs to the end show how long one takes here, and that the named file takes the target's place.
  const auto took = shortestRun(w, dir, apart.file("answers"), refused);
  EXPECT_EQ(entriesOf(dir.path()), entries);
  std::mt19937 random(20270104);
  long reach = took.count();
  int killed = 0, runs = 0, old = 0, replaced = 0, leftBeside = 0;
  const int failedBefore = failures();
  const auto until = std::chrono::steady_clock::now() + 45s;
  for (; (killed < wantedKills || old == 0 || replaced == 0 || leftBeside == 0) &&
         std::chrono::steady_clock::now() < until && failures() == failedBefore;
       ++runs) {
    const long at = std::uniform_int_distribution<long>(0, reach)(random);
    SCOPED_TRACE("SIGKILL after " + std::to_string(at) + " us of a run of " + std::to_string(took.count()) + " us");
    writeFile(dir.file("out"), oldOutput);
    const pid_t pid = startRun(w.faulty, args, dir.path(), apart.file("answers"), refused);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    kill(pid, SIGKILL);
    const int status = finishRun(pid);
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;
    if (status != 0) ++killed;
    const std::string after = contentOf(dir, "out");
    if (after == oldOutput) {
      ++old;
    } else if (after == w.large.output) {
      ++replaced;
    } else {
      ADD_FAILURE() << "the target is neither the earlier output nor the whole new one (" << after.size() << " bytes)";
    }
    const std::vector<std::string> left = testkit::leftBehind(dir.path(), entries);
    for (const std::string& name : left) {
      EXPECT_TRUE(testkit::isNewFileOf(name, "out")) << name << " is left";
      EXPECT_TRUE(testkit::startOf(contentOf(dir, name), w.large.output)) << name;
      unlink(dir.file(name).c_str());
    }
    if (!left.empty()) ++leftBeside;
    widenWhileNeverReplaced(runs, replaced, took.count(), reach);
  }
  std::printf(
      "%s without anonymous files: %d runs killed at points of a run of %ld us: %d kills met the tool, "
      "%d left the named new file; the earlier output %d times, the new one %d\n",
      w.name.c_str(), runs, static_cast<long>(took.count()), killed, leftBeside, old, replaced);
  EXPECT_GE(killed, enoughKills);
  EXPECT_GT(old, 0);
  EXPECT_GT(replaced, 0);
  EXPECT_GT(leftBeside, 0) << "no kill left the named new file: the anonymous file was not refused";
}

// The tools with a long run, each a test of its own, which its time limits fit.
std::vector<std::size_t> longRunners() {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < writers().size(); ++i) {
    if (writers()[i].largeInputs) found.push_back(i);
  }
  return found;
}

INSTANTIATE_TEST_SUITE_P(EachTool, WholeOutputLongRun, ::testing::ValuesIn(longRunners()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return writers()[info.param].name; });

// ---- Two runs at once ------------------------------------------------------------------------

// Two runs on one target, the second started 0 to 20 ms after the first, with different answers
// or inputs, 30 times: both succeed, and the target holds one run's whole output, nothing beside it.
TEST(WholeOutput, TwoRunsAtOnceLeaveOneRunsWholeOutput) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    TempDir apart;
    writeInputs(w, dir);
    const ToolRun& first = w.largeInputs ? w.large : w.complete;
    const ToolRun& second = w.largeInputs ? w.largeOther : w.other;
    if (w.largeInputs) {
      for (const auto& [name, bytes] : w.largeInputs()) writeFile(dir.file(name), bytes);
    }
    writeFile(apart.file("first"), first.answers);
    writeFile(apart.file("second"), second.answers);
    writeFile(dir.file("out"), oldOutput);
    const std::vector<std::string> entries = entriesOf(dir.path());
    std::mt19937 random(1202);
    std::uniform_int_distribution<int> apartBy(0, 20'000);
    int won[3] = {};
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
      const int gap = apartBy(random);
      SCOPED_TRACE("the second run " + std::to_string(gap) + " us after the first");
      writeFile(dir.file("out"), oldOutput);
      const pid_t one = startRun(w.exe, first.args("out"), dir.path(), apart.file("first"));
      std::this_thread::sleep_for(std::chrono::microseconds(gap));
      const pid_t two = startRun(w.exe, second.args("out"), dir.path(), apart.file("second"));
      EXPECT_EQ(finishRun(one), 0);
      EXPECT_EQ(finishRun(two), 0);
      const std::string after = contentOf(dir, "out");
      const int winner = after == first.output ? 1 : after == second.output ? 2 : 0;
      EXPECT_NE(winner, 0) << "neither run's whole output (" << after.size() << " bytes)";
      ++won[winner];
      EXPECT_EQ(entriesOf(dir.path()), entries);
    }
    std::printf("%s: 30 pairs of runs: the first run's output stayed %d times, the second's %d\n", w.name.c_str(),
                won[1], won[2]);
  }
}

// ---- A name flipped to an input ----------------------------------------------------------------

// While a thread flips the output's name between a file and a link to one of the tool's inputs
// (each name coming in by a rename, so that the name always stands for something), the tool runs
// again and again: the inputs never lose a byte, a run makes its output (0) or refuses the name as
// one of its inputs (1), and no run leaves a file. A row's runs go on for at least 50, within its
// share of the test's time, and until both ends have been met, within what is left of that time.
// The file the name flips from may have a second name, and so be written in place: only that file
// may then be emptied, never the one a link swapped in names.
TEST(WholeOutput, ANameFlippedToALinkToAnInputNeverCostsTheInputAByte) {
  // The test's time, within its timeout, shared among its rows as they come.
  const auto testEnd = std::chrono::steady_clock::now() + 70s;
  std::size_t rowsLeft = 0;
  for (const Writer& w : writers()) rowsLeft += 2 * w.flips.size();
  for (const Writer& w : writers()) {
    for (const auto& flip : w.flips) {
      const std::string& input = flip.first;
      const ToolRun& run = flip.second;
      for (const bool twoNames : {false, true}) {
        const std::string words = testing::PrintToString(run.args("out"));
        std::string row = w.name;
        row += ' ';
        row += words;
        row += ", a link to ";
        row += input;
        if (twoNames) row += ", the file of two names";
        SCOPED_TRACE(row);
        TempDir dir;
        TempDir apart;
        writeInputs(w, dir);
        writeFile(apart.file("answers"), run.answers);
        const std::vector<std::string> entries = {"flip.lnk", "flip.reg", "out", "second"};
        std::vector<std::string> known = inputNames(w);
        known.insert(known.end(), entries.begin(), entries.end());
        std::sort(known.begin(), known.end());
        const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        writeFile(dir.file("out"), oldOutput);
        std::atomic<bool> stop{false};
        std::atomic<long> flips{0};
        std::thread flipper([&] {
          while (!stop.load()) {
            symlinkat(input.c_str(), folder, "flip.lnk");
            renameat(folder, "flip.lnk", folder, "out");
            const int fd = openat(folder, "flip.reg", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) close(fd);
            unlinkat(folder, "second", 0);
            if (twoNames) linkat(folder, "flip.reg", folder, "second", 0);
            renameat(folder, "flip.reg", folder, "out");
            flips.fetch_add(1);
          }
        });
        std::map<int, int> statuses;
        const auto start = std::chrono::steady_clock::now();
        const auto share = start + (testEnd - start) / static_cast<long>(std::max<std::size_t>(rowsLeft--, 1));
        int runs = 0;
        for (; std::chrono::steady_clock::now() < testEnd &&
               (statuses[0] == 0 || statuses[1] == 0 || (runs < 50 && std::chrono::steady_clock::now() < share));
             ++runs) {
          const int status = finishRun(startRun(w.exe, run.args("out"), dir.path(), apart.file("answers")));
          ++statuses[status];
          EXPECT_TRUE(status == 0 || status == 1) << "run " << runs << " ended with " << status;
          bool intact = true;
          for (const auto& [name, bytes] : w.inputs) intact = intact && contentOf(dir, name) == bytes;
          if (!intact) {
            ADD_FAILURE() << "an input changed in run " << runs << ", status " << status;
            break;
          }
          for (const std::string& name : testkit::leftBehind(dir.path(), known)) {
            ADD_FAILURE() << name << " is left by run " << runs;
          }
          if (HasFailure()) break;
        }
        stop.store(true);
        flipper.join();
        close(folder);
        std::printf("%s %s, a link to %s%s: %d runs, %d made the output, %d refused the name\n", w.name.c_str(),
                    words.c_str(), input.c_str(), twoNames ? ", two names" : "", runs, statuses[0], statuses[1]);
        EXPECT_GT(statuses[0], 0) << "no run made its output within the time limit";
        EXPECT_GT(statuses[1], 0) << "no run refused the name within the time limit";
      }
    }
  }
}

// ---- Every limit of open files -----------------------------------------------------------------

// Under every limit of open files from 3 to 10 a run either fails, leaving the earlier output and
// nothing else, or puts the whole new output in place; and the same run with the folder's sync
// after the rename failing ends with its report in place of the closing line, the new output in
// place: the folder is synced, or the run does not end as a success.
TEST(WholeOutput, UnderEveryOpenFileLimitTheRunFailsOrTheOutputIsWholeAndSynced) {
  for (const Writer& w : writers()) {
    int succeeded = 0, failed = 0;
    std::string seen;  // the limit and the status of each run without a fault
    for (long limit = 3; limit <= 10; ++limit) {
      for (const bool failFolderSync : {false, true}) {
        if (failFolderSync && w.folderSyncAfterRename == 0) continue;
        SCOPED_TRACE(w.name + ", at most " + std::to_string(limit) + " open files" +
                     (failFolderSync ? ", the folder's sync failing" : ""));
        TempDir dir;
        writeInputs(w, dir);
        writeFile(dir.file("out"), oldOutput);
        const std::vector<std::string> entries = entriesOf(dir.path());
        testkit::RunOptions options;
        options.openFileLimit = limit;
        if (failFolderSync) {
          options.environment = {"BOARDTOOLS_FAULT_KINDS=sync",
                                 "BOARDTOOLS_FAULT_AT=" + std::to_string(w.folderSyncAfterRename)};
        }
        const testkit::RunResult r = testkit::runIn(dir, w.faulty, w.complete.args("out"), w.complete.answers, options);
        if (!failFolderSync) seen += " " + std::to_string(limit) + ":" + std::to_string(r.status);
        EXPECT_EQ(entriesOf(dir.path()), entries);
        if (r.status != 0 && contentOf(dir, "out") == oldOutput) {
          // The run failed before its output was whole: an open refused (4, or an own test's 1); a
          // build linked with shared libraries may not even load (127) under the lowest limits.
          EXPECT_TRUE(r.status == 4 || r.status == 1 || (r.status == 127 && r.out.empty())) << r.status;
          EXPECT_EQ(r.out.find(w.closingLine), std::string::npos);
          if (!failFolderSync) ++failed;
          continue;
        }
        EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "out"), w.complete.output));
        const std::string& whole = w.complete.console;
        if (!failFolderSync) {
          EXPECT_EQ(r.status, 0);
          EXPECT_TRUE(testkit::consoleIs(r.out, whole));
          ++succeeded;
        } else {
          EXPECT_EQ(r.status, 160);
          EXPECT_TRUE(testkit::consoleIs(
              r.out, whole.substr(0, whole.size() - w.closingLine.size()) + testkit::report(160, w.closeAt)));
        }
      }
    }
    // The range holds limits under which the run cannot be made, and limits under which it is.
    EXPECT_GT(failed, 0) << w.name;
    EXPECT_GT(succeeded, 0) << w.name;
    ::testing::Test::RecordProperty(w.name + "_limit_status", seen);
  }
}

// ---- A path as long as the system takes ------------------------------------------------------

// A target whose path is 4,094 bytes, the most a name may have with its end: the output is whole,
// and no other name is left in its folder.
TEST(WholeOutput, ATargetAtAPathOf4094BytesIsWrittenWhole) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    testkit::writeInputs(w, dir);
    // Sixteen folders of 250 characters and one of 71: 4087 bytes with the slashes between them,
    // and "/" and six of the name.
    const testkit::DeepFolder deep = testkit::makeDeepFolder(dir.path(), 71);
    const std::string& folder = deep.path;
    const int at = deep.fd;
    ASSERT_GE(at, 0);
    const std::string target = folder + "/out.xy";
    ASSERT_EQ(target.size(), 4094u);
    const int old = openat(at, "out.xy", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(old, 0);
    ASSERT_EQ(write(old, oldOutput.data(), oldOutput.size()), static_cast<ssize_t>(oldOutput.size()));
    close(old);
    const testkit::RunResult r = runComplete(w, w.complete, dir, target);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, w.complete.console));
    std::string got;
    const int fd = openat(at, "out.xy", O_RDONLY);
    char block[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;) got.append(block, static_cast<std::size_t>(n));
    if (fd >= 0) close(fd);
    EXPECT_TRUE(testkit::bytesAre(got, w.complete.output));
    EXPECT_EQ(entriesOf(at), std::vector<std::string>{"out.xy"});
    close(at);
  }
}

}  // namespace
