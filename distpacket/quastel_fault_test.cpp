// QUASTEL under faults: every system call of a run made to fail in turn, and interrupts in the
// middle of a long copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/realcause.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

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

TEST(QuastelFaults, EveryFailingCall) {
  testkit::FaultFixture fixture;
  fixture.args = {"out.pkt", "SUBS.LST"};
  fixture.input = "nodes.lst\n42\n";
  fixture.prepare = [](const testkit::TempDir& dir) {
    writeFile(dir.file("nodes.lst"), std::string("\x65\0\xCA\0", 4));
    writeFile(dir.file("SUBS.LST"), body());
  };
  fixture.outputs = {"out.pkt"};
  fixture.inputs = {"nodes.lst", "SUBS.LST"};
  fixture.ownMessages = {"Error Reading Node Distribution File\r\n", "Error Reading SUBS.LST Input File\r\n"};
  // A quiet failure before the header leaves it written with what the failed steps gave.
  fixture.headerExemption = 24;
  fixture.mayStayOpen = {{testkit::quastelAt::createOutput, {}},
                         {testkit::quastelAt::readNodeListName, {"out.pkt"}},
                         {"Error Reading Node Distribution File\r\n", {"out.pkt"}},
                         {"Error Reading SUBS.LST Input File\r\n", {"out.pkt", "nodes.lst"}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 30);
}

TEST(QuastelFaults, ReadFailureInTheBodyStopsTheCopy) {
  testkit::TempDir dir;
  writeFile(dir.file("nodes.lst"), std::string("\x05\0\x06\0", 4));
  writeFile(dir.file("SUBS.LST"), std::string(300'000, 'b'));
  testkit::RunOptions options;
  // The answers come in one read and the list is the second transfer; from the third on every
  // read or block copy fails with an input/output error.
  options.environment = {"BOARDTOOLS_FAULT_AT=3", "BOARDTOOLS_FAULT_ALWAYS=1", "BOARDTOOLS_FAULT_KINDS=read,copy",
                         "BOARDTOOLS_FAULT_HIT=" + dir.file("hit")};
  auto r = testkit::runIn(dir, faulty, {"out.pkt", "SUBS.LST"}, "nodes.lst\n77\n", options);
  EXPECT_TRUE(testkit::fileExists(dir.file("hit")));
  EXPECT_EQ(r.status, 161);
  EXPECT_TRUE(testkit::consoleIs(
      r.out, testkit::quastelBanner + " Node Distribution File? Distribution List Length: 2\r\n" +
                 "What SUBS.X file do you want it sent as? [0..999] : .\x08*\x08.\x08*\x08" + testkit::anyReport(161)));
  // The header and the list, and not one body byte.
  EXPECT_EQ(readFile(dir.file("out.pkt")),
            std::string("\0\0\0\0\x1D\x0C\x01\0\x09\0\x4D\0\x02\0\0\0\0\0\xE0\x93\x04\0\0\0\x05\0\x06\0", 28));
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
  writeFile(dir.file("out.pkt"), "old");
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
  // The first write is the banner and the first question, the second the list length and the
  // SUBS.X question, written out before the tool would wait for its answer.
  options.environment = {"BOARDTOOLS_FAULT_AT=2", "BOARDTOOLS_FAULT_KINDS=write",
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
  EXPECT_TRUE(testkit::consoleIs(child.out(), testkit::quastelBanner + " Node Distribution File? "));
  EXPECT_EQ(readFile(dir.file("out.pkt")), testkit::distributionHeader(0, 2, 10));
  char left[16];
  EXPECT_EQ(read(answers, left, sizeof left), 2) << "the answer after the failed prompt was read";
  close(answers);
}

TEST(QuastelInterrupts, ASignalDuringALongCopyKeepsEveryCopiedByteOnce) {
  testkit::TempDir dir;
  const std::string nodes("\x65\0\xCA\0", 4);
  std::string send(32 << 20, '\0');
  for (std::size_t i = 0; i < send.size(); ++i) send[i] = static_cast<char>((i * 13 + i / 4096) & 0xFF);
  writeFile(dir.file("nodes.lst"), nodes);
  writeFile(dir.file("SUBS.LST"), send);
  const std::string head("\0\0\0\0\x1D\x0C\x01\0\x09\0\x2A\0\x02\0\0\0\0\0\0\0\0\x02\0\0", 24);
  const std::string complete = head + nodes + send;
  const std::string dialogue = testkit::quastelBanner + " Node Distribution File? Distribution List Length: 2\r\n" +
                               "What SUBS.X file do you want it sent as? [0..999] : .\x08*\x08.\x08*\x08";
  std::mt19937 random(20261222);
  // The signal comes while at least half the body's marks are still to come: far more than the
  // console holds back and the pipe takes, so the copy cannot have ended before it.
  std::uniform_int_distribution<std::size_t> point(dialogue.size(), dialogue.size() + 2 * send.size());
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::size_t shown = point(random);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(shown) + " console bytes");
    testkit::RunOptions options;
    testkit::Child child(tool, {"out.pkt", "SUBS.LST"}, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.type("nodes.lst\n42\n"));
    ASSERT_TRUE(child.waitForBytes(shown));
    child.signal(signal);
    ASSERT_EQ(child.wait(), 255);
    const std::string& out = child.out();
    const std::string packet = readFile(dir.file("out.pkt"));
    EXPECT_TRUE(testkit::isPrefix(packet, complete)) << packet.size() << " bytes";
    ASSERT_GE(out.size(), dialogue.size());
    EXPECT_EQ(out.substr(0, dialogue.size()), dialogue);
    // Every byte whose marks were shown was copied before them.
    const std::size_t marked = (out.size() - dialogue.size()) / 4;
    EXPECT_GE(packet.size(), 28 + marked);
    EXPECT_LT(packet.size(), complete.size());
    for (std::size_t i = dialogue.size(); i + 4 <= out.size(); i += 4) {
      if (out.compare(i, 4, "/\x08\\\x08") != 0) {
        ADD_FAILURE() << "not a body mark at console byte " << i;
        break;
      }
    }
    EXPECT_EQ(out.find("Runtime"), std::string::npos);
  }
}

}  // namespace
