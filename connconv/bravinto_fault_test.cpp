// BRAVINTO under faults and hostile surroundings: every system call of a run made to fail in turn,
// real causes of failure on the built tool, and interrupts in the middle of a long list.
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
#include "testkit/realcause.h"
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
const std::string done = banner + "....\r\nDone! 3 Nodes processed\r\n";

void writeFixture(const testkit::TempDir& dir) { writeFile(dir.file("CONNECT.NET"), connectionList); }

TEST(BravintoFaults, EveryFailingCall) {
  testkit::FaultFixture fixture;
  fixture.args = {"CONNECT.NET", "nodes.lst"};
  fixture.prepare = writeFixture;
  fixture.outputs = {"nodes.lst"};
  fixture.inputs = {"CONNECT.NET"};
  fixture.ownMessages = {"Invalid Input File\r\n", "Invalid Output File\r\n"};
  fixture.mayStayOpen = {{"Invalid Input File\r\n", {}}, {"Invalid Output File\r\n", {"CONNECT.NET"}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 15);
}

// A list longer than the read-ahead, so reads fail in the middle of it.
TEST(BravintoFaults, EveryFailingCallOnAListOfTwelveThousandLines) {
  testkit::FaultFixture fixture;
  fixture.args = {"CONNECT.NET", "nodes.lst"};
  fixture.prepare = [](const testkit::TempDir& dir) {
    std::string list = "Connection list of the network\r\n";
    for (int i = 0; i < 12000; ++i) list += "X" + std::to_string(i % 50000 + 1) + "\r\n";
    writeFile(dir.file("CONNECT.NET"), list);
  };
  fixture.outputs = {"nodes.lst"};
  fixture.inputs = {"CONNECT.NET"};
  fixture.ownMessages = {"Invalid Input File\r\n", "Invalid Output File\r\n"};
  fixture.mayStayOpen = {{"Invalid Input File\r\n", {}}, {"Invalid Output File\r\n", {"CONNECT.NET"}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 20);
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
                     {"a file-size limit of 3 bytes",
                      args,
                      "",
                      101,
                      report,
                      {{"nodes.lst", nodes.substr(0, 3)}},
                      [](const TempDir&, RunOptions& o) { o.fileSizeLimit = 3; }},
                     {"four open files at most: the node list file",
                      args,
                      "",
                      1,
                      banner + "Invalid Output File\r\n",
                      {{"nodes.lst", "<none>"}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 4; }},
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
                      banner + "Invalid Input File\r\n",
                      {{"nodes.lst", "<none>"}},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"a socket named as the node list file",
                      {"CONNECT.NET", "sock"},
                      "",
                      1,
                      banner + "Invalid Output File\r\n",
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

// The node list file of an interrupted run: a prefix of the complete one, with the node of every
// marked line but the last (whose node may not be written yet) and, when every mark written is
// seen, no node of an unmarked line.
void expectMarkedNodes(const std::string& written, const std::string& complete, std::size_t marks, bool allSeen) {
  EXPECT_TRUE(testkit::isPrefix(written, complete)) << written.size() << " bytes";
  EXPECT_EQ(written.size() % 2, 0u);
  ASSERT_GE(marks, 1u);
  EXPECT_GE(written.size() / 2, marks - 1);
  if (allSeen) {
    EXPECT_LE(written.size() / 2, marks);
  }
}

TEST(BravintoInterrupts, ASignalDuringALargeListKeepsEveryWrittenNodeOnce) {
  testkit::TempDir dir;
  std::string complete;
  writeFile(dir.file("CONNECT.NET"), largeList(complete));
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
    child.signal(signal);
    ASSERT_EQ(child.wait(), 255);
    const std::string& out = child.out();
    ASSERT_TRUE(testkit::isPrefix(banner, out));
    const std::string marks = out.substr(banner.size());
    EXPECT_EQ(marks, std::string(marks.size(), '.'));
    expectMarkedNodes(readFile(dir.file("nodes.lst")), complete, marks.size(), true);
  }
}

TEST(BravintoInterrupts, CtrlCOnATerminal) {
  testkit::TempDir dir;
  std::string complete;
  writeFile(dir.file("CONNECT.NET"), largeList(complete));
  testkit::Terminal term(tool, {"CONNECT.NET", "nodes.lst"}, dir.path());
  ASSERT_TRUE(term.waitFor(banner + "....."));
  term.type("\x03");
  ASSERT_EQ(term.wait(), 255);
  // The screen holds the banner, the marks and perhaps the echo of the interrupt character. The
  // terminal drops output not yet shown when it sends the interrupt, so later marks may be lost.
  const std::string screen = term.screen();
  ASSERT_TRUE(testkit::isPrefix(banner, screen));
  const std::size_t marks =
      static_cast<std::size_t>(std::count(screen.begin() + static_cast<long>(banner.size()), screen.end(), '.'));
  EXPECT_EQ(screen.find("Done!"), std::string::npos);
  expectMarkedNodes(readFile(dir.file("nodes.lst")), complete, marks, false);
}

// A FIFO with no peer keeps an open waiting; an interrupt ends the wait and the tool. The banner was
// held back, and goes out at the end.
TEST(BravintoInterrupts, ASignalEndsAnOpenWaitingForAFifoPeer) {
  const auto withList = [](const testkit::TempDir& dir, testkit::RunOptions&) { writeFixture(dir); };
  testkit::expectSignalsEndAWaitForAFifoPeer(tool, {
                                                       {"the connection list, with no writer",
                                                        {"fifo", "nodes.lst"},
                                                        "",
                                                        255,
                                                        banner,
                                                        {{"nodes.lst", testkit::absent}},
                                                        withList},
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
