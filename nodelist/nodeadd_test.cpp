// SPDX-License-Identifier: MIT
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

using testkit::bytes;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string tool = NODEADD_PATH;

// The text is written out here rather than taken from nodeaddMessages::askNode, so a changed
// wording in that list fails these tests. Its 16 bytes also enter the size limit of the last test.
const std::string prompt = "Node Number?  > ";

// The console text of one entry line whose conversion stopped at the position shown.
std::string entry(const std::string& shown) { return prompt + "Error: " + shown + "\r\n"; }

const std::string done = "Done!\r\n";

// The number after "Error: " is 0 for an accepted line, otherwise the 1-based position where the
// conversion stopped. A line that runs out too early reports one past its end: "12 " gives 3 and a
// lone "-" gives 2. Position 0 is what makes main write the number, so a row with another position
// expects no bytes of its own.
TEST(Nodeadd, EachTypedLine) {
  // A second number after the line shows that the entry goes on, from the next line.
  const auto typedLine = [](std::string name, const std::string& line, const std::string& shown,
                            const std::string& nodes) {
    // A run has three entries: the line under test, then 9, then the empty line that ends it with
    // position 1. The file is therefore the row's own bytes followed by 09 00, and a refused line
    // leaves 09 00 alone.
    return testkit::ToolCase{std::move(name),
                             {"nodes.lst"},
                             line + "\n9\n\n",
                             0,
                             entry(shown) + entry("0") + entry("1") + done,
                             {{"nodes.lst", nodes + bytes("\x09\x00")}}};
  };
  // Values keep their low 16 bits, low byte first: 70000 - 65536 = 4464 = 1170h, stored as 70 11.
  // A decimal past 2147483647 stops at its tenth digit, while hexadecimal goes up to $FFFFFFFF.
  // Only 255 characters are converted: after 254 spaces just the 1 of 12345 is left, and after 255
  // spaces no digit is, hence position 256. Expected bytes that contain a zero need the string
  // constructor with a length, since the plain one stops at the first zero.
  testkit::runCases(tool, {
                              typedLine("3101", "3101", "0", "\x1D\x0C"),
                              typedLine("spaces, then 12", "   12", "0", std::string("\x0C\x00", 2)),
                              typedLine("12, then a space", "12 ", "3", ""),
                              typedLine("three spaces", "   ", "4", ""),
                              typedLine("$FF", "$FF", "0", std::string("\xFF\x00", 2)),
                              typedLine("$ff", "$ff", "0", std::string("\xFF\x00", 2)),
                              typedLine("70000", "70000", "0", "\x70\x11"),
                              typedLine("65536", "65536", "0", std::string("\x00\x00", 2)),
                              typedLine("-1", "-1", "0", "\xFF\xFF"),
                              typedLine("0", "0", "0", std::string("\x00\x00", 2)),
                              typedLine("abc", "abc", "1", ""),
                              typedLine("12abc", "12abc", "3", ""),
                              typedLine("a tab, then 12", "\t12", "1", ""),
                              typedLine("2147483648", "2147483648", "10", ""),
                              typedLine("2147483647", "2147483647", "0", "\xFF\xFF"),
                              typedLine("$FFFFFFFF", "$FFFFFFFF", "0", "\xFF\xFF"),
                              typedLine("$100000000", "$100000000", "10", ""),
                              typedLine("+7", "+7", "0", std::string("\x07\x00", 2)),
                              typedLine("a lone -", "-", "2", ""),
                              typedLine("a lone $", "$", "2", ""),
                              typedLine("255 spaces, then 12345", std::string(255, ' ') + "12345", "256", ""),
                              typedLine("254 spaces, then 12345: cut to 1", std::string(254, ' ') + "12345", "0",
                                        std::string("\x01\x00", 2)),
                          });
}

