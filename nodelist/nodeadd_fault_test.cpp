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

const std::string prompt = "Node Number?  > ";
// 3101 and -1 are taken, x1 is refused, the empty line ends the entry.
const std::string typed = "3101\nx1\n-1\n\n";
const std::string entered = std::string("\x1D\x0C\xFF\xFF", 4);
// The dialogue up to its closing line, which only a list written through may follow.
const std::string beforeDone =
    prompt + "Error: 0\r\n" + prompt + "Error: 1\r\n" + prompt + "Error: 0\r\n" + prompt + "Error: 1\r\n";
const std::string dialogue = beforeDone + "Done!\r\n";

TEST(NodeaddFaults, EveryFailingCallWithAnOutputFile) {
  testkit::FaultFixture fixture;
  fixture.args = {"nodes.lst"};
  fixture.input = typed;
  fixture.outputs = {"nodes.lst"};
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
                     {"a file-size limit of 1 byte",
                      args,
                      "",
                      101,
                      beforeDone + testkit::anyReport(101),
                      {{"nodes.lst", entered.substr(0, 1)}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeAnswers(dir, o);
                        o.fileSizeLimit = 1;
                      }},
                     {"four open files at most: enough for the one file",
                      args,
                      typed,
                      0,
                      dialogue,
                      {{"nodes.lst", entered}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 4; }},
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
                      {{"nodes.lst", ""}},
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
// while a line is half typed. The file holds exactly the numbers accepted, each once.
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
      console += "Error: 0\r\n" + prompt;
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
    EXPECT_EQ(readFile(dir.file("nodes.lst")), expected);
  }
}

// A FIFO with no peer keeps an open waiting; an interrupt ends the wait and the tool.
TEST(NodeaddInterrupts, ASignalEndsAnOpenWaitingForAFifoPeer) {
  testkit::expectSignalsEndAWaitForAFifoPeer(nodeadd, {{"the output, with no reader", {"fifo"}, "", 255, ""}});
}

}  // namespace
