// NODEADD run as an operator runs it: typed lines on standard input or a pseudo-terminal, the exact
// console bytes, the exit status and the node list file's bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string tool = NODEADD_PATH;

const std::string prompt = "Node Number?  > ";

// The console text of one entry line whose conversion stopped at the position shown.
std::string entry(const std::string& shown) { return prompt + "Error: " + shown + "\r\n"; }

const std::string done = "Done!\r\n";

TEST(Nodeadd, EachTypedLine) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
    std::string bytes;
  } cases[] = {
      {"3101", "3101", "0", "\x1D\x0C"},
      {"spaces, then 12", "   12", "0", std::string("\x0C\x00", 2)},
      {"12, then a space", "12 ", "3", ""},
      {"three spaces", "   ", "4", ""},
      {"$FF", "$FF", "0", std::string("\xFF\x00", 2)},
      {"$ff", "$ff", "0", std::string("\xFF\x00", 2)},
      {"70000", "70000", "0", "\x70\x11"},
      {"65536", "65536", "0", std::string("\x00\x00", 2)},
      {"-1", "-1", "0", "\xFF\xFF"},
      {"0", "0", "0", std::string("\x00\x00", 2)},
      {"abc", "abc", "1", ""},
      {"12abc", "12abc", "3", ""},
      {"a tab, then 12", "\t12", "1", ""},
      {"2147483648", "2147483648", "10", ""},
      {"2147483647", "2147483647", "0", "\xFF\xFF"},
      {"$FFFFFFFF", "$FFFFFFFF", "0", "\xFF\xFF"},
      {"$100000000", "$100000000", "10", ""},
      {"+7", "+7", "0", std::string("\x07\x00", 2)},
      {"a lone -", "-", "2", ""},
      {"a lone $", "$", "2", ""},
      {"255 spaces, then 12345", std::string(255, ' ') + "12345", "256", ""},
      {"254 spaces, then 12345: cut to 1", std::string(254, ' ') + "12345", "0", std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // A second number after the line shows that the entry goes on, from the next line.
    auto r = run(tool, {dir.file("nodes.lst")}, c.line + "\n9\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, entry(c.shown) + entry("0") + entry("1") + done));
    EXPECT_EQ(readFile(dir.file("nodes.lst")), c.bytes + std::string("\x09\x00", 2));
  }
}

TEST(Nodeadd, WholeRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // names relative to the folder
    std::string input;
    std::string console;
    std::string file;  // the bytes of out.lst
  } cases[] = {
      {"3101, x1, the empty line",
       {"out.lst"},
       "3101\nx1\n\n",
       entry("0") + entry("1") + entry("1") + done,
       "\x1D\x0C"},
      {"the empty line first", {"out.lst"}, "\n", entry("1") + done, ""},
      {"the empty line first, more lines unread", {"out.lst"}, "\n5\n", entry("1") + done, ""},
      {"the same number twice",
       {"out.lst"},
       "3101\n3101\n\n",
       entry("0") + entry("0") + entry("1") + done,
       "\x1D\x0C\x1D\x0C"},
      {"CR LF line ends",
       {"out.lst"},
       "1\r\n2\r\n\r\n",
       entry("0") + entry("0") + entry("1") + done,
       std::string("\x01\x00\x02\x00", 4)},
      {"CR line ends",
       {"out.lst"},
       "1\r2\r\r",
       entry("0") + entry("0") + entry("1") + done,
       std::string("\x01\x00\x02\x00", 4)},
      {"input ends without the empty line",
       {"out.lst"},
       "3101\n12\n",
       entry("0") + entry("0") + entry("1") + done,
       std::string("\x1D\x0C\x0C\x00", 4)},
      {"input ends inside a line",
       {"out.lst"},
       "3101\n12",
       entry("0") + entry("0") + entry("1") + done,
       std::string("\x1D\x0C\x0C\x00", 4)},
      {"no input at all", {"out.lst"}, "", entry("1") + done, ""},
      {"1Ah ends the input",
       {"out.lst"},
       "5\n\x1A"
       "7\n\n",
       entry("0") + entry("1") + done,
       std::string("\x05\x00", 2)},
      {"a line of spaces does not end the entry",
       {"out.lst"},
       " \n  \n4\n\n",
       entry("2") + entry("3") + entry("0") + entry("1") + done,
       std::string("\x04\x00", 2)},
      {"further parameters are ignored",
       {"out.lst", "more", "words"},
       "6\n\n",
       entry("0") + entry("1") + done,
       std::string("\x06\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(tool, c.args, c.input, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(readFile(dir.file("out.lst")), c.file);
    EXPECT_FALSE(testkit::fileExists(dir.file("more")));
  }
}

TEST(Nodeadd, ExistingOutputIsEmptiedAtStart) {
  struct Case {
    std::string input;
    std::string file;
  } cases[] = {{"\n", ""}, {"8\n\n", std::string("\x08\x00", 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    testkit::TempDir dir;
    writeFile(dir.file("out.lst"), "old contents");
    auto r = run(tool, {dir.file("out.lst")}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.lst")), c.file);
  }
  testkit::TempDir dir;
  writeFile(dir.file("out.lst"), "old contents");
  testkit::Terminal term(tool, {dir.file("out.lst")});
  ASSERT_TRUE(term.waitFor(prompt));
  EXPECT_EQ(readFile(dir.file("out.lst")), "");
  term.type("\r");
  EXPECT_EQ(term.wait(), 0);
}

TEST(Nodeadd, Failures) {
  struct Case {
    const char* name;
    std::string out;  // the output file's name, relative to the folder
    std::string input;
    int status;
    std::string console;
  } cases[] = {
      {"output in a missing folder", "nowhere/out.lst", "5\n\n", 3, testkit::anyReport(3)},
      {"read-only output", "ro.lst", "5\n\n", 5, testkit::anyReport(5)},
      {"output is a folder", "sub", "5\n\n", 5, testkit::anyReport(5)},
      {"full disk at the first number", "/dev/full", "5\n", 101, entry("0") + testkit::anyReport(101)},
      {"full disk, nothing accepted", "/dev/full", "x\n\n", 0, entry("1") + entry("1") + done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("ro.lst"), "kept");
    chmod(dir.file("ro.lst").c_str(), 0444);
    mkdir(dir.file("sub").c_str(), 0755);
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(tool, {c.out}, c.input, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(readFile(dir.file("ro.lst")), "kept");
  }
}

TEST(Nodeadd, OutputFullAfterSomeNumbersKeepsThem) {
  // Lines read ahead from a file go out together before "Done!", with room for two numbers.
  testkit::TempDir dir;
  writeFile(dir.file("typed"), "1\n2\n3\n\n");
  testkit::RunOptions options;
  options.fileSizeLimit = 4;
  auto r = run("/bin/sh", {"-c", "exec " + tool + " " + dir.file("out.lst") + " < " + dir.file("typed")}, "", options);
  EXPECT_EQ(r.status, 101);
  // The numbers are written through before "Done!", which the failure then replaces.
  EXPECT_TRUE(testkit::consoleIs(r.out, entry("0") + entry("0") + entry("0") + entry("1") + testkit::anyReport(101)));
  EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x01\x00\x02\x00", 4));
}

TEST(Nodeadd, WithoutAParameterTheNodeBytesGoToStandardOutputInOrder) {
  const std::string input = "3101\nx1\n-1\n\n";
  const std::string expected = entry("0") + "\x1D\x0C" + entry("1") + entry("0") + "\xFF\xFF" + entry("1") + done;
  {
    SCOPED_TRACE("a pipe");
    auto r = run(tool, {}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, expected));
  }
  {
    SCOPED_TRACE("blank words only");
    auto r = run(tool, {" ", "\t"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, expected));
  }
  {
    SCOPED_TRACE("a file");
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.stdoutPath = dir.file("out");
    auto r = run(tool, {}, input, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out")), expected);
  }
  {
    SCOPED_TRACE("a terminal");
    testkit::Terminal term(tool, {});
    ASSERT_TRUE(term.waitFor(prompt));
    term.type("3101\r");
    ASSERT_TRUE(term.waitFor("3101\nError: 0\r\n\x1D\x0C" + prompt));
    term.type("x1\r");
    ASSERT_TRUE(term.waitFor("x1\nError: 1\r\n" + prompt));
    term.type("\r");
    EXPECT_EQ(term.wait(), 0);
    EXPECT_TRUE(testkit::consoleIs(term.screen(), prompt + "3101\nError: 0\r\n\x1D\x0C" + prompt + "x1\nError: 1\r\n" +
                                                      prompt + "\nError: 1\r\n" + done));
  }
}

TEST(Nodeadd, ManyPipedLines) {
  testkit::TempDir dir;
  std::string input;
  std::string file;
  const std::size_t lines = 300000;
  for (std::size_t i = 0; i < lines; ++i) {
    unsigned number = static_cast<unsigned>(i * 2654435761u % 65536);
    input += std::to_string(number) + "\n";
    file += static_cast<char>(number & 0xFF);
    file += static_cast<char>(number >> 8);
  }
  input += "\n";
  std::string console;
  for (std::size_t i = 0; i < lines; ++i) console += entry("0");
  console += entry("1") + done;
  auto r = run(tool, {dir.file("out.lst")}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), console.size());
  EXPECT_TRUE(r.out == console);
  EXPECT_EQ(readFile(dir.file("out.lst")).size(), file.size());
  EXPECT_TRUE(readFile(dir.file("out.lst")) == file);
}

TEST(Nodeadd, OnATerminalAFullOutputIsReportedRightAfterTheNumber) {
  testkit::TempDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.file("full.lst").c_str()), 0);
  for (const std::string& name : {std::string("/dev/full"), dir.file("full.lst")}) {
    SCOPED_TRACE(name);
    testkit::Terminal term(tool, {name});
    ASSERT_TRUE(term.waitFor(prompt));
    term.type("5\r");
    EXPECT_EQ(term.wait(), 101);
    EXPECT_TRUE(testkit::consoleIs(term.screen(),
                                   prompt + "5\nError: 0\r\n" + testkit::report(101, testkit::nodeaddAt::writeNode)));
  }
}

TEST(Nodeadd, OnATerminalEachNumberIsInTheFileBeforeTheNextPromptAndCtrlCKeepsThem) {
  struct Case {
    const char* name;
    bool typedCtrlC;  // else SIGINT sent to the tool
  } cases[] = {{"SIGINT", false}, {"Ctrl-C typed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::Terminal term(tool, {dir.file("out.lst")});
    ASSERT_TRUE(term.waitFor(prompt));
    term.type("7\r");
    ASSERT_TRUE(term.waitFor("7\nError: 0\r\n" + prompt));
    EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x07\x00", 2));
    term.type("abc\r");
    ASSERT_TRUE(term.waitFor("abc\nError: 1\r\n" + prompt));
    term.type("$1234\r");
    ASSERT_TRUE(term.waitFor("$1234\nError: 0\r\n" + prompt));
    EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x07\x00\x34\x12", 4));
    if (c.typedCtrlC) {
      term.type("\x03");
    } else {
      term.signal(SIGINT);
    }
    EXPECT_EQ(term.wait(), 255);
    EXPECT_EQ(term.screen().find("Runtime"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x07\x00\x34\x12", 4));
  }
}

}  // namespace
