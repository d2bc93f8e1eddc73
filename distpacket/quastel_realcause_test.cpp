// SPDX-License-Identifier: MIT
// QUASTEL in hostile surroundings: real causes of failure on the built tool, and Ctrl-C typed at a
// terminal in the middle of a body of many MiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/realcause.h"
#include "testkit/testkit.h"

namespace {

using testkit::RunOptions;
using testkit::TempDir;
using testkit::writeFile;

// Drives the built tool into failures the system itself produces, such as a full device, resource
// limits and sockets in place of files, and compares exit status, console and the files left
// afterwards. The strings below build one small packet and the console of its run in stages, so an
// expected text can stop where the run does. The interrupt test instead works the tool at a
// terminal while a FIFO takes the packet. Reading that FIFO only part of the way holds the tool in
// the middle of the body, where Ctrl-C is typed; the rest is then read to its end.
const std::string tool = QUASTEL_PATH;

const std::string& banner = testkit::quastelBanner;
const std::string askNodeList(quastelMessages::askNodeList);
const std::string askSubsX(quastelMessages::askSubsX);
const std::string listMark = std::string(quastelMessages::listMark);
const std::string bodyMark = std::string(quastelMessages::bodyMark);

// Three nodes, a file to send of 10 bytes, "SUBS.X" 5.
const std::string nodes = std::string("\x05\x00\x06\x00\x1D\x0C", 6);
const std::string subs = "0123456789";
// One line for each question, in order: the node list's name, then the SUBS.X number.
const std::string answers = "nodes.lst\n5\n";
// The whole packet is 40 bytes: 24 of header, 6 of list and 10 of body. Numbers are little-endian:
// 05 00 at offset 10 is the SUBS.X number, 03 00 at offset 12 the count of nodes, and 0A 00 00 00
// at offset 18 the body length. The explicit 24 is needed because the literal contains zero bytes,
// at which a plain conversion to a string would stop.
const std::string packet = std::string(
                               "\x00\x00\x00\x00\x1D\x0C\x01\x00\x09\x00\x05\x00\x03\x00\x00\x00"
                               "\x00\x00\x0A\x00\x00\x00\x00\x00",
                               24) +
                           nodes + subs;
const std::string askedBoth =
    banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "3") + askSubsX;
// Three entries and ten bytes, each copied in one block: one group of each.
const std::string marks = listMark + bodyMark;
const std::string complete = askedBoth + marks + testkit::line(quastelMessages::done);
// Differs from the new packet in its list and its number, so a row can tell an untouched earlier
// packet from a replaced or partly written one.
const std::string earlier = testkit::requestRecord(42, testkit::nodeList({9}));

// Comes before a row's own setup, which relies on these files being there, for instance to change
// their mode.
void writeFixture(const TempDir& dir) {
  writeFile(dir.file("nodes.lst"), nodes);
  writeFile(dir.file("subs.lst"), subs);
}

