// SPDX-License-Identifier: MIT
// NODEADD under faults and hostile surroundings: every system call of a run made to fail in turn,
// real causes of failure on the built tool, and interrupts of an entry fed slowly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/realcause.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::readFile;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::writeFile;

const std::string nodeadd = NODEADD_PATH;
const std::string nodeaddFaulty = NODEADD_FAULTY_PATH;

const std::string prompt(nodeaddMessages::askNode);
// 3101 and -1 are taken, x1 is refused, the empty line ends the entry.
const std::string typed = "3101\nx1\n-1\n\n";
const std::string entered = std::string("\x1D\x0C\xFF\xFF", 4);
// The dialogue up to its closing line, which only a list written through may follow.
const std::string beforeDone = prompt + testkit::nodeaddError("0") + prompt + testkit::nodeaddError("1") + prompt +
                               testkit::nodeaddError("0") + prompt + testkit::nodeaddError("1");
const std::string dialogue = beforeDone + testkit::line(nodeaddMessages::done);

TEST(NodeaddFaults, EveryFailingCallWithAnOutputFile) {
  testkit::FaultFixture fixture;
  fixture.args = {"nodes.lst"};
  fixture.input = typed;
  fixture.outputs = {"nodes.lst"};
  fixture.inPlace = {"nodes.lst"};
  fixture.mayStayOpen = {{testkit::nodeaddAt::createOutput, {}}};
  int faulted = testkit::expectEveryFaultHandled(nodeaddFaulty, fixture);
  EXPECT_GT(faulted, 10);
}

TEST(NodeaddFaults, EveryFailingCallWritingToStandardOutput) {
  testkit::FaultFixture fixture;
  fixture.input = typed;
  int faulted = testkit::expectEveryFaultHandled(nodeaddFaulty, fixture);
  EXPECT_GT(faulted, 5);
}

// An output that ends up empty is synced as any other before "Done!", standard output too when it
// is a regular file, and the folder whose entry the run made or replaced: with the sync of that
// number failing, the run ends with the report in place of "Done!". A failure before the empty list
// is named leaves the old one (or none); the folder's failed sync comes after the empty list took
// its name.
TEST(NodeaddFaults, EveryOutputIsSyncedBeforeDoneEvenWhenEmpty) {
  const std::string failedClose =
      prompt + testkit::nodeaddError("1") + testkit::report(160, testkit::nodeaddAt::closeOutput);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool existing;  // nodes.lst holds old bytes before the run
    bool toFile;    // standard output is the file "out"
    int sync;       // the sync that fails
    int status;
    std::string console;  // the console, or "out" when standard output is a file
    std::string after;    // nodes.lst afterwards
  } cases[] = {
      {"a new node list file", {"nodes.lst"}, false, false, 1, 160, failedClose, testkit::absent},
      {"the folder of a new node list file", {"nodes.lst"}, false, false, 2, 160, failedClose, ""},
      {"a node list file replaced by the empty list",
       {"nodes.lst"},
       true,
       false,
       1,
       160,
       failedClose,
       testkit::nodeList({7})},
      {"the folder of a node list file replaced by the empty list",
       {"nodes.lst"},
       true,
       false,
       2,
       160,
       failedClose,
       ""},
      {"standard output that is a file, without a parameter", {}, false, true, 1, 160, failedClose, ""},
      {"standard output that is a pipe is not synced",
       {},
       false,
       false,
       1,
       0,
       prompt + testkit::nodeaddError("1") + testkit::line(nodeaddMessages::done),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir records;
    if (c.existing) writeFile(dir.file("nodes.lst"), testkit::nodeList({7}));
    RunOptions options;
    if (c.toFile) options.stdoutPath = dir.file("out");
    options.environment = {"BOARDTOOLS_FAULT_KINDS=sync", "BOARDTOOLS_FAULT_AT=" + std::to_string(c.sync),
                           "BOARDTOOLS_FAULT_ERRNO=5", "BOARDTOOLS_FAULT_HIT=" + records.file("hit")};
    const testkit::RunResult r = testkit::runIn(dir, nodeaddFaulty, c.args, "\n", options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testkit::fileExists(records.file("hit")), c.status != 0);
    EXPECT_TRUE(testkit::consoleIs(c.toFile ? readFile(dir.file("out")) : r.out, c.console));
    if (!c.args.empty()) {
      EXPECT_EQ(testkit::contentOf(dir, "nodes.lst"), c.after);
    }
  }
}

