// SPDX-License-Identifier: MIT
// TRELMOKA under faults and hostile surroundings: every system call of a run made to fail in turn,
// real causes of failure on the built tool, and interrupts in the middle of a long copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
using testkit::writeFile;

const std::string tool = TRELMOKA_PATH;
const std::string faulty = TRELMOKA_FAULTY_PATH;

using testkit::bytes;

// The node list of the fixtures: 101 and 202.
const std::string nodeList = bytes({0x65, 0x00, 0xCA, 0x00});
// The request record for it, responses to 3101.
const std::string requestRecord = testkit::requestRecord(3101, nodeList);
// The dialogue up to its closing line, which only a packet written through may follow.
const std::string beforeDone =
    "File to Read in Node from? Input File Registered... Size: 1\r\n"
    "What Node should responses be sent to? Number of boards sending to: 2\r\n"
    " @101 @202";
const std::string dialogue = beforeDone + "Done!\r\n";

// A record of main type 2 with a list of 10 and 20 and the title Hello (37 bytes), then one of
// main type 9 addressed to node 5 whose body of 70,000 bytes is copied in blocks.
std::string inputPacket() {
  std::string p = bytes({0x00, 0x00, 0x00, 0x00, 0x1D, 0x0C, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                         0x14, 0x00, 'H',  'e',  'l',  'l',  'o',  0x00, 'x',  'y',  'z'});
  p += bytes({0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00, 0x00, 0x00});
  for (int i = 0; i < 70000; ++i) p += static_cast<char>(i % 253);
  return p;
}

// Yesterday's packet, which a run replaces only with the whole new one.
const std::string yesterday = testkit::requestRecord(42, bytes({0x09, 0x00}));