TEST(QuastelRealCauses, Table) {
  const std::vector<std::string> args = {"out.pkt", "subs.lst"};
  const std::string fullReport = askedBoth + marks + testkit::anyReport(101);
  const std::string noNodeList = banner + askNodeList + testkit::line(quastelMessages::nodeListError);
  // The length 3 is shown but the SUBS.X question is not, which fixes the order: the node list is
  // measured first, then the file to send is opened, and only then is the number asked.
  const std::string noSubs = banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "3") +
                             testkit::line(quastelMessages::sendFileError);
  // A row holds its name, the words, the typed input, the exit status, the console, the files
  // expected afterwards and an optional setup. Rows with status 101 expect both groups of marks
  // before the report, so a failed write of this small packet shows only after the body has been
  // copied.
  testkit::runCases(tool,
                    {{"output named by a symbolic link to /dev/full",
                      {"full", "subs.lst"},
                      answers,
                      101,
                      fullReport,
                      {{"subs.lst", subs}},
                      [](const TempDir& dir, RunOptions&) { symlink("/dev/full", dir.file("full").c_str()); }},
                     {"a file-size limit of 30 bytes over an earlier packet",
                      args,
                      answers,
                      101,
                      fullReport,
                      {{"out.pkt", earlier}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("out.pkt"), earlier);
                        // 30 bytes are exactly the header and the list, 24 + 6, so the first byte
                        // of the body is the first that does not fit.
                        o.fileSizeLimit = 30;
                      }},
                     {"a file-size limit of 30 bytes, no packet before",
                      args,
                      answers,
                      101,
                      fullReport,
                      {{"out.pkt", testkit::absent}},
                      [](const TempDir&, RunOptions& o) { o.fileSizeLimit = 30; }},
                     {"a file-size limit of 30 bytes on a packet written in place: what fitted",
                      args,
                      answers,
                      101,
                      fullReport,
                      {{"out.pkt", packet.substr(0, 30)}, {"also.pkt", packet.substr(0, 30)}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("out.pkt"), earlier);
                        // A second hard link makes the tool write in place, since a new file put
                        // under the name would part it from also.pkt. Both names must therefore
                        // show the same first 30 bytes of the new packet, and the earlier contents
                        // are gone.
                        ASSERT_EQ(link(dir.file("out.pkt").c_str(), dir.file("also.pkt").c_str()), 0);
                        o.fileSizeLimit = 30;
                      }},
                     // The packet's new file and its folder take two descriptors beside the three
                     // standard streams.
                     {"four open files at most: the packet",
                      args,
                      answers,
                      4,
                      banner + testkit::anyReport(4),
                      {{"out.pkt", earlier}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("out.pkt"), earlier);
                        // Descriptors 0, 1 and 2 leave room for one more where the packet needs
                        // two, so the run ends before the first question.
                        o.openFileLimit = 4;
                      }},
                     {"five open files at most: the node list",
                      args,
                      answers,
                      1,
                      noNodeList,
                      {{"out.pkt", earlier}},
                      [](const TempDir& dir, RunOptions& o) {
                        writeFile(dir.file("out.pkt"), earlier);
                        // The packet's two descriptors use up the five, so the node list is the
                        // first open to fail. With six, the list takes the last one and still
                        // holds it when the file to send is opened.
                        o.openFileLimit = 5;
                      }},
                     {"six open files at most: the file to send",
                      args,
                      answers,
                      1,
                      noSubs,
                      {{"out.pkt", testkit::absent}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 6; }},
                     {"a 0444 file to send as root: only read, so it is sent",
                      args,
                      answers,
                      0,
                      complete,
                      {{"out.pkt", packet}, {"subs.lst", subs}},
                      [](const TempDir& dir, RunOptions&) { chmod(dir.file("subs.lst").c_str(), 0444); }},
                     {"a 0444 node list as root: only read, so it is listed",
                      args,
                      answers,
                      0,
                      complete,
                      {{"out.pkt", packet}, {"nodes.lst", nodes}},
                      [](const TempDir& dir, RunOptions&) { chmod(dir.file("nodes.lst").c_str(), 0444); }},
                     {"a socket named as the file to send",
                      {"out.pkt", "sock"},
                      answers,
                      1,
                      noSubs,
                      {{"out.pkt", testkit::absent}},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"a socket named as the output",
                      {"sock", "subs.lst"},
                      answers,
                      152,
                      banner + testkit::anyReport(152),
                      {},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"standard input closed",
                      args,
                      "",
                      103,
                      banner + askNodeList + testkit::anyReport(103),
                      {{"out.pkt", testkit::absent}},
                      [](const TempDir&, RunOptions& o) { o.closeStdin = true; }}},
                    writeFixture);
}

// ---- Interrupts -------------------------------------------------------------------------------

constexpr std::size_t bodySize = 8u << 20;

