// SPDX-License-Identifier: MIT
// TRELMOKA one-file mode, run as an operator runs it: answers on standard input, the exact
// console bytes, the exit status and the packet file's bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/newfiles.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

// The packet of an earlier run.
const std::string oldPacket = testkit::requestRecord(42, testkit::nodeList({9}));

using testkit::readFile;
using testkit::run;
using testkit::writeFile;

// Runs the built tool on small node lists and compares exit status, console text and the files
// left behind with exact expected values. The table tests hand their rows, some built by
// oneFileRun, to testkit::runCases, which gives each row a folder of its own. The tests of signals
// and typed answers drive the tool through a testkit::Terminal and wait for a prompt before they
// act, since earlier input or signals would race with the tool.
const std::string tool = TRELMOKA_PATH;

const std::string usage =
    "Invalid Command Line for TRELMOKA:\r\n"
    "  Correct Format:\r\n"
    "    TRELMOKA  [InNetFile] [OutNetFile] \r\n"
    "  or\r\n"
    "    TRELMOKA  [OutNetFile]\r\n";

using testkit::bytes;
using testkit::requestRecord;

// The prompts run together on one line because piped answers are not echoed. The size reads 1 even
// for the empty list, where boards is 0.
std::string dialogue(const std::string& boards) {
  return "File to Read in Node from? Input File Registered... Size: 1\r\n"
         "What Node should responses be sent to? Number of boards sending to: " +
         boards;
}

// A run on the node list file nodes.lst holding the bytes, with the answers after its name.
testkit::ToolCase oneFileRun(std::string name, const std::string& nodeList, const std::string& answers,
                             const std::string& console, const std::string& packet) {
  // The tool asks for the list's name first, so nodes.lst goes ahead of the given answers. The
  // list is also among the expected files, which checks that the run leaves it unchanged. The
  // setup captures nodeList by value because it is called after this function has returned.
  return {
      std::move(name),
      {"out.pkt"},
      "nodes.lst\n" + answers,
      0,
      console,
      {{"out.pkt", packet}, {"nodes.lst", nodeList}},
      [nodeList](const testkit::TempDir& dir, testkit::RunOptions&) { writeFile(dir.file("nodes.lst"), nodeList); }};
}

TEST(Trelmoka, OneFileModeWritesTheRequestRecord) {
  const std::string list = bytes({0x65, 0x00, 0xCA, 0x00});
  // Entries are two bytes, low byte first: 65 00 is 101 and CA 00 is 202. Seven bytes therefore
  // hold three entries, and the odd last byte 09 appears neither on the console nor in the record.
  testkit::runCases(
      tool, {
                oneFileRun("two entries", list, "3101\n", dialogue("2") + "\r\n @101 @202Done!\r\n",
                           requestRecord(3101, list)),
                oneFileRun("empty node list", "", "7\n", dialogue("0") + "\r\nDone!\r\n", requestRecord(7, "")),
                oneFileRun("seven bytes", bytes("\x01\0\x02\0\x03\0\x09"), "1\n",
                           dialogue("3") + "\r\n @1 @2 @3Done!\r\n", requestRecord(1, bytes("\x01\0\x02\0\x03\0"))),
            });
}

TEST(Trelmoka, TwoEntriesGiveTheTwentyNineByteRecord) {
  // The bytes are spelled out, so this row does not depend on requestRecord. The answer 42 is 2A
  // 00 at offset 4, the list's four bytes start at offset 24, and one zero byte follows: 24 + 4 +
  // 1 = 29.
  testkit::runCases(
      tool,
      {oneFileRun("CR LF answers", bytes({0x65, 0x00, 0xCA, 0x00}), "42\r\n", dialogue("2") + "\r\n @101 @202Done!\r\n",
                  bytes({0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0x00, 0xCA, 0x00, 0x00}))});
}

