// TRELMOKA one-file mode, run as an operator runs it: answers on standard input, the exact
// console bytes, the exit status and the packet file's bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string tool = TRELMOKA_PATH;

const std::string usage =
    "Invalid Command Line for TRELMOKA:\r\n"
    "  Correct Format:\r\n"
    "    TRELMOKA  [InNetFile] [OutNetFile] \r\n"
    "  or\r\n"
    "    TRELMOKA  [OutNetFile]\r\n";

// The request record for the node list's bytes and the response node, written out by hand.
std::string requestRecord(std::uint16_t responseNode, const std::string& entries) {
  std::string r = std::string("\0\0\0\0", 4);
  r += static_cast<char>(responseNode & 0xFF);
  r += static_cast<char>(responseNode >> 8);
  r += std::string("\0\0\x14\0\0\0", 6);
  std::size_t count = entries.size() / 2;
  r += static_cast<char>(count & 0xFF);
  r += static_cast<char>(count >> 8 & 0xFF);
  r += std::string("\0\0\0\0\x01\0\0\0\0\0", 10);
  return r + entries.substr(0, count * 2) + std::string(1, '\0');
}

std::string dialogue(const std::string& boards) {
  return "File to Read in Node from? Input File Registered... Size: 1\r\n"
         "What Node should responses be sent to? Number of boards sending to: " +
         boards;
}

TEST(Trelmoka, OneFileModeWritesTheRequestRecord) {
  struct Case {
    const char* name;
    std::string nodeList;
    std::string answers;  // after the node list name
    std::string console;  // after the first two lines
    std::string packet;
  } cases[] = {
      {"two entries", std::string("\x65\0\xCA\0", 4), "3101\n",
       "What Node should responses be sent to? Number of boards sending to: 2\r\n @101 @202Done!\r\n",
       requestRecord(3101, std::string("\x65\0\xCA\0", 4))},
      {"empty node list", "", "7\n",
       "What Node should responses be sent to? Number of boards sending to: 0\r\nDone!\r\n", requestRecord(7, "")},
      {"seven bytes", std::string("\x01\0\x02\0\x03\0\x09", 7), "1\n",
       "What Node should responses be sent to? Number of boards sending to: 3\r\n @1 @2 @3Done!\r\n",
       requestRecord(1, std::string("\x01\0\x02\0\x03\0", 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("nodes.lst"), c.nodeList);
    auto r = run(tool, {dir.file("out.pkt")}, dir.file("nodes.lst") + "\n" + c.answers);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        testkit::consoleIs(r.out, "File to Read in Node from? Input File Registered... Size: 1\r\n" + c.console));
    EXPECT_EQ(readFile(dir.file("out.pkt")), c.packet);
  }
}

TEST(Trelmoka, TwoEntriesGiveTheTwentyNineByteRecord) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x65\0\xCA\0", 4));
  auto r = run(tool, {dir.file("p")}, dir.file("n") + "\r\n42\r\n");
  ASSERT_EQ(r.status, 0);
  const unsigned char want[] = {0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x14, 0x00,
                                0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x65, 0x00, 0xCA, 0x00, 0x00};
  EXPECT_EQ(readFile(dir.file("p")), std::string(reinterpret_cast<const char*>(want), sizeof want));
}

TEST(Trelmoka, ResponseNodeAnswers) {
  struct Case {
    std::string answers;
    int refused;  // prompts written again before the answer is taken
    std::uint16_t node;
  } cases[] = {
      {"\n0\nabc\n12 \n65536\n9\n", 5, 9},
      {"-1\n", 0, 65535},
      {"$FFFF\n", 0, 65535},
      {"70000\n", 0, 4464},
      {"1234567\n", 0, 12345},  // cut to its first five characters
      {"  42\n", 0, 42},
      {"123456\n8\n", 0, 12345},
      {"$10000\n", 0, 4096},  // "$1000" after the cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    testkit::TempDir dir;
    writeFile(dir.file("n"), std::string("\x05\0", 2));
    auto r = run(tool, {dir.file("p")}, dir.file("n") + "\n" + c.answers);
    EXPECT_EQ(r.status, 0);
    std::string prompts;
    for (int i = 0; i < c.refused; ++i) prompts += "What Node should responses be sent to? ";
    EXPECT_TRUE(testkit::consoleIs(
        r.out, "File to Read in Node from? Input File Registered... Size: 1\r\n" + prompts +
                   "What Node should responses be sent to? Number of boards sending to: 1\r\n @5Done!\r\n"));
    EXPECT_EQ(readFile(dir.file("p")), requestRecord(c.node, std::string("\x05\0", 2)));
  }
}