// The last entry("1") of a row is the line that ended the run: an empty line stops at position 1
// and still gets its "Error:" line before main leaves the loop. The end of input reads as an empty
// line too, so those rows close with the same text. The entry for "more" shows that a second
// parameter creates no file.
TEST(Nodeadd, WholeRuns) {
  // CR LF has to count as one line end: taken as two, "1\r\n" would be followed by an empty line
  // and the entry would stop after the 1. In the 1Ah row the literal is split because "\x1A7"
  // would be read as one longer hexadecimal escape. A line of spaces is refused but not empty, so
  // the loop goes on.
  testkit::runCases(
      tool,
      {
          {"3101, x1, the empty line",
           {"out.lst"},
           "3101\nx1\n\n",
           0,
           entry("0") + entry("1") + entry("1") + done,
           {{"out.lst", "\x1D\x0C"}, {"more", testkit::absent}}},
          {"the empty line first",
           {"out.lst"},
           "\n",
           0,
           entry("1") + done,
           {{"out.lst", ""}, {"more", testkit::absent}}},
          {"the empty line first, more lines unread",
           {"out.lst"},
           "\n5\n",
           0,
           entry("1") + done,
           {{"out.lst", ""}, {"more", testkit::absent}}},
          {"the same number twice",
           {"out.lst"},
           "3101\n3101\n\n",
           0,
           entry("0") + entry("0") + entry("1") + done,
           {{"out.lst", "\x1D\x0C\x1D\x0C"}, {"more", testkit::absent}}},
          {"CR LF line ends",
           {"out.lst"},
           "1\r\n2\r\n\r\n",
           0,
           entry("0") + entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x01\x00\x02\x00", 4)}, {"more", testkit::absent}}},
          {"CR line ends",
           {"out.lst"},
           "1\r2\r\r",
           0,
           entry("0") + entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x01\x00\x02\x00", 4)}, {"more", testkit::absent}}},
          {"input ends without the empty line",
           {"out.lst"},
           "3101\n12\n",
           0,
           entry("0") + entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x1D\x0C\x0C\x00", 4)}, {"more", testkit::absent}}},
          {"input ends inside a line",
           {"out.lst"},
           "3101\n12",
           0,
           entry("0") + entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x1D\x0C\x0C\x00", 4)}, {"more", testkit::absent}}},
          {"no input at all", {"out.lst"}, "", 0, entry("1") + done, {{"out.lst", ""}, {"more", testkit::absent}}},
          {"1Ah ends the input",
           {"out.lst"},
           "5\n\x1A"
           "7\n\n",
           0,
           entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x05\x00", 2)}, {"more", testkit::absent}}},
          {"a line of spaces does not end the entry",
           {"out.lst"},
           " \n  \n4\n\n",
           0,
           entry("2") + entry("3") + entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x04\x00", 2)}, {"more", testkit::absent}}},
          {"further parameters are ignored",
           {"out.lst", "more", "words"},
           "6\n\n",
           0,
           entry("0") + entry("1") + done,
           {{"out.lst", std::string("\x06\x00", 2)}, {"more", testkit::absent}}},
      });
}

// An existing list stands as it was until the first number is accepted, which the new list then
// holds in its place; a normal end with no number (the empty line, the end of input) gives the
// empty list.
TEST(Nodeadd, AnExistingListStandsUntilTheFirstNumber) {
  const auto old = [](const testkit::TempDir& dir, testkit::RunOptions&) {
    writeFile(dir.file("out.lst"), "old contents");
  };
  // In the first two rows no number is accepted, so main does not reach nameOutputNow and it is
  // the normal close that replaces the old bytes with an empty list.
  testkit::runCases(tool,
                    {
                        {"the empty line at once", {"out.lst"}, "\n", 0, entry("1") + done, {{"out.lst", ""}}, old},
                        {"the end of input at once", {"out.lst"}, "", 0, entry("1") + done, {{"out.lst", ""}}, old},
                        {"one number",
                         {"out.lst"},
                         "8\n\n",
                         0,
                         entry("0") + entry("1") + done,
                         {{"out.lst", bytes("\x08\x00")}},
                         old},
                    });
  // Zero and three numbers put the interrupt on either side of nameOutputNow: before it the old
  // bytes must survive, after it the new list is already in their place.
  for (int numbers : {0, 3}) {
    SCOPED_TRACE("Ctrl-C after " + std::to_string(numbers) + " numbers");
    testkit::TempDir dir;
    writeFile(dir.file("out.lst"), "old contents");
    testkit::Terminal term(tool, {dir.file("out.lst")});
    ASSERT_TRUE(term.waitFor(prompt));
    // The prompt comes after createBinaryOutput, so this shows that creating the output does not
    // empty the old list.
    EXPECT_EQ(readFile(dir.file("out.lst")), "old contents");
    for (int i = 0; i < numbers; ++i) {
      const std::string number = std::to_string(7 + i);
      // A carriage return is what the Enter key sends; the terminal's echo shows it as a line
      // feed, which is why the expected screen has "\n" after the number but CR LF after the
      // tool's own line.
      term.type(number + "\r");
      std::string shown = number;
      shown += "\n";
      // The prompt of this entry is already on the screen, so it is cut off, leaving "Error: 0"
      // and CR LF. With the echoed number in front, the wait cannot be satisfied by the text of an
      // earlier round.
      shown += entry("0").substr(prompt.size());
      shown += prompt;
      ASSERT_TRUE(term.waitFor(shown)) << term.screen();
    }
    // Byte 03h is Ctrl-C, which the terminal turns into SIGINT. The last round waited for the next
    // prompt, so the third number has been flushed by now.
    term.type("\x03");
    EXPECT_EQ(term.wait(), 255);
    EXPECT_EQ(readFile(dir.file("out.lst")), numbers == 0 ? "old contents" : bytes("\x07\x00\x08\x00\x09\x00"));
    // The new list is written beside the old one until it takes the name; an interrupt must not
    // leave that second file in the folder.
    EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"out.lst"});
  }
}

// The exit status is the number of the reported runtime error. Opening /dev/full succeeds and only
// writing to it fails, so the failure shows at the first accepted number, and a run whose one
// typed line is refused writes no bytes and ends with "Done!".
TEST(Nodeadd, Failures) {
  testkit::runCases(
      tool,
      {
          {"output in a missing folder", {"nowhere/out.lst"}, "5\n\n", 3, testkit::anyReport(3), {{"ro.lst", "kept"}}},
          {"read-only output", {"ro.lst"}, "5\n\n", 5, testkit::anyReport(5), {{"ro.lst", "kept"}}},
          {"output is a folder", {"sub"}, "5\n\n", 5, testkit::anyReport(5), {{"ro.lst", "kept"}}},
          {"full disk at the first number",
           {"/dev/full"},
           "5\n",
           101,
           entry("0") + testkit::report(101, testkit::nodeaddAt::writeNode),
           {{"ro.lst", "kept"}}},
          {"full disk, nothing accepted",
           {"/dev/full"},
           "x\n\n",
           0,
           entry("1") + entry("1") + done,
           {{"ro.lst", "kept"}}},
      },
      [](const testkit::TempDir& dir) {
        writeFile(dir.file("ro.lst"), "kept");
        // Replacing a file by renaming another over it needs rights on the folder, not on the
        // file, so the read-only row checks that the file's own mode is respected as well.
        chmod(dir.file("ro.lst").c_str(), 0444);
        mkdir(dir.file("sub").c_str(), 0755);
      });
}

TEST(Nodeadd, OutputFullAfterSomeNumbersKeepsThem) {
  // Lines read ahead from a file go out together before "Done!", with room for two numbers.
  testkit::TempDir dir;
  writeFile(dir.file("typed"), "1\n2\n3\n\n");
  testkit::RunOptions options;
  // Four bytes hold two numbers of two bytes each. The limit applies to regular files, so the
  // console text, which goes to a pipe, is not cut by it.
  options.fileSizeLimit = 4;
  // The redirection makes standard input a regular file whose lines are read ahead together. Input
  // is then still waiting after each number, so main skips flushFile and the third number fails
  // only at the close, after the "Error:" line of the empty line. With exec the shell is replaced,
  // and the status is the tool's own.
  auto r = run("/bin/sh", {"-c", "exec " + tool + " " + dir.file("out.lst") + " < " + dir.file("typed")}, "", options);
  EXPECT_EQ(r.status, 101);
  // The numbers are written through before "Done!", which the failure then replaces.
  EXPECT_TRUE(testkit::consoleIs(r.out, entry("0") + entry("0") + entry("0") + entry("1") + testkit::anyReport(101)));
  EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x01\x00\x02\x00", 4));
}

TEST(Nodeadd, WithoutAParameterTheNodeBytesGoToStandardOutputInOrder) {
  const std::string input = "3101\nx1\n-1\n\n";
  // Node bytes and console text share one stream here, so order matters: each accepted number's
  // two bytes stand after its "Error: 0" line and before the next prompt. The refused x1 adds
  // none.
  const std::string expected = entry("0") + "\x1D\x0C" + entry("1") + entry("0") + "\xFF\xFF" + entry("1") + done;
  {
    SCOPED_TRACE("a pipe");
    auto r = run(tool, {}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, expected));
  }
  {
    SCOPED_TRACE("blank words only");
    // Words of blanks alone count as no parameter, so the output is the same as with an empty
    // command line.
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
    // The two node bytes must be on the screen before the tool waits again; left in a buffer, they
    // would be missing between the "Error:" line and this prompt.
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
    // The odd multiplier makes 65536 successive values of i give each 16-bit number once, in a
    // scattered but repeatable order: 0, 31153, 62306, 27923 and so on. The second is 79B1h,
    // stored as B1 79.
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
  // Sizes are compared first and the contents only as true or false, because EXPECT_EQ on the
  // strings would print both on a failure, and the console text alone is about 7.8 million bytes.
  EXPECT_TRUE(r.out == console);
  EXPECT_EQ(readFile(dir.file("out.lst")).size(), file.size());
  EXPECT_TRUE(readFile(dir.file("out.lst")) == file);
}

TEST(Nodeadd, OnATerminalAFullOutputIsReportedRightAfterTheNumber) {
  testkit::TempDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.file("full.lst").c_str()), 0);
  // The link is named from its folder, so that the line names it whole.
  for (const std::string& name : {std::string("/dev/full"), std::string("full.lst")}) {
    SCOPED_TRACE(name);
    testkit::Terminal term(tool, {name}, dir.path());
    ASSERT_TRUE(term.waitFor(prompt));
    term.type("5\r");
    EXPECT_EQ(term.wait(), 101);
    // The line on standard error follows the report on the terminal.
    std::string screen = prompt + "5\nError: 0\r\n" + testkit::report(101, testkit::nodeaddAt::writeNode);
    // This line is put together from the step's words in nodeaddStepWords, the output's name as
    // given, the system's text for the error, and the error number with its location. It ends in a
    // bare line feed, unlike the console's CR LF. The screen holds a single prompt, so the failure
    // comes before another question.
    screen += "nodeadd: writing a node number to the node list file: ";
    screen += name;
    screen += ": No space left on device (Runtime error 101 at ";
    screen += testkit::nodeaddAt::writeNode;
    screen += ")\n";
    EXPECT_TRUE(testkit::consoleIs(term.screen(), screen));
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
    // The first number reached the file through nameOutputNow; this one depends on flushFile,
    // which main calls because no further input is waiting. 1234h is stored as 34 12.
    term.type("$1234\r");
    ASSERT_TRUE(term.waitFor("$1234\nError: 0\r\n" + prompt));
    EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x07\x00\x34\x12", 4));
    if (c.typedCtrlC) {
      term.type("\x03");
    } else {
      term.signal(SIGINT);
    }
    EXPECT_EQ(term.wait(), 255);
    // An interrupt ends the tool with status 255 and must not be shown as a runtime error.
    EXPECT_EQ(term.screen().find("Runtime"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("out.lst")), std::string("\x07\x00\x34\x12", 4));
  }
}

// Without a parameter the node bytes go to standard output. Before the tool waits for the next line
// they go out, so a standard output with room for the prompt and the "Error:" line alone fails at
// the number's step, 0006:0050, and the line on standard error says so.
TEST(Nodeadd, NodeBytesOnAStandardOutputThatIsFullFailAtTheirStepBeforeTheNextWait) {
  testkit::TempDir dir;
  testkit::RunOptions options;
  // The prompt's 16 bytes and the 10 of "Error: 0" with CR LF make a limit of 26, so the first
  // node byte is the first that does not fit.
  options.fileSizeLimit = static_cast<long>(prompt.size() + std::string("Error: 0\r\n").size());
  // Standard error to the test, standard output to the file that the limit fills.
  testkit::Child child("/bin/sh", {"-c", "exec \"$0\" 2>&1 >\"$1\"", tool, dir.file("out")}, options);
  // One line is typed and no empty line follows, so a tool that kept the bytes back would sit
  // waiting for input instead of failing.
  ASSERT_TRUE(child.type("5\n"));
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 101);
  EXPECT_EQ(child.out(),
            "nodeadd: writing a node number to the node list file: standard output: File too large "
            "(Runtime error 101 at 0006:0050)\n");
  EXPECT_EQ(readFile(dir.file("out")), prompt + "Error: 0\r\n");
}

}  // namespace