TEST(Trelmoka, ResponseNodeAnswers) {
  // refused: the prompts written again before the answer is taken.
  const auto answered = [](const std::string& answers, int refused, std::uint16_t node) {
    std::string prompts;
    for (int i = 0; i < refused; ++i) prompts += "What Node should responses be sent to? ";
    return oneFileRun(testing::PrintToString(answers), bytes("\x05\0"), answers,
                      "File to Read in Node from? Input File Registered... Size: 1\r\n" + prompts +
                          "What Node should responses be sent to? Number of boards sending to: 1\r\n @5Done!\r\n",
                      requestRecord(node, bytes("\x05\0")));
  };
  // The first row refuses an empty line, 0, letters, a trailing blank and 65536, which is 0 in 16
  // bits, so five extra prompts come before 9 is taken. Other values wrap: -1 gives 65535, and
  // 70000 gives 70000 - 65536 = 4464. In the 123456 row the cut-off 6 must not become the next
  // answer.
  testkit::runCases(
      tool, {
                answered("\n0\nabc\n12 \n65536\n9\n", 5, 9), answered("-1\n", 0, 65535), answered("$FFFF\n", 0, 65535),
                answered("70000\n", 0, 4464), answered("1234567\n", 0, 12345),  // cut to its first five characters
                answered("  42\n", 0, 42), answered("123456\n8\n", 0, 12345),
                answered("$10000\n", 0, 4096),  // "$1000" after the cut
            });
}

TEST(Trelmoka, UsageLinesForNoneOrThreeParameters) {
  // Words of blanks alone count as no parameter. Each row also expects no file named a, so a wrong
  // command line must not create an output.
  testkit::runCases(tool, {
                              {"no parameter", {}, "", 1, usage, {{"a", testkit::absent}}},
                              {"three parameters", {"a", "b", "c"}, "", 1, usage, {{"a", testkit::absent}}},
                              {"blank words only", {" ", "\t"}, "", 1, usage, {{"a", testkit::absent}}},
                          });
}

// A node list is only read: one without a write bit, root's own included, is read as any other.
TEST(Trelmoka, AReadOnlyNodeListIsRead) {
  const std::string list = bytes("\x05\0");
  const std::string console = dialogue("1") + "\r\n @5Done!\r\n";
  testkit::runCases(tool,
                    {
                        {"a 0444 node list, no packet before",
                         {"p"},
                         "ro.lst\n5\n",
                         0,
                         console,
                         {{"p", requestRecord(5, list)}, {"ro.lst", list}}},
                        {"a 0444 node list, over yesterday's packet",
                         {"old.pkt"},
                         "ro.lst\n5\n",
                         0,
                         console,
                         {{"old.pkt", requestRecord(5, list)}, {"ro.lst", list}}},
                    },
                    [&](const testkit::TempDir& dir) {
                      writeFile(dir.file("old.pkt"), requestRecord(42, bytes("\x09\0")));
                      writeFile(dir.file("ro.lst"), list);
                      chmod(dir.file("ro.lst").c_str(), 0444);
                    });
}

TEST(Trelmoka, FailuresLeaveThePacketFileAsItWas) {
  // Yesterday's packet, which a failed run must leave byte for byte as it is.
  const std::string yesterday = requestRecord(42, bytes("\x09\0"));
  const std::string ask = "File to Read in Node from? ";
  std::vector<testkit::ToolCase> cases;
  // Each failure twice: with no packet file p, which stays missing, and over old.pkt.
  const auto failed = [&](const std::string& name, const std::string& answers, int status, const std::string& console) {
    cases.push_back({name + ", no packet before", {"p"}, answers, status, console, {{"p", testkit::absent}}});
    cases.push_back(
        {name + ", over yesterday's packet", {"old.pkt"}, answers, status, console, {{"old.pkt", yesterday}}});
  };
  failed("missing node list", "missing.lst\n3101\n", 2, ask + testkit::anyReport(2));
  failed("node list in a missing folder", "nowhere/n.lst\n", 3, ask + testkit::anyReport(3));
  failed("node list is a folder", "sub\n", 5, ask + testkit::anyReport(5));
  failed("input ends at the response node", "n.lst\n0\n", 100,
         ask +
             "Input File Registered... Size: 1\r\n"
             "What Node should responses be sent to? What Node should responses be sent to? " +
             testkit::anyReport(100));
  failed("1Ah ends the answers",
         "n.lst\n\x1A"
         "5\n",
         100,
         ask + "Input File Registered... Size: 1\r\nWhat Node should responses be sent to? " + testkit::anyReport(100));
  failed("too many entries", "big.lst\n5\n", 1,
         ask +
             "Input File Registered... Size: 1\r\n"
             "What Node should responses be sent to? Node List File Too Long: at most 65535 Nodes\r\n");
  cases.push_back(
      {"output in a missing folder", {"nowhere/p"}, "", 3, testkit::anyReport(3), {{"nowhere", testkit::absent}}});
  // A device is written in place, as far as it takes the bytes.
  cases.push_back({"full disk",
                   {"/dev/full"},
                   "n.lst\n5\n",
                   101,
                   dialogue("1") + "\r\n @5" + testkit::anyReport(101),
                   {{"old.pkt", yesterday}}});
  testkit::runCases(tool, cases, [&](const testkit::TempDir& dir) {
    writeFile(dir.file("old.pkt"), yesterday);
    writeFile(dir.file("n.lst"), bytes("\x05\0"));
    mkdir(dir.file("sub").c_str(), 0755);
    writeFile(dir.file("big.lst"), std::string(131072, '\x01'));
  });
}

