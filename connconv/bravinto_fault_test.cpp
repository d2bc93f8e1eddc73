// SPDX-License-Identifier: MIT
// BRAVINTO under faults and hostile surroundings: every system call of a run made to fail in turn,
// real causes of failure on the built tool, and interrupts in the middle of a long list. The node
// list file reaches its name only whole: every failed run leaves the old one as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/heldfiles.h"
#include "testkit/realcause.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::readFile;
using testkit::writeFile;

const std::string tool = BRAVINTO_PATH;
const std::string faulty = BRAVINTO_FAULTY_PATH;

const std::string& banner = testkit::bravintoBanner;
// Four marked lines, three of them nodes: 1234, 12 and 31.
const std::string connectionList = "Connection list of the network\r\nX1234 rest\r\n\r\nX12\r\nX0\r\nX$1F\r\n";
const std::string nodes = std::string("\xD2\x04\x0C\x00\x1F\x00", 6);
const std::string done = banner + "....\r\n" + testkit::bravintoDone("3");
// The node list file of an earlier run: it holds node 0, which no run writes.
const std::string oldNodes = testkit::nodeList({7, 0});

void writeFixture(const testkit::TempDir& dir) { writeFile(dir.file("CONNECT.NET"), connectionList); }

// The conversion of the connection list that list writes, over an old node list file or none.
testkit::FaultFixture conversion(const std::function<void(const testkit::TempDir&)>& list, bool oldTarget) {
  testkit::FaultFixture fixture;
  fixture.args = {"CONNECT.NET", "nodes.lst"};
  fixture.prepare = [list, oldTarget](const testkit::TempDir& dir) {
    list(dir);
    if (oldTarget) writeFile(dir.file("nodes.lst"), oldNodes);
  };
  fixture.outputs = {"nodes.lst"};
  fixture.inputs = {"CONNECT.NET"};
  fixture.ownMessages = {testkit::line(bravintoMessages::invalidInput), testkit::line(bravintoMessages::invalidOutput)};
  fixture.mayStayOpen = {{testkit::line(bravintoMessages::invalidInput), {}},
                         {testkit::line(bravintoMessages::invalidOutput), {"CONNECT.NET"}}};
  return fixture;
}

TEST(BravintoFaults, EveryFailingCall) {
  for (bool oldTarget : {true, false}) {
    SCOPED_TRACE(oldTarget ? "over an old node list file" : "with no node list file before");
    int faulted = testkit::expectEveryFaultHandled(faulty, conversion(writeFixture, oldTarget));
    EXPECT_GT(faulted, 15);
    ::testing::Test::RecordProperty(oldTarget ? "faulted_runs_over_an_old_file" : "faulted_runs_with_no_file", faulted);
  }
}

// A list longer than the read-ahead, so reads fail in the middle of it.
TEST(BravintoFaults, EveryFailingCallOnAListOfTwelveThousandLines) {
  const auto longList = [](const testkit::TempDir& dir) {
    std::string list = "Connection list of the network\r\n";
    for (int i = 0; i < 12000; ++i) list += "X" + std::to_string(i % 50000 + 1) + "\r\n";
    writeFile(dir.file("CONNECT.NET"), list);
  };
  int faulted = testkit::expectEveryFaultHandled(faulty, conversion(longList, true));
  EXPECT_GT(faulted, 20);
}