TEST(TrelmokaFaults, OneFileModeMeetsEveryFailingCall) {
  testkit::FaultFixture fixture;
  fixture.args = {"out.pkt"};
  fixture.input = "nodes.lst\n3101\n";
  fixture.prepare = [](const testkit::TempDir& dir) {
    writeFile(dir.file("nodes.lst"), nodeList);
    writeFile(dir.file("out.pkt"), yesterday);
  };
  fixture.outputs = {"out.pkt"};
  fixture.inputs = {"nodes.lst"};
  fixture.mayStayOpen = {{testkit::trelmokaAt::createOutput, {}}, {testkit::trelmokaAt::openNodeList, {"out.pkt"}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 20);
}

// The empty name reads the node list from standard input, here a file: the answers, then the list.
// The packet file does not exist before the run.
TEST(TrelmokaFaults, ANodeListFromStandardInputMeetsEveryFailingCall) {
  testkit::FaultFixture fixture;
  fixture.args = {"out.pkt"};
  fixture.stdinFile = "answers";
  fixture.prepare = [](const testkit::TempDir& dir) { writeFile(dir.file("answers"), "\n3101\n" + nodeList); };
  fixture.outputs = {"out.pkt"};
  fixture.inputs = {"answers"};
  fixture.mayStayOpen = {{testkit::trelmokaAt::createOutput, {}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 10);
}

TEST(TrelmokaFaults, TwoFileModeMeetsEveryFailingCall) {
  testkit::FaultFixture fixture;
  fixture.args = {"in.pkt", "out.pkt"};
  fixture.input = "nodes.lst\n3101\n";
  fixture.prepare = [](const testkit::TempDir& dir) {
    writeFile(dir.file("nodes.lst"), nodeList);
    writeFile(dir.file("in.pkt"), inputPacket());
    writeFile(dir.file("out.pkt"), yesterday);
  };
  fixture.outputs = {"out.pkt"};
  fixture.inputs = {"nodes.lst", "in.pkt"};
  fixture.mayStayOpen = {{testkit::trelmokaAt::openInput, {}},
                         {testkit::trelmokaAt::createOutput, {"in.pkt"}},
                         {testkit::trelmokaAt::openNodeList, {"out.pkt"}}};
  int faulted = testkit::expectEveryFaultHandled(faulty, fixture);
  EXPECT_GT(faulted, 30);
}

// The closing line comes only once the packet is whole under its name: a sync, a change of mode, a
// close or a rename that fails on the way ends with the report in place of "Done!", the packet
// file as it was (or, once the new packet is in place, the new packet).
TEST(TrelmokaFaults, AFailureOfTheFinalStepsIsReportedInPlaceOfDone) {
  for (bool existed : {true, false}) {
    testkit::FaultFixture fixture;
    fixture.args = {"out.pkt"};
    fixture.input = "nodes.lst\n3101\n";
    fixture.prepare = [existed](const testkit::TempDir& dir) {
      writeFile(dir.file("nodes.lst"), nodeList);
      if (existed) writeFile(dir.file("out.pkt"), yesterday);
    };
    fixture.outputs = {"out.pkt"};
    const std::string before = existed ? yesterday : testkit::absent;
    // A new packet has no mode to take and is linked under its own name; one that replaces another
    // takes its mode, is linked under a hidden name and renamed over it.
    const std::vector<const char*> kinds = existed ? std::vector<const char*>{"sync", "attr", "link", "close", "rename"}
                                                   : std::vector<const char*>{"sync", "link", "close"};
    for (const char* kind : kinds) {
      for (int error : {EIO, ENOSPC}) {
        int atClose = 0;
        for (long at = 1;; ++at) {
          SCOPED_TRACE(std::string(existed ? "over yesterday's packet, " : "no packet before, ") + kind + " call " +
                       std::to_string(at) + " fails with errno " + std::to_string(error));
          testkit::FaultedRun run = testkit::runFaulty(
              faulty, fixture,
              {"BOARDTOOLS_FAULT_AT=" + std::to_string(at), "BOARDTOOLS_FAULT_ERRNO=" + std::to_string(error),
               std::string("BOARDTOOLS_FAULT_KINDS=") + kind});
          const std::string& out = run.result.out;
          const std::string& packet = run.files.at("out.pkt");
          if (!run.reached) break;
          if (run.result.status == 0) {
            // A failed close of an input, or of the probe of the target, is no failure of the run.
            EXPECT_EQ(out, dialogue);
            EXPECT_EQ(packet, requestRecord);
            continue;
          }
          EXPECT_EQ(out.find("Done!"), std::string::npos) << out;
          EXPECT_TRUE(packet == before || packet == requestRecord) << packet.size() << " bytes";
          const int code = testkit::writeFailure(error);
          if (out == beforeDone + testkit::report(code, testkit::trelmokaAt::closeOutput)) {
            ++atClose;
          } else {
            ADD_FAILURE() << "status " << run.result.status << ", console: " << out;
          }
          // Nothing is left beside the packet file.
          std::vector<std::string> entries = run.entriesBefore;
          if (!existed && packet != before) entries.push_back("out.pkt");
          std::sort(entries.begin(), entries.end());
          EXPECT_EQ(run.entriesAfter, entries);
          ASSERT_LT(at, 100) << "the run never ends its calls";
        }
        EXPECT_GE(atClose, 1) << kind << " never failed at the close of the packet file";
      }
    }
  }
}

// ---- Real causes ------------------------------------------------------------------------------

void writeNodeList(const testkit::TempDir& dir) { writeFile(dir.file("nodes.lst"), nodeList); }

TEST(TrelmokaRealCauses, OneFileMode) {
  const auto existing = [](const testkit::TempDir& dir, testkit::RunOptions&) {
    writeFile(dir.file("out.pkt"), yesterday);
  };
  testkit::runCases(
      tool,
      {{"output named by a symbolic link to /dev/full",
        {"full"},
        "nodes.lst\n3101\n",
        101,
        beforeDone + testkit::anyReport(101),
        {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
        [](const testkit::TempDir& dir, testkit::RunOptions&) { symlink("/dev/full", dir.file("full").c_str()); }},
       {"a file-size limit of 10 bytes",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        101,
        beforeDone + testkit::anyReport(101),
        {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
        [](const testkit::TempDir&, testkit::RunOptions& o) { o.fileSizeLimit = 10; }},
       {"a file-size limit of 10 bytes over an old packet",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        101,
        beforeDone + testkit::anyReport(101),
        {{"out.pkt", yesterday}, {"nodes.lst", nodeList}},
        [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
          existing(dir, o);
          o.fileSizeLimit = 10;
        }},
       // The new file and its folder take two descriptors.
       {"four open files at most",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        4,
        testkit::anyReport(4),
        {{"out.pkt", yesterday}, {"nodes.lst", nodeList}},
        [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
          existing(dir, o);
          o.openFileLimit = 4;
        }},
       {"five open files at most",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        4,
        "File to Read in Node from? " + testkit::anyReport(4),
        {{"out.pkt", yesterday}, {"nodes.lst", nodeList}},
        [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
          existing(dir, o);
          o.openFileLimit = 5;
        }},
       {"a 0444 output as root",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        5,
        testkit::anyReport(5),
        {{"out.pkt", yesterday}, {"nodes.lst", nodeList}},
        [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
          existing(dir, o);
          chmod(dir.file("out.pkt").c_str(), 0444);
        }},
       {"a folder named as the output",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        5,
        testkit::anyReport(5),
        {{"nodes.lst", nodeList}},
        [](const testkit::TempDir& dir, testkit::RunOptions&) { mkdir(dir.file("out.pkt").c_str(), 0755); }},
       {"a socket named as the output",
        {"out.pkt"},
        "nodes.lst\n3101\n",
        152,
        testkit::anyReport(152),
        {{"nodes.lst", nodeList}},
        [](const testkit::TempDir& dir, testkit::RunOptions&) {
          ASSERT_TRUE(testkit::makeSocketFile(dir.file("out.pkt")));
        }},
       {"a socket named as the node list",
        {"out.pkt"},
        "sock\n3101\n",
        152,
        "File to Read in Node from? " + testkit::anyReport(152),
        {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
        [](const testkit::TempDir& dir, testkit::RunOptions&) {
          ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock")));
        }},
       {"standard input closed",
        {"out.pkt"},
        "",
        103,
        "File to Read in Node from? " + testkit::anyReport(103),
        {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
        [](const testkit::TempDir&, testkit::RunOptions& o) { o.closeStdin = true; }}},
      writeNodeList);
}

TEST(TrelmokaRealCauses, TwoFileMode) {
  const std::string in = inputPacket();
  const std::string dump =
      "First Record:\r\n From: 1@3101  To: 0@0\r\n  2.0\r\nSize: 9  Comp: 0\r\n @10 @20\r\n\r\nMessage:\r\n>HELLO<\r\n>"
      "First Record:\r\n From: 0@1  To: 0@5\r\n  9.0\r\nSize: 70000  Comp: 0\r\n\r\n\r\nMessage:\r\n>";
  const auto withInput = [in](const testkit::TempDir& dir, testkit::RunOptions&) { writeFile(dir.file("in.pkt"), in); };
  std::string copiedAndRequest = in + requestRecord;
  copiedAndRequest[in.size() + 14] = 0x07;  // the last copied record's opaqueLong
  testkit::runCases(tool,
                    {{"output named by a symbolic link to /dev/full",
                      {"in.pkt", "full"},
                      "nodes.lst\n3101\n",
                      101,
                      dump.substr(0, dump.size() - 1) + testkit::anyReport(101),
                      {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
                      [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
                        withInput(dir, o);
                        symlink("/dev/full", dir.file("full").c_str());
                      }},
                     {"a file-size limit of 30 bytes",
                      {"in.pkt", "out.pkt"},
                      "nodes.lst\n3101\n",
                      101,
                      dump.substr(0, dump.size() - 1) + testkit::anyReport(101),
                      {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
                      [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
                        withInput(dir, o);
                        o.fileSizeLimit = 30;
                      }},
                     {"a 0444 input packet file as root: only read, so it is copied",
                      {"in.pkt", "out.pkt"},
                      "nodes.lst\n3101\n",
                      0,
                      dump + dialogue,
                      {{"out.pkt", copiedAndRequest}, {"in.pkt", in}, {"nodes.lst", nodeList}},
                      [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
                        withInput(dir, o);
                        chmod(dir.file("in.pkt").c_str(), 0444);
                      }},
                     {"a folder named as the input packet file",
                      {"sub", "out.pkt"},
                      "nodes.lst\n3101\n",
                      5,
                      testkit::anyReport(5),
                      {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
                      [](const testkit::TempDir& dir, testkit::RunOptions&) { mkdir(dir.file("sub").c_str(), 0755); }},
                     {"four open files at most",
                      {"in.pkt", "out.pkt"},
                      "nodes.lst\n3101\n",
                      4,
                      testkit::anyReport(4),
                      {{"out.pkt", testkit::absent}, {"nodes.lst", nodeList}},
                      [&](const testkit::TempDir& dir, testkit::RunOptions& o) {
                        withInput(dir, o);
                        o.openFileLimit = 4;
                      }}},
                    writeNodeList);
}

// A process that opens the FIFO for writing and writes the bytes, in one write when they fit in
// the FIFO; then it ends (status 0 when every byte went), or with stay waits to be killed, keeping
// the FIFO open.
pid_t startFifoWriter(const std::string& fifo, const std::string& bytes, bool stay) {
  const pid_t test = getpid();
  const pid_t writer = fork();
  if (writer != 0) return writer;
  testkit::tieToTest(test);
  int fd = open(fifo.c_str(), O_WRONLY);
  std::size_t sent = 0;
  while (fd >= 0 && sent < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (sent == bytes.size() && stay) pause();
  _exit(sent == bytes.size() ? 0 : 1);
}

TEST(TrelmokaRealCauses, AFifoNamedAsTheInputPacketFileIsReadToItsWritersEnd) {
  testkit::TempDir dir;
  writeFile(dir.file("nodes.lst"), nodeList);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // A FIFO has no size: its records end where its writer stops, here after both records.
  const std::string in = inputPacket();
  const pid_t writer = startFifoWriter(dir.file("fifo"), in, false);
  ASSERT_GE(writer, 0);
  testkit::RunOptions options;
  auto r = testkit::runIn(dir, tool, {"fifo", "out.pkt"}, "nodes.lst\n3101\n", options);
  int raw = 0;
  waitpid(writer, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "First Record:\r\n From: 1@3101  To: 0@0\r\n  2.0\r\nSize: 9  Comp: 0\r\n @10 @20\r\n\r\nMessage:\r\n>HELLO<\r\n>"
      "First Record:\r\n From: 0@1  To: 0@5\r\n  9.0\r\nSize: 70000  Comp: 0\r\n\r\n\r\nMessage:\r\n>" +
          dialogue);
  std::string request = requestRecord;
  request[14] = 0x07;  // the last copied record's opaqueLong
  EXPECT_TRUE(testkit::bytesAre(readFile(dir.file("out.pkt")), in + request));
}

// A FIFO has no size, so the test for the end of its records reads it: a read that fails there is
// reported at that step, never taken for the end of the packet. The writer gives one record in one
// write and stays: the tool's second read of the FIFO, at the test, fails.
TEST(TrelmokaRealCauses, AFailedReadOfAFifoAtTheTestForTheEndIsReportedThere) {
  testkit::TempDir dir;
  writeFile(dir.file("nodes.lst"), nodeList);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const std::string record = inputPacket().substr(0, 37);
  const pid_t writer = startFifoWriter(dir.file("fifo"), record, true);
  ASSERT_GE(writer, 0);
  testkit::RunOptions options;
  options.environment = {"BOARDTOOLS_FAULT_KINDS=read", "BOARDTOOLS_FAULT_AT=2", "BOARDTOOLS_FAULT_ERRNO=5"};
  auto r = testkit::runIn(dir, faulty, {"fifo", "out.pkt"}, "nodes.lst\n3101\n", options);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(r.status, 161);
  EXPECT_EQ(r.out,
            "First Record:\r\n From: 1@3101  To: 0@0\r\n  2.0\r\nSize: 9  Comp: 0\r\n @10 "
            "@20\r\n\r\nMessage:\r\n>HELLO<\r\n>" +
                testkit::report(161, testkit::locationText(trelmokaCopySteps::atTestEnd)));
  EXPECT_EQ(testkit::contentOf(dir, "out.pkt"), testkit::absent);
}

// A FIFO is written in place: the reader gets the record, or after a failure every byte written
// before it.
TEST(TrelmokaRealCauses, AFifoNamedAsTheOutputReceivesTheRecord) {
  const std::string small = inputPacket().substr(0, 37);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string answers;
    int status;
    std::string console;
    std::string received;
  };
  for (const Case& c : std::vector<Case>{
           {"one-file mode", {"fifo"}, "nodes.lst\n3101\n", 0, dialogue, requestRecord},
           {"two-file mode, the node list missing",
            {"small.pkt", "fifo"},
            "missing.lst\n",
            2,
            "First Record:\r\n From: 1@3101  To: 0@0\r\n  2.0\r\nSize: 9  Comp: 0\r\n @10 @20\r\n\r\nMessage:\r\n"
            ">HELLO<\r\n>File to Read in Node from? " +
                testkit::anyReport(2),
            small},
       }) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("nodes.lst"), nodeList);
    writeFile(dir.file("small.pkt"), small);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    testkit::RunOptions options;
    auto r = testkit::runIn(dir, tool, c.args, c.answers, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    char buffer[256];
    ssize_t n = read(reader, buffer, sizeof buffer);
    close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), c.received);
    EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"fifo", "nodes.lst", "small.pkt"}));
  }
}

// ---- Interrupts -------------------------------------------------------------------------------

// Many records of main type 9 addressed to node 5, each with a 4-byte body: 28 bytes a record.
constexpr int recordCount = 20000;
constexpr std::size_t recordSize = 28;

std::string manyRecords() {
  std::string p;
  for (int i = 0; i < recordCount; ++i) {
    p += bytes({0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    p += static_cast<char>(i & 0xFF);
    p += static_cast<char>(i >> 8 & 0xFF);
    p += "ab";
  }
  return p;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An interrupt in the middle of a long copy leaves a packet file that the run replaces as it was
// (missing, or yesterday's packet) with nothing beside it; one written in place (a file of two
// names) holds every copied byte once.
TEST(TrelmokaInterrupts, ASignalDuringALongCopyLeavesThePacketFileAsItWas) {
  const std::string in = manyRecords();
  const std::string recordDump =
      "First Record:\r\n From: 0@1  To: 0@5\r\n  9.0\r\nSize: 4  Comp: 0\r\n\r\n\r\nMessage:\r\n>";
  std::string allShown;
  for (int i = 0; i < recordCount; ++i) allShown += recordDump;
  allShown += "File to Read in Node from? ";
  std::mt19937 random(20261222);
  // The signal comes while at least 5,000 records are still to be shown: more than the console
  // holds back and the pipe takes, so the copy cannot have ended before it.
  std::uniform_int_distribution<std::size_t> point(1, recordDump.size() * (recordCount - 5000));
  enum Before { missing, replaced, inPlace };
  int run = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP}) {
    const auto before = static_cast<Before>(run++ % 3);
    const std::size_t shown = point(random);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(shown) + " console bytes, " +
                 (before == missing    ? "no packet before"
                  : before == replaced ? "over yesterday's packet"
                                       : "in place"));
    testkit::TempDir dir;
    writeFile(dir.file("in.pkt"), in);
    if (before != missing) writeFile(dir.file("out.pkt"), yesterday);
    if (before == inPlace) {
      ASSERT_EQ(link(dir.file("out.pkt").c_str(), dir.file("keep.pkt").c_str()), 0);
    }
    const std::vector<std::string> entries = testkit::entriesOf(dir.path());
    testkit::RunOptions options;
    testkit::Child child(tool, {"in.pkt", "out.pkt"}, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.waitForBytes(shown));
    child.signal(signal);
    ASSERT_EQ(child.wait(), 255);
    EXPECT_TRUE(testkit::isPrefix(child.out(), allShown));
    EXPECT_EQ(child.out().find("Runtime"), std::string::npos);
    EXPECT_EQ(testkit::entriesOf(dir.path()), entries) << "a file is left beside the packet file";
    if (before != inPlace) {
      EXPECT_EQ(testkit::contentOf(dir, "out.pkt"), before == missing ? testkit::absent : yesterday);
      continue;
    }
    const std::string out = readFile(dir.file("out.pkt"));
    EXPECT_TRUE(testkit::isPrefix(out, in)) << out.size() << " bytes";
    // Every record shown was read and its header written before it was shown; of the records not
    // shown, at most the next header was read and written.
    const std::size_t records = occurrences(child.out(), "First Record:");
    ASSERT_GE(records, 1u);
    EXPECT_GE(out.size(), (records - 1) * recordSize + 24);
    EXPECT_LE(out.size(), records * recordSize + 24);
  }
}

// A FIFO with no peer keeps an open waiting; an interrupt ends the wait and the tool. The packet
// file is as it was, and nothing is left beside it.
TEST(TrelmokaInterrupts, ASignalEndsAnOpenWaitingForAFifoPeer) {
  const auto withYesterday = [](const testkit::TempDir& dir, testkit::RunOptions&) {
    writeFile(dir.file("out.pkt"), yesterday);
  };
  const std::vector<testkit::ToolCase> cases = {
      {"the output, with no reader", {"fifo"}, "", 255, ""},
      {"the input packet file, with no writer",
       {"fifo", "out.pkt"},
       "",
       255,
       "",
       {{"out.pkt", yesterday}},
       withYesterday},
      {"the node list, with no writer",
       {"out.pkt"},
       "fifo\n",
       255,
       "File to Read in Node from? ",
       {{"out.pkt", testkit::absent}}},
      {"the node list, with no writer, over yesterday's packet",
       {"out.pkt"},
       "fifo\n",
       255,
       "File to Read in Node from? ",
       {{"out.pkt", yesterday}},
       withYesterday},
  };
  for (const testkit::ToolCase& c : cases) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.name + ", signal " + std::to_string(signal));
      testkit::TempDir dir;
      ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
      testkit::RunOptions options;
      if (c.setup) c.setup(dir, options);
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      testkit::Child child(tool, c.args, testkit::inFolder(dir, options));
      ASSERT_TRUE(child.type(c.input));
      ASSERT_TRUE(testkit::waitUntilWaitingForFifoPeer(child.pid()));
      child.signal(signal);
      EXPECT_EQ(child.wait(), 255);
      EXPECT_TRUE(testkit::consoleIs(child.out(), c.console));
      for (const auto& [name, want] : c.files) EXPECT_EQ(testkit::contentOf(dir, name), want) << name;
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries) << "a file is left beside the packet file";
    }
  }
}