// Standard input is a file of 11,000 numbers of 5 digits, one a line, so the first read-ahead of
// 64 KiB ends inside the 10,923rd number: a read fails in the middle of a typed line.
TEST(NodeaddFaults, EveryFailingCallWhereTheReadAheadEndsInsideALine) {
  constexpr std::size_t readAhead = 64 * 1024;
  std::string typedLines;
  for (int i = 0; i < 11000; ++i) typedLines += std::to_string(10000 + i % 50000) + "\n";
  typedLines += "\n";
  ASSERT_NE(typedLines[readAhead - 1], '\n');
  ASSERT_NE(typedLines[readAhead], '\n');
  testkit::FaultFixture fixture;
  fixture.args = {"nodes.lst"};
  fixture.stdinFile = "typed";
  fixture.prepare = [typedLines](const TempDir& dir) { writeFile(dir.file("typed"), typedLines); };
  fixture.outputs = {"nodes.lst"};
  fixture.inPlace = {"nodes.lst"};
  fixture.inputs = {"typed"};
  fixture.mayStayOpen = {{testkit::nodeaddAt::createOutput, {}}};
  int faulted = testkit::expectEveryFaultHandled(nodeaddFaulty, fixture);
  EXPECT_GT(faulted, 20);
}

// Standard input comes from a file, so every typed line is read ahead at once and the numbers go
// out when the output is closed.
void writeAnswers(const TempDir& dir, RunOptions& options) {
  writeFile(dir.file("answers"), typed);
  options.stdinPath = dir.file("answers");
}

TEST(NodeaddRealCauses, Table) {
  const std::vector<std::string> args = {"nodes.lst"};
  testkit::runCases(nodeadd,
                    {{"output named by a symbolic link to /dev/full",
                      {"full"},
                      "",
                      101,
                      beforeDone + testkit::anyReport(101),
                      {},
                      [](const TempDir& dir, RunOptions& o) {
                        writeAnswers(dir, o);
                        symlink("/dev/full", dir.file("full").c_str());
                      }},
                     // The first number is named at once: it cannot be, and there was no list.
                     {"a file-size limit of 1 byte",
                      args,
                      "",
                      101,
                      prompt + testkit::nodeaddError("0") + testkit::report(101, testkit::nodeaddAt::writeNode),
                      {{"nodes.lst", testkit::absent}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeAnswers(dir, o);
                        o.fileSizeLimit = 1;
                      }},
                     {"a file-size limit of 1 byte over an earlier list, which stands",
                      args,
                      "",
                      101,
                      prompt + testkit::nodeaddError("0") + testkit::report(101, testkit::nodeaddAt::writeNode),
                      {{"nodes.lst", testkit::nodeList({7})}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeAnswers(dir, o);
                        writeFile(dir.file("nodes.lst"), testkit::nodeList({7}));
                        o.fileSizeLimit = 1;
                      }},
                     {"four open files at most: a new file's folder, held for its sync, takes one too",
                      args,
                      typed,
                      4,
                      testkit::report(4, testkit::nodeaddAt::createOutput),
                      {{"nodes.lst", testkit::absent}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 4; }},
                     {"five open files at most: enough for a new file and its folder",
                      args,
                      typed,
                      0,
                      dialogue,
                      {{"nodes.lst", entered}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 5; }},
                     {"four open files at most: an existing list is replaced beside it too, and is kept",
                      args,
                      typed,
                      4,
                      testkit::report(4, testkit::nodeaddAt::createOutput),
                      {{"nodes.lst", testkit::nodeList({7})}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("nodes.lst"), testkit::nodeList({7}));
                        o.openFileLimit = 4;
                      }},
                     {"a socket named as the output",
                      {"sock"},
                      typed,
                      152,
                      testkit::anyReport(152),
                      {},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"standard input closed",
                      args,
                      "",
                      103,
                      prompt + testkit::anyReport(103),
                      {{"nodes.lst", testkit::absent}},
                      [](const TempDir&, RunOptions& o) { o.closeStdin = true; }}});
}