TEST(Trelmoka, UsageLinesForNoneOrThreeParameters) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a", "b", "c"}, {" ", "\t"}}) {
    SCOPED_TRACE(args.size());
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(tool, args, "", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testkit::consoleIs(r.out, usage));
    EXPECT_FALSE(testkit::fileExists(dir.file("a")));
  }
}

TEST(Trelmoka, Failures) {
  struct Case {
    const char* name;
    std::string out;      // the output packet file's name, relative to the folder
    std::string answers;  // the folder's path is put before names that start with '/'
    int status;
    std::string console;
  } cases[] = {
      {"missing node list", "p", "missing.lst\n", 2, "File to Read in Node from? " + testkit::anyReport(2)},
      {"node list in a missing folder", "p", "nowhere/n.lst\n", 3,
       "File to Read in Node from? " + testkit::anyReport(3)},
      {"read-only node list", "p", "ro.lst\n", 5, "File to Read in Node from? " + testkit::anyReport(5)},
      {"node list is a folder", "p", "sub\n", 5, "File to Read in Node from? " + testkit::anyReport(5)},
      {"output in a missing folder", "nowhere/p", "", 3, testkit::anyReport(3)},
      {"full disk", "/dev/full", "n.lst\n5\n", 101, dialogue("1") + "\r\n @5" + testkit::anyReport(101)},
      {"input ends at the response node", "p", "n.lst\n0\n", 100,
       "File to Read in Node from? Input File Registered... Size: 1\r\n"
       "What Node should responses be sent to? What Node should responses be sent to? " +
           testkit::anyReport(100)},
      {"1Ah ends the answers", "p",
       "n.lst\n\x1A"
       "5\n",
       100,
       "File to Read in Node from? Input File Registered... Size: 1\r\n"
       "What Node should responses be sent to? " +
           testkit::anyReport(100)},
      {"too many entries", "p", "big.lst\n5\n", 1,
       "File to Read in Node from? Input File Registered... Size: 1\r\n"
       "What Node should responses be sent to? Node List File Too Long: at most 65535 Nodes\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("n.lst"), std::string("\x05\0", 2));
    writeFile(dir.file("ro.lst"), std::string("\x05\0", 2));
    chmod(dir.file("ro.lst").c_str(), 0444);
    mkdir(dir.file("sub").c_str(), 0755);
    writeFile(dir.file("big.lst"), std::string(131072, '\x01'));
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(tool, {c.out}, c.answers, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    if (c.out == "p") {
      EXPECT_EQ(readFile(dir.file("p")), "");
    }
  }
}

TEST(Trelmoka, ExistingOutputIsEmptiedBeforeTheFirstQuestion) {
  testkit::TempDir dir;
  writeFile(dir.file("p"), "old contents");
  testkit::Terminal term(tool, {dir.file("p")});
  ASSERT_TRUE(term.waitFor("File to Read in Node from? "));
  EXPECT_EQ(readFile(dir.file("p")), "");
  term.signal(SIGINT);
  EXPECT_EQ(term.wait(), 255);
}

TEST(Trelmoka, OnATerminalThePromptShowsBeforeTheAnswerAndCtrlCEnds) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0\x06\0", 4));
  {
    testkit::Terminal term(tool, {dir.file("p")});
    ASSERT_TRUE(term.waitFor("File to Read in Node from? "));
    term.type(dir.file("n") + "\r");
    ASSERT_TRUE(term.waitFor("What Node should responses be sent to? "));
    term.type("0\r");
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
  }
}

TEST(Trelmoka, NodeListFromStandardInput) {
  testkit::TempDir dir;
  writeFile(dir.file("answers"), std::string("\n5\n\x07\0\x08\0", 7));
  testkit::RunOptions options;
  auto r = run("/bin/sh", {"-c", "exec " + tool + " " + dir.file("p") + " < " + dir.file("answers")}, "", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testkit::consoleIs(r.out, dialogue("2") + "\r\n @7 @8Done!\r\n"));
  EXPECT_EQ(readFile(dir.file("p")), requestRecord(5, std::string("\x07\0\x08\0", 4)));
}

TEST(Trelmoka, ConsoleOutputThatCannotBeWrittenIsNotSuccess) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0", 2));
  testkit::RunOptions options;
  options.stdoutPath = "/dev/full";
  auto r = run(tool, {dir.file("p")}, dir.file("n") + "\n5\n", options);
  EXPECT_EQ(r.status, 101);
}

}  // namespace