// The console is a pipe whose reader has stopped: the tool waits in a write of its dump. An
// interrupt ends it, and the packet file is as it was.
TEST(TrelmokaInterrupts, ASignalWhileTheConsoleIsNotReadLeavesThePacketFileAsItWas) {
  testkit::TempDir dir;
  writeFile(dir.file("in.pkt"), manyRecords());
  for (bool existed : {false, true}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(existed ? "over yesterday's packet" : "no packet before") + ", signal " +
                   std::to_string(signal));
      if (existed) writeFile(dir.file("out.pkt"), yesterday);
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      testkit::Child child(tool, {"in.pkt", "out.pkt"}, testkit::inFolder(dir));
      ASSERT_TRUE(testkit::waitUntilBlockedWritingAPipe(child.pid()));
      child.signal(signal);
      EXPECT_EQ(child.wait(), 255);
      EXPECT_EQ(testkit::contentOf(dir, "out.pkt"), existed ? yesterday : testkit::absent);
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries) << "a file is left beside the packet file";
    }
  }
}

// The output is a FIFO whose reader has stopped reading: the tool waits in a write. An interrupt
// still ends it at once; the FIFO then holds a prefix of the copy.
TEST(TrelmokaInterrupts, ASignalEndsTheToolWhileAFifoOutputIsNotRead) {
  testkit::TempDir dir;
  const std::string in = manyRecords();
  writeFile(dir.file("in.pkt"), in);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  testkit::RunOptions options;
  options.stdoutPath = "/dev/null";  // so that the console never waits
  testkit::Child child(tool, {"in.pkt", "fifo"}, testkit::inFolder(dir, options));
  ASSERT_TRUE(testkit::waitUntilBlockedWritingAPipe(child.pid()));
  child.signal(SIGINT);
  int status = child.wait(std::chrono::seconds(3));
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  // The tool waits only a moment for a reader that has stopped, then ends with what it got out.
  if (status == -1) {
    child.signal(SIGKILL);
    child.wait();
  }
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  close(reader);
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(testkit::isPrefix(got, in)) << got.size() << " bytes";
  EXPECT_GE(got.size(), 24u);
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"fifo", "in.pkt"}));
}

}  // namespace
