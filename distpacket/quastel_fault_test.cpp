// SPDX-License-Identifier: MIT
// QUASTEL under faults: every system call of a run made to fail in turn, and interrupts in the
// middle of a long copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The packet of an earlier run.
const std::string earlierPacket = testkit::requestRecord(42, testkit::nodeList({9}));

using testkit::readFile;
using testkit::writeFile;

const std::string tool = QUASTEL_PATH;
const std::string faulty = QUASTEL_FAULTY_PATH;

// The body is larger than one file buffer, so it is copied in more than one transfer.
std::string body() {
  std::string s(70'000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// What stands under the packet's name before the run.
enum class Before { packet, nothing, linkedPacket };

testkit::FaultFixture fixture(Before before) {
  testkit::FaultFixture f;
  f.args = {"out.pkt", "SUBS.LST"};
  f.input = "nodes.lst\n42\n";
  f.prepare = [before](const testkit::TempDir& dir) {
    writeFile(dir.file("nodes.lst"), std::string("\x65\0\xCA\0", 4));
    writeFile(dir.file("SUBS.LST"), body());
    if (before == Before::packet) writeFile(dir.file("out.pkt"), earlierPacket);
    // A packet with a second name is written in place. It is empty, as a failure before the tool
    // empties it leaves it as it was, and as a prefix of the new packet otherwise.
    if (before == Before::linkedPacket) {
      writeFile(dir.file("out.pkt"), "");
      link(dir.file("out.pkt").c_str(), dir.file("other.pkt").c_str());
    }
  };
  f.outputs = {"out.pkt"};
  if (before == Before::linkedPacket) f.inPlace = {"out.pkt"};
  f.inputs = {"nodes.lst", "SUBS.LST"};
  f.ownMessages = {testkit::line(quastelMessages::nodeListError), testkit::line(quastelMessages::sendFileError)};
  // A quiet failure before the header leaves it written with what the failed steps gave.
  f.headerExemption = 24;
  f.mayStayOpen = {{testkit::quastelAt::createOutput, {}},
                   {testkit::quastelAt::readNodeListName, {"out.pkt"}},
                   {testkit::line(quastelMessages::nodeListError), {"out.pkt"}},
                   {testkit::line(quastelMessages::sendFileError), {"out.pkt", "nodes.lst"}}};
  return f;
}

TEST(QuastelFaults, EveryFailingCallReplacingAnEarlierPacket) {
  EXPECT_GT(testkit::expectEveryFaultHandled(faulty, fixture(Before::packet)), 30);
}

TEST(QuastelFaults, EveryFailingCallWithNoPacketBefore) {
  EXPECT_GT(testkit::expectEveryFaultHandled(faulty, fixture(Before::nothing)), 30);
}

TEST(QuastelFaults, EveryFailingCallWritingInPlace) {
  EXPECT_GT(testkit::expectEveryFaultHandled(faulty, fixture(Before::linkedPacket)), 30);
}

TEST(QuastelFaults, ReadFailureInTheBodyStopsTheCopy) {
  const std::string shown = testkit::quastelBanner + std::string(quastelMessages::askNodeList) +
                            testkit::line(std::string(quastelMessages::listLength) + "2") +
                            std::string(quastelMessages::askSubsX) + testkit::quastelListMarks(2) +
                            testkit::report(161, testkit::quastelAt::copyBody);
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "a packet with a second name, written in place" : "a packet that replaces another");
    testkit::TempDir dir;
    writeFile(dir.file("nodes.lst"), std::string("\x05\0\x06\0", 4));
    writeFile(dir.file("SUBS.LST"), std::string(300'000, 'b'));
    writeFile(dir.file("out.pkt"), earlierPacket);
    if (inPlace) {
      ASSERT_EQ(link(dir.file("out.pkt").c_str(), dir.file("other.pkt").c_str()), 0);
    }
    testkit::RunOptions options;
    // The earlier packet is walked in two reads (its record, then its end), the answers come in one
    // read and the list is the fourth transfer; from the fifth on every read or block copy fails
    // with an input/output error.
    options.environment = {"BOARDTOOLS_FAULT_AT=5", "BOARDTOOLS_FAULT_ALWAYS=1", "BOARDTOOLS_FAULT_KINDS=read,copy",
                           "BOARDTOOLS_FAULT_HIT=" + dir.file("hit")};
    auto r = testkit::runIn(dir, faulty, {"out.pkt", "SUBS.LST"}, "nodes.lst\n77\n", options);
    EXPECT_TRUE(testkit::fileExists(dir.file("hit")));
    unlink(dir.file("hit").c_str());
    EXPECT_EQ(r.status, 161);
    // The list's marks and the report of the body's copy: not one body byte is marked.
    EXPECT_TRUE(testkit::consoleIs(r.out, shown));
    // In place, the header and the list, and not one body byte; else the earlier packet as it was.
    EXPECT_EQ(readFile(dir.file("out.pkt")),
              inPlace
                  ? std::string("\0\0\0\0\x1D\x0C\x01\0\x09\0\x4D\0\x02\0\0\0\0\0\xE0\x93\x04\0\0\0\x05\0\x06\0", 28)
                  : earlierPacket);
    const std::vector<std::string> linked = {"SUBS.LST", "nodes.lst", "other.pkt", "out.pkt"};
    const std::vector<std::string> single = {"SUBS.LST", "nodes.lst", "out.pkt"};
    EXPECT_EQ(testkit::entriesOf(dir.path()), inPlace ? linked : single);
  }
}

// The SUBS.X question's prompt is written out before the tool waits for the answer; when that
// write fails, the failure is pending at once and silences the read: the answer typed later stays
// unread, the number is 0, and the header is written with minor type 0 before the tool ends with
// the failure's code.
TEST(QuastelFaults, AFailedPromptSilencesTheAnswerThatFollows) {
  testkit::TempDir dir;
  writeFile(dir.file("nodes.lst"), std::string("\x05\0\x06\0", 4));
  writeFile(dir.file("SUBS.LST"), "0123456789");
  // A packet with a second hard link is written in place, so its header stays to be read.
  writeFile(dir.file("out.pkt"), earlierPacket);
  ASSERT_EQ(link(dir.file("out.pkt").c_str(), dir.file("out.link").c_str()), 0);
  // The answers come through a FIFO that this test holds open at both ends: the first line is
  // there from the start, the second only once the tool has gone past its question, and whatever
  // the tool leaves unread can be read back afterwards.
  ASSERT_EQ(mkfifo(dir.file("answers").c_str(), 0600), 0);
  const int answers = open(dir.file("answers").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(answers, 0);
  ASSERT_EQ(write(answers, "nodes.lst\n", 10), 10);
  testkit::RunOptions options;
  options.stdinPath = dir.file("answers");
  // The first write is the banner, written out at once, the second the first question, the third
  // the list length, written out before the file to send is opened, the fourth the SUBS.X question,
  // written out before the tool would wait for its answer.
  options.environment = {"BOARDTOOLS_FAULT_AT=4", "BOARDTOOLS_FAULT_KINDS=write",
                         "BOARDTOOLS_FAULT_HIT=" + dir.file("hit")};
  testkit::Child child(faulty, {"out.pkt", "SUBS.LST"}, testkit::inFolder(dir, options));
  // Until the tool has ended, or waits in a read for the answer it must not take.
  const std::string proc = "/proc/" + std::to_string(child.pid());
  for (int i = 0; i < 10000; ++i) {
    const std::string stat = testkit::readFile(proc + "/stat");
    const std::string state = stat.substr(stat.rfind(')') + 2, 1);
    const std::string wchan = testkit::readFile(proc + "/wchan");
    if (state == "Z" || wchan == "pipe_read" || wchan == "anon_pipe_read") break;
    usleep(1000);
  }
  ASSERT_EQ(write(answers, "5\n", 2), 2);
  EXPECT_EQ(child.wait(), 160);
  EXPECT_TRUE(testkit::fileExists(dir.file("hit")));
  // The console has failed: the report cannot be shown.
  EXPECT_TRUE(testkit::consoleIs(child.out(), testkit::quastelBanner + std::string(quastelMessages::askNodeList) +
                                                  testkit::line(std::string(quastelMessages::listLength) + "2")));
  EXPECT_EQ(readFile(dir.file("out.pkt")), testkit::distributionHeader(0, 2, 10));
  char left[16];
  EXPECT_EQ(read(answers, left, sizeof left), 2) << "the answer after the failed prompt was read";
  close(answers);
}

// Reads the next line of the trace, at most within the deadline; empty at its end or past it.
std::string traceLine(int fd, std::string& held) {
  for (;;) {
    if (const std::size_t end = held.find('\n'); end != std::string::npos) {
      std::string line = held.substr(0, end + 1);
      held.erase(0, end + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) return {};
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    held.append(chunk, static_cast<std::size_t>(n));
  }
}

// SIGINT, SIGTERM or SIGHUP in the middle of a long copy, while the tool runs and while it waits
// on a stopped reader: 255 at once, the console the dialogue and body marks only, the earlier
// packet as it was (or still none), and no file left. While the tool waits, every block it copied
// is already in the new file. The tool is paced by the trace of its calls, written into a FIFO with
// the smallest buffer that the test reads call by call: the copy goes one block per call.
TEST(QuastelInterrupts, ASignalDuringALongCopyLeavesTheEarlierPacketAndNoFile) {
  testkit::TempDir dir;
  const std::string nodes("\x65\0\xCA\0", 4);
  constexpr std::size_t blocks = 64;
  const std::string send = "SUBS.LST";
  // A folder of a long name makes each line of the trace of the copy into the packet's new file
  // long, so that the FIFO's buffer holds few of them.
  const std::string folder = std::string(200, 'o');
  const std::string packet = folder + "/out.pkt";
  ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
  writeFile(dir.file("nodes.lst"), nodes);
  writeFile(dir.file(send), "");
  ASSERT_EQ(truncate(dir.file(send).c_str(), static_cast<off_t>(blocks << 20)), 0);
  const std::string dialogue = testkit::quastelBanner + std::string(quastelMessages::askNodeList) +
                               testkit::line(std::string(quastelMessages::listLength) + "2") +
                               std::string(quastelMessages::askSubsX) + testkit::quastelListMarks(2);
  const std::string trace = dir.file("trace");
  ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
  std::mt19937 random(20261222);
  // The signal comes while at least half the blocks are still to come.
  std::uniform_int_distribution<std::size_t> point(1, blocks / 4);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool stalled : {false, true}) {
      const std::size_t copied = point(random);
      const bool packetBefore = !stalled;
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(copied) + " blocks" +
                   (stalled ? ", the reader stopped, no packet before" : ", an earlier packet"));
      if (packetBefore) writeFile(dir.file(packet), earlierPacket);
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      const int reader = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
      testkit::RunOptions options;
      options.environment = {"BOARDTOOLS_FAULT_TRACE=" + trace};
      testkit::Child child(faulty, {packet, send}, testkit::inFolder(dir, options));
      ASSERT_TRUE(child.type("nodes.lst\n42\n"));
      std::string held;
      for (std::size_t seen = 0; seen < copied;) {
        const std::string line = traceLine(reader, held);
        ASSERT_FALSE(line.empty()) << "the trace ended before the copy";
        if (line.rfind("copy\t", 0) == 0) ++seen;
      }
      if (stalled) {
        ASSERT_TRUE(testkit::waitUntilBlockedWritingAPipe(child.pid()));
        EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
        const std::vector<std::string> held = testkit::newFilesHeldBy(child.pid(), dir.file(folder));
        ASSERT_EQ(held.size(), 1u);
#if BOARDTOOLS_HAVE_COPY_FILE_RANGE
        // The kernel's copy moves a block of 1 MiB a call.
        constexpr std::size_t perCall = std::size_t{1} << 20;
#else
        // Where the system has no copy of its own, its replacement moves 64 KiB a call.
        constexpr std::size_t perCall = std::size_t{64} << 10;
#endif
        EXPECT_GE(testkit::readFile(held[0]).size(), 28 + (copied - 1) * perCall);
      }
      child.signal(signal);
      // The tool's last calls are traced too: the trace is read to its end.
      while (!traceLine(reader, held).empty()) {
      }
      close(reader);
      ASSERT_EQ(child.wait(), 255);
      const std::string& out = child.out();
      ASSERT_GE(out.size(), dialogue.size());
      EXPECT_EQ(out.substr(0, dialogue.size()), dialogue);
      EXPECT_EQ(out.substr(dialogue.size()), testkit::quastelBodyMarks(((out.size() - dialogue.size()) / 4) << 20));
      EXPECT_LT(out.size(), dialogue.size() + testkit::quastelBodyMarks(blocks << 20).size());
      EXPECT_EQ(testkit::contentOf(dir, packet), packetBefore ? earlierPacket : testkit::absent);
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
      EXPECT_EQ(testkit::entriesOf(dir.file(folder)),
                packetBefore ? std::vector<std::string>{"out.pkt"} : std::vector<std::string>{});
      unlink(dir.file(packet).c_str());
    }
  }
}

}  // namespace