// While the tool asks, the new packet is a file of its own beside the old one, with no name in the
// folder and readable by its owner only; an interrupt takes it away and the old packet keeps every
// byte.
TEST(Trelmoka, AnExistingPacketKeepsItsBytesUntilTheNewOneIsWhole) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    testkit::TempDir dir;
    writeFile(dir.file("p"), oldPacket);
    testkit::Terminal term(tool, {"p"}, dir.path());
    ASSERT_TRUE(term.waitFor("File to Read in Node from? "));
    EXPECT_EQ(readFile(dir.file("p")), oldPacket);
    const std::vector<std::string> beside = testkit::newFilesHeldBy(term.pid(), dir.path());
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"p"});
    struct stat st {};
    ASSERT_EQ(stat(beside[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    term.signal(signal);
    EXPECT_EQ(term.wait(), 255);
    EXPECT_EQ(readFile(dir.file("p")), oldPacket);
    EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"p"});
  }
}

TEST(Trelmoka, OnATerminalThePromptShowsBeforeTheAnswerAndCtrlCEnds) {
  testkit::TempDir dir;
  // The length is given because the constructor without it would stop at the first zero byte.
  writeFile(dir.file("n"), std::string("\x05\0\x06\0", 4));
  {
    testkit::Terminal term(tool, {dir.file("p")});
    ASSERT_TRUE(term.waitFor("File to Read in Node from? "));
    term.type(dir.file("n") + "\r");
    ASSERT_TRUE(term.waitFor("What Node should responses be sent to? "));
    term.type("0\r");
    // The echoed 0 tells this second prompt from the first, which is already on the screen.
    ASSERT_TRUE(term.waitFor("0\nWhat Node should responses be sent to? "));
    term.type("77\r");
    EXPECT_EQ(term.wait(), 0);
    EXPECT_NE(term.screen().find("Number of boards sending to: 2\r\n @5 @6Done!\r\n"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("p")), requestRecord(77, std::string("\x05\0\x06\0", 4)));
  }
  {
    testkit::Terminal term(tool, {dir.file("q")});
    ASSERT_TRUE(term.waitFor("File to Read in Node from? "));
    term.type("\x03");  // Ctrl-C
    EXPECT_EQ(term.wait(), 255);
    EXPECT_EQ(term.screen().find("Runtime"), std::string::npos);
    // The packet that was to be written leaves nothing behind.
    EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"n", "p"}));
  }
}

TEST(Trelmoka, NodeListFromStandardInput) {
  testkit::TempDir dir;
  writeFile(dir.file("answers"), std::string("\n5\n\x07\0\x08\0", 7));
  testkit::RunOptions options;
  // The empty first line, given as the list's name, makes standard input the node list: after the
  // answer 5, the bytes 07 00 08 00 are boards 7 and 8. With exec the tool takes the shell's
  // place, so the status is its own.
  auto r = run("/bin/sh", {"-c", "exec " + tool + " " + dir.file("p") + " < " + dir.file("answers")}, "", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testkit::consoleIs(r.out, dialogue("2") + "\r\n @7 @8Done!\r\n"));
  EXPECT_EQ(readFile(dir.file("p")), requestRecord(5, std::string("\x07\0\x08\0", 4)));
}

TEST(Trelmoka, ConsoleOutputThatCannotBeWrittenIsNotSuccess) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0", 2));
  testkit::RunOptions options;
  // /dev/full can be opened, but writes to it fail for lack of space.
  options.stdoutPath = "/dev/full";
  auto r = run(tool, {dir.file("p")}, dir.file("n") + "\n5\n", options);
  EXPECT_EQ(r.status, 101);
  // The console fails before the packet is put in place: it does not reach its name.
  EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"n"});
}

}  // namespace