// A node list file that ends up empty is synced as any other before the closing line, and so is the
// folder once it is in place: with the first or the second sync failing, a list that gives no node
// ends with the report in place of that line, the old file kept or the new one whole.
TEST(BravintoFaults, ANodeListWithNoNodeIsSyncedToo) {
  const auto noNode = [](const testkit::TempDir& dir) {
    writeFile(dir.file("CONNECT.NET"), "Connection list\r\nX0\r\n");
  };
  struct Case {
    const char* name;
    bool oldTarget;
    int sync;           // the sync that fails: 1 the file's, 2 the folder's
    std::string after;  // the node list file afterwards
  } cases[] = {
      {"the file's sync, over an old node list file", true, 1, oldNodes},
      {"the file's sync, with no node list file before", false, 1, testkit::absent},
      {"the folder's sync, over an old node list file", true, 2, ""},
      {"the folder's sync, with no node list file before", false, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testkit::FaultFixture fixture = conversion(noNode, c.oldTarget);
    const testkit::FaultedRun run = testkit::runFaulty(
        faulty, fixture,
        {"BOARDTOOLS_FAULT_KINDS=sync", "BOARDTOOLS_FAULT_AT=" + std::to_string(c.sync), "BOARDTOOLS_FAULT_ERRNO=5"});
    EXPECT_TRUE(run.reached);
    EXPECT_EQ(run.result.status, 160);
    EXPECT_TRUE(testkit::consoleIs(run.result.out,
                                   banner + ".\r\n" + testkit::report(160, testkit::bravintoAt::closeNodeList)));
    EXPECT_EQ(run.files.at("nodes.lst"), c.after);
    const std::vector<std::string> entries = c.after == testkit::absent
                                                 ? std::vector<std::string>{"CONNECT.NET"}
                                                 : std::vector<std::string>{"CONNECT.NET", "nodes.lst"};
    EXPECT_EQ(run.entriesAfter, entries);
  }
}

// A list whose first read-ahead of 64 KiB ends inside a node field: lines of 10 bytes after a header
// of 32, so byte 65,536 is the fourth digit of a node number, whose read fails in turn.
TEST(BravintoFaults, EveryFailingCallWhereTheReadAheadEndsInsideANodeField) {
  constexpr std::size_t readAhead = 64 * 1024;
  const std::string header = "Connection list of the network\r\n";
  std::string list = header;
  for (int i = 0; i < 7000; ++i) list += "X" + std::to_string(10000 + i) + " b\r\n";
  const std::size_t lineStart = readAhead - (readAhead - header.size()) % 10;
  ASSERT_EQ(list.compare(lineStart, 1, "X"), 0);
  ASSERT_GT(readAhead - lineStart, 1u);  // after the mark
  ASSERT_LT(readAhead - lineStart, 6u);  // within the five characters of the node field
  testkit::FaultFixture fixture;
  fixture.args = {"CONNECT.NET", "nodes.lst"};
  fixture.prepare = [list](const testkit::TempDir& dir) { writeFile(dir.file("CONNECT.NET"), list); };
  fixture.outputs = {"nodes.lst"};
  fixture.inputs = {"CONNECT.NET"};
  fixture.ownMessages = {"Invalid Input File\r\n", "Invalid Output File\r\n"};
  fixture.mayStayOpen = {{"Invalid Input File\r\n", {}}, {"Invalid Output File\r\n", {"CONNECT.NET"}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 20);
}

TEST(BravintoRealCauses, Table) {
  using testkit::RunOptions;
  using testkit::TempDir;
  const std::string report = banner + "....\r\n" + testkit::anyReport(101);
  const std::vector<std::string> args = {"CONNECT.NET", "nodes.lst"};
  testkit::runCases(tool,
                    {{"output named by a symbolic link to /dev/full",
                      {"CONNECT.NET", "full"},
                      "",
                      101,
                      report,
                      {},
                      [](const TempDir& dir, RunOptions&) { symlink("/dev/full", dir.file("full").c_str()); }},
                     {"a file-size limit of 3 bytes: the old node list file stays",
                      args,
                      "",
                      101,
                      report,
                      {{"nodes.lst", oldNodes}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("nodes.lst"), oldNodes);
                        o.fileSizeLimit = 3;
                      }},
                     {"a file-size limit of 3 bytes, no node list file before",
                      args,
                      "",
                      101,
                      report,
                      {{"nodes.lst", testkit::absent}},
                      [](const TempDir&, RunOptions& o) { o.fileSizeLimit = 3; }},
                     {"four open files at most: the node list file",
                      args,
                      "",
                      1,
                      banner + testkit::line(bravintoMessages::invalidOutput),
                      {{"nodes.lst", "<none>"}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 4; }},
                     {"five open files at most: the folder of the node list file takes one too",
                      args,
                      "",
                      1,
                      banner + testkit::line(bravintoMessages::invalidOutput),
                      {{"nodes.lst", oldNodes}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("nodes.lst"), oldNodes);
                        o.openFileLimit = 5;
                      }},
                     {"six open files at most: enough",
                      args,
                      "",
                      0,
                      done,
                      {{"nodes.lst", nodes}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("nodes.lst"), oldNodes);
                        o.openFileLimit = 6;
                      }},
                     {"a 0444 connection list as root: read only, so it opens",
                      args,
                      "",
                      0,
                      done,
                      {{"nodes.lst", nodes}},
                      [](const TempDir& dir, RunOptions&) { chmod(dir.file("CONNECT.NET").c_str(), 0444); }},
                     {"a socket named as the connection list",
                      {"sock", "nodes.lst"},
                      "",
                      1,
                      banner + testkit::line(bravintoMessages::invalidInput),
                      {{"nodes.lst", "<none>"}},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"a socket named as the node list file",
                      {"CONNECT.NET", "sock"},
                      "",
                      1,
                      banner + testkit::line(bravintoMessages::invalidOutput),
                      {},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"standard input closed: never read",
                      args,
                      "",
                      0,
                      done,
                      {{"nodes.lst", nodes}},
                      [](const TempDir&, RunOptions& o) { o.closeStdin = true; }}},
                    writeFixture);
}

