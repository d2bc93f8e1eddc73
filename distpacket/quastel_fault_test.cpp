// QUASTEL under faults: every system call of a run made to fail in turn, and interrupts in the
// middle of a long copy.
#include <gtest/gtest.h>
#include <signal.h>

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