TEST(NodeaddRealCauses, AFifoNamedAsTheOutputReceivesTheNumbers) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunOptions options;
  auto r = testkit::runIn(dir, nodeadd, {"fifo"}, typed, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testkit::consoleIs(r.out, dialogue));
  char buffer[64];
  ssize_t n = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), entered);
}

// Numbers typed one at a time, each waited for; the signal comes at the next prompt, perhaps
// while a line is half typed. The file holds exactly the numbers accepted, each once; with none
// accepted, the list of an earlier run stands as it was, or there is none.
TEST(NodeaddInterrupts, ASignalWhileFedSlowlyKeepsExactlyTheAcceptedNumbers) {
  std::mt19937 random(5200);
  std::uniform_int_distribution<int> count(0, 6);
  std::uniform_int_distribution<int> node(0, 65535);
  std::bernoulli_distribution halfTyped(0.5);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP}) {
    const int accepted = count(random);
    const bool partial = halfTyped(random);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(accepted) + " numbers" +
                 (partial ? " and half a line" : ""));
    TempDir dir;
    const bool earlier = signal == SIGTERM;
    if (earlier) writeFile(dir.file("nodes.lst"), testkit::nodeList({5}));
    RunOptions options;
    testkit::Child child(nodeadd, {"nodes.lst"}, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.waitFor(prompt));
    std::string expected;
    std::string console = prompt;
    for (int i = 0; i < accepted; ++i) {
      int number = node(random);
      ASSERT_TRUE(child.type(std::to_string(number) + "\n"));
      expected += static_cast<char>(number & 0xFF);
      expected += static_cast<char>(number >> 8);
      console += testkit::nodeaddError("0") + prompt;
      ASSERT_TRUE(child.waitFor(prompt, static_cast<std::size_t>(i) + 2));
      // The number is in the file before the next prompt shows.
      EXPECT_EQ(readFile(dir.file("nodes.lst")), expected);
    }
    if (partial) {
      ASSERT_TRUE(child.type("12"));
    }
    child.signal(signal);
    ASSERT_EQ(child.wait(), 255);
    EXPECT_TRUE(testkit::consoleIs(child.out(), console));
    EXPECT_EQ(testkit::contentOf(dir, "nodes.lst"), accepted > 0 ? expected
                                                    : earlier    ? testkit::nodeList({5})
                                                                 : testkit::absent);
    EXPECT_EQ(testkit::entriesOf(dir.path()),
              accepted > 0 || earlier ? std::vector<std::string>{"nodes.lst"} : std::vector<std::string>{});
  }
}

// Started with SIGINT ignored, as a shell starts a background job, the tool leaves it ignored: Ctrl-C
// at the terminal is not meant for it. It goes on with the dialogue, and SIGTERM still ends it.
TEST(NodeaddInterrupts, AnIgnoredSigintStaysIgnoredAndSigtermStillEndsTheTool) {
  TempDir dir;
  testkit::Child child("/bin/sh", {"-c", "trap '' INT; exec \"$0\" \"$@\"", nodeadd, "nodes.lst"},
                       testkit::inFolder(dir));
  ASSERT_TRUE(child.waitFor(prompt));
  ASSERT_TRUE(child.type("5\n"));
  ASSERT_TRUE(child.waitFor(prompt, 2));
  child.signal(SIGINT);
  ASSERT_TRUE(child.type("6\n"));
  EXPECT_TRUE(child.waitFor(prompt, 3));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 255);
  const std::string accepted = testkit::nodeaddError("0") + prompt;
  EXPECT_TRUE(testkit::consoleIs(child.out(), prompt + accepted + accepted));
  EXPECT_EQ(readFile(dir.file("nodes.lst")), testkit::nodeList({5, 6}));
}

// A FIFO with no peer keeps an open waiting; an interrupt ends the wait and the tool.
TEST(NodeaddInterrupts, ASignalEndsAnOpenWaitingForAFifoPeer) {
  testkit::expectSignalsEndAWaitForAFifoPeer(nodeadd, {{"the output, with no reader", {"fifo"}, "", 255, ""}});
}

}  // namespace