TEST(BravintoRealCauses, AFifoNamedAsTheConnectionList) {
  testkit::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // The writer is held open while the data is read and closed to end it: the tool waits for it.
  testkit::RunOptions options;
  testkit::Child child(tool, {"fifo", "nodes.lst"}, testkit::inFolder(dir, options));
  int writer = -1;
  for (int tries = 0; writer < 0 && tries < 1000; ++tries) {
    writer = open(dir.file("fifo").c_str(), O_WRONLY | O_NONBLOCK);  // fails until the tool reads
    if (writer < 0) usleep(10'000);
  }
  ASSERT_GE(writer, 0);
  fcntl(writer, F_SETFL, 0);
  ASSERT_EQ(write(writer, connectionList.data(), connectionList.size()), static_cast<ssize_t>(connectionList.size()));
  close(writer);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(testkit::consoleIs(child.out(), done));
  EXPECT_EQ(readFile(dir.file("nodes.lst")), nodes);
}

// ---- Interrupts -------------------------------------------------------------------------------

constexpr int lineCount = 400000;

// Every line a node: 1 to 50000 over and over.
std::string largeList(std::string& nodeBytes) {
  std::string list = "Connection list of the network\r\n";
  for (int i = 0; i < lineCount; ++i) {
    int node = i % 50000 + 1;
    list += "X" + std::to_string(node) + "\r\n";
    nodeBytes += static_cast<char>(node & 0xFF);
    nodeBytes += static_cast<char>(node >> 8);
  }
  return list;
}

// The new file beside the node list file while the tool writes it: it has no name in the folder,
// and holds a prefix of the complete node list.
void expectNewFileBeside(const testkit::TempDir& dir, pid_t tool, const std::string& complete) {
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"CONNECT.NET", "nodes.lst"}));
  const std::vector<std::string> held = testkit::newFilesHeldBy(tool, dir.path());
  ASSERT_EQ(held.size(), 1u);
  const std::string written = readFile(held[0]);
  EXPECT_TRUE(testkit::isPrefix(written, complete)) << written.size() << " bytes";
}