// A body of 8 MiB whose bytes change with their position and their 256-byte block.
std::string largeBody() {
  std::string s(bodySize, '\0');
  // Block 0 begins 0, 7, 14 and block 1 begins 1, 8, 15, so a 256-byte block that is lost or
  // written twice no longer matches the expected prefix.
  for (std::size_t i = 0; i < bodySize; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// The two nodes 5 and 6, "SUBS.X" 5, bodyLength 8 MiB (00 00 80 00).
const std::string largeHead = std::string(
    "\x00\x00\x00\x00\x1D\x0C\x01\x00\x09\x00\x05\x00\x02\x00\x00\x00"
    "\x00\x00\x00\x00\x80\x00\x00\x00"
    "\x05\x00\x06\x00",
    28);

// Reads the FIFO until it holds at least n bytes, or until its writer has closed it when n is 0;
// false on a timeout.
bool readFifo(int fd, std::string& into, std::size_t n, std::chrono::milliseconds timeout) {
  // Fixed once, so the timeout bounds the whole call and not each wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  // New bytes are added to those the caller already holds, so n is a total over earlier calls. One
  // read may take 65,536 bytes, so the string can end up to 65,535 bytes past n.
  while (n == 0 || into.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 100 ms; an empty slice or an interrupted poll goes round again
    // and the deadline decides.
    if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    // End of file, as no writer has the FIFO open: the wanted end when n is 0, a failure when more
    // bytes were expected.
    if (got == 0) return n == 0;
    // A failed read, such as EAGAIN on a non-blocking descriptor, adds nothing and is tried again
    // until the deadline.
    if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Ctrl-C typed while the body goes to a FIFO that the test reads at its own pace: the packet read
// from the FIFO up to its end is a prefix of the complete one, every byte of it once.
TEST(QuastelInterrupts, CtrlCOnATerminalWhileTheBodyGoesToAFifo) {
  TempDir dir;
  writeFile(dir.file("nodes.lst"), std::string("\x05\x00\x06\x00", 4));
  const std::string body = largeBody();
  writeFile(dir.file("subs.lst"), body);
  const std::string complete = largeHead + body;
  std::mt19937 random(3101);
  // From 28, just after the header and list, to 4,194,318, half of the 8,388,636 bytes, so that a
  // large part of the body is still to come when Ctrl-C is typed.
  std::uniform_int_distribution<std::size_t> point(largeHead.size(), complete.size() / 2);
  for (int round = 0; round < 3; ++round) {
    const std::size_t taken = point(random);
    SCOPED_TRACE("Ctrl-C after " + std::to_string(taken) + " bytes of the packet");
    // mkfifo fails on a name that exists, so the FIFO of the round before has to go first.
    unlink(dir.file("out.pkt").c_str());
    ASSERT_EQ(mkfifo(dir.file("out.pkt").c_str(), 0644), 0);
    // The reader opens before the tool starts; without O_NONBLOCK this open would wait for a
    // writer that cannot come yet.
    int reader = open(dir.file("out.pkt").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    testkit::Terminal term(tool, {"out.pkt", "subs.lst"}, dir.path());
    ASSERT_TRUE(term.waitFor(askNodeList));
    term.type("nodes.lst\r");
    // The output is already open by this question. Reading the FIFO before it had a writer would
    // return 0 and pass for the end of the packet.
    ASSERT_TRUE(term.waitFor(askSubsX));
    term.type("5\r");
    std::string packet;
    ASSERT_TRUE(readFifo(reader, packet, taken, std::chrono::seconds(30)));
    term.type("\x03");
    // Drained to the end before the wait, as a full FIFO could hold up a tool that still has bytes
    // to write. The bytes join those read before Ctrl-C, so packet holds all that was delivered.
    ASSERT_TRUE(readFifo(reader, packet, 0, std::chrono::seconds(30)));
    close(reader);
    ASSERT_EQ(term.wait(), 255);
    EXPECT_EQ(term.screen().find(quastelMessages::done), std::string::npos);
    EXPECT_TRUE(testkit::isPrefix(packet, complete)) << packet.size() << " bytes";
    EXPECT_GE(packet.size(), taken);
    // A complete packet here would mean that the interrupt did not stop the copy.
    EXPECT_LT(packet.size(), complete.size());
    // A FIFO is written in place: it stays a FIFO, and nothing is left beside it.
    struct stat st {};
    EXPECT_TRUE(lstat(dir.file("out.pkt").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"nodes.lst", "out.pkt", "subs.lst"}));
  }
}

}  // namespace