// An interrupted run leaves the old node list file as it was, and nothing beside it.
void expectOldNodeList(const testkit::TempDir& dir) {
  EXPECT_EQ(readFile(dir.file("nodes.lst")), oldNodes);
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"CONNECT.NET", "nodes.lst"}));
}

TEST(BravintoInterrupts, ASignalDuringALargeListLeavesTheOldNodeList) {
  testkit::TempDir dir;
  std::string complete;
  writeFile(dir.file("CONNECT.NET"), largeList(complete));
  writeFile(dir.file("nodes.lst"), oldNodes);
  std::mt19937 random(31101);
  // The signal comes while at least 200,000 marks are still to be written: more than the console
  // holds back and the pipe takes, so the run cannot have ended before it.
  std::uniform_int_distribution<std::size_t> point(banner.size() + 1, banner.size() + lineCount - 200000);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP}) {
    const std::size_t shown = point(random);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(shown) + " console bytes");
    testkit::RunOptions options;
    testkit::Child child(tool, {"CONNECT.NET", "nodes.lst"}, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.waitForBytes(shown));
    expectNewFileBeside(dir, child.pid(), complete);
    child.signal(signal);
    ASSERT_EQ(child.wait(), 255);
    const std::string& out = child.out();
    ASSERT_TRUE(testkit::isPrefix(banner, out));
    const std::string marks = out.substr(banner.size());
    EXPECT_EQ(marks, std::string(marks.size(), '.'));
    expectOldNodeList(dir);
  }
}

TEST(BravintoInterrupts, CtrlCOnATerminal) {
  testkit::TempDir dir;
  std::string complete;
  writeFile(dir.file("CONNECT.NET"), largeList(complete));
  writeFile(dir.file("nodes.lst"), oldNodes);
  testkit::Terminal term(tool, {"CONNECT.NET", "nodes.lst"}, dir.path());
  ASSERT_TRUE(term.waitFor(banner + "....."));
  term.type("\x03");
  ASSERT_EQ(term.wait(), 255);
  // The screen holds the banner, the marks and perhaps the echo of the interrupt character. The
  // terminal drops output not yet shown when it sends the interrupt, so later marks may be lost.
  const std::string screen = term.screen();
  ASSERT_TRUE(testkit::isPrefix(banner, screen));
  EXPECT_GT(std::count(screen.begin() + static_cast<long>(banner.size()), screen.end(), '.'), 4);
  EXPECT_EQ(screen.find(bravintoMessages::done), std::string::npos);
  expectOldNodeList(dir);
}

// A FIFO with no peer keeps an open waiting; an interrupt ends the wait and the tool. The banner was
// held back, and goes out at the end.
TEST(BravintoInterrupts, ASignalEndsAnOpenWaitingForAFifoPeer) {
  const auto withList = [](const testkit::TempDir& dir, testkit::RunOptions&) { writeFixture(dir); };
  const auto withOldNodeList = [](const testkit::TempDir& dir, testkit::RunOptions&) {
    writeFixture(dir);
    writeFile(dir.file("nodes.lst"), oldNodes);
  };
  testkit::expectSignalsEndAWaitForAFifoPeer(tool, {
                                                       {"the connection list, with no writer",
                                                        {"fifo", "nodes.lst"},
                                                        "",
                                                        255,
                                                        banner,
                                                        {{"nodes.lst", testkit::absent}},
                                                        withList},
                                                       {"the connection list, with no writer, over an old node list",
                                                        {"fifo", "nodes.lst"},
                                                        "",
                                                        255,
                                                        banner,
                                                        {{"nodes.lst", oldNodes}},
                                                        withOldNodeList},
                                                       {"the node list file, with no reader",
                                                        {"CONNECT.NET", "fifo"},
                                                        "",
                                                        255,
                                                        banner,
                                                        {{"nodes.lst", testkit::absent}},
                                                        withList},
                                                   });
}

}  // namespace
