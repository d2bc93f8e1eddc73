// SPDX-License-Identifier: MIT
// BRAVINTO run as an operator runs it: real connection lists in a fresh folder, the exact console
// bytes, the exit status and the node list file's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::fileExists;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

// Runs the converter as a separate process in temporary folders and compares console, exit status
// and node list with literal bytes. Most of the input rules stand as rows of one table; other
// tests cover line ends, counts past 16 bits, refused names, how the output reaches its name,
// failed writes and a terminal. Tables go through testkit::runCases, which takes a preparation
// step and, where needed, a check after each run. Expected nodes are two bytes each, low byte
// first, and one mark stands for each line that is not empty after the header.
const std::string tool = BRAVINTO_PATH;

// Every console text of this file is spelled out, byte for byte, so that a wrong text in the tool's
// list of messages shows here; the other tests take their texts from that list.
const std::string banner = "CONNECT.NET->SUBS.LSTGEN - Copyright (c) the boardtools project. All rights reserved.\r\n";
const std::string usage = "Invalid Command line - Usage:  BRAVINTO [Path]\\CONNECT.NET [OutFile]\r\n";
// Ends with its own CR LF, so a row can append its first node line directly. The tool passes over
// this line, and it adds neither a mark nor a node.
const std::string header = "Connection list of the network\r\n";

using testkit::bytes;

// Spells out the closing line instead of taking it from testkit::bravintoDone, so a changed
// message shows up as a failure. The CR LF after the marks is expected even when marks is empty.
std::string done(const std::string& marks, const std::string& count) {
  return banner + marks + "\r\nDone! " + count + " Nodes processed\r\n";
}

// A row's node bytes follow from its text: X1234 is 04D2h, stored as D2 04. Only five characters
// after the first count, so X123456 gives 12345 (39 30) and X000123 gives 12. Values keep their
// low 16 bits: 70000 - 65536 = 4464, or 1170h, stored as 70 11. X65536 comes out as 0 and, like
// X0, gives a mark but no node, which is why that row has four marks and a count of 2.
TEST(Bravinto, ConvertsTheConnectionList) {
  // The connection list, the marks, the node numbers written and the count shown; the old node
  // list file is replaced and the connection list left as it was.
  const auto converted = [](std::string name, const std::string& list, const std::string& marks,
                            const std::string& nodes, const std::string& count) {
    // Listing CONNECT.NET among the expected files makes each row check that the input is
    // unchanged as well. The name is taken by value and moved; the list is copied into the
    // preparation step, which runs after this call has returned.
    return testkit::ToolCase{std::move(name),
                             {"CONNECT.NET", "subs.lst"},
                             "",
                             0,
                             done(marks, count),
                             {{"subs.lst", nodes}, {"CONNECT.NET", list}},
                             [list](const testkit::TempDir& dir, testkit::RunOptions&) {
                               writeFile(dir.file("CONNECT.NET"), list);
                               // The old contents give the rows without nodes their point: the
                               // file must end up empty, so a tool that left the old one alone
                               // would fail them.
                               writeFile(dir.file("subs.lst"), "old contents");
                             }};
  };
  // The buffer row puts line ends across multiples of 65536. The 65535 h put the CR at offset
  // 65535 and its LF at 65536; "X4" and its line end take the text to 65541. From there 131071 -
  // 65541 = 65530 x bring the next CR to offset 131071, again the last byte before a boundary. The
  // x line gives the third mark and no node. Changing any of these lengths moves the line ends off
  // the boundary, and the row would still pass without testing it.
  testkit::runCases(
      tool,
      {
          converted("empty file", "", "", "", "0"),
          converted("header alone", header, "", "", "0"),
          converted("header without a line end", "Connection list", "", "", "0"),
          converted("a token with text after it, and a short one", header + "X1234 rest\r\nX12\r\n", "..",
                    bytes({0xD2, 0x04, 0x0C, 0x00}), "2"),
          converted("last line without CR LF", header + "X7\r\nX1234", "..", bytes({0x07, 0x00, 0xD2, 0x04}), "2"),
          converted("1Ah at the start of a line ends the text", header + "X5\r\n\x1AX6\r\nX7\r\n", ".",
                    bytes({0x05, 0x00}), "1"),
          converted("1Ah inside a line ends the field and the text",
                    header + "X1\x1A"
                             "3\r\nX9\r\n",
                    ".", bytes({0x01, 0x00}), "1"),
          converted("a CR right before 1Ah: the 1Ah still ends the text", header + "X5\r\n\r\x1AX8\r\n", ".",
                    bytes({0x05, 0x00}), "1"),
          converted("a line's CR right before 1Ah", header + "X5\r\x1AX8\r\n", ".", bytes({0x05, 0x00}), "1"),
          converted("an empty line at the physical end", header + "X3\r\n\r", ".", bytes({0x03, 0x00}), "1"),
          converted("X alone", header + "X\r\n", ".", "", "0"),
          converted("only five characters are read", header + "X123456\r\nX000123\r\n", "..",
                    bytes({0x39, 0x30, 0x0C, 0x00}), "2"),
          converted("values beyond 16 bits keep their low 16 bits", header + "X70000\r\nX99999\r\nX65536\r\nX0\r\n",
                    "....", bytes({0x70, 0x11, 0x9F, 0x86}), "2"),
          converted("signs and hexadecimal", header + "X-5\r\nX+12\r\nX$1F\r\nX$ffff\r\n", "....",
                    bytes({0xFB, 0xFF, 0x0C, 0x00, 0x1F, 0x00, 0xFF, 0xFF}), "4"),
          converted("a space as second character", header + "X 1234\r\n", ".", "", "0"),
          converted("a tab stays in the token, a space cuts it", header + "X1234\t\r\nX12345\t\r\nX1 2\r\n", "...",
                    bytes({0x39, 0x30, 0x01, 0x00}), "2"),
          converted("empty lines between entries", header + "X1\r\n\r\n\r\nX2\r\n\r\n", "..",
                    bytes({0x01, 0x00, 0x02, 0x00}), "2"),
          converted("a line of spaces", header + "       \r\n", ".", "", "0"),
          converted("a node twice", header + "X42\r\nX42\r\n", "..", bytes({0x2A, 0x00, 0x2A, 0x00}), "2"),
          converted("X0 and X7", header + "X0\r\nX7\r\n", "..", bytes({0x07, 0x00}), "1"),
          converted("the first character is passed over whatever it is", header + "95\r\n\t6\r\n$$1\r\n", "...",
                    bytes({0x05, 0x00, 0x06, 0x00, 0x01, 0x00}), "3"),
          converted("CR-only line ends with empty lines: no line loses its first character",
                    "Connection list\rX11\r\rX234 z\r\r\rX7720\rX64237\r", "....",
                    bytes({0x0B, 0x00, 0xEA, 0x00, 0x28, 0x1E, 0xED, 0xFA}), "4"),
          converted("LF-only line ends", "Connection list\nX11\nX22\n", "..", bytes({0x0B, 0x00, 0x16, 0x00}), "2"),
          converted("LF-only line ends with empty lines and no last line end", "Connection list\n\nX11\n\n\nX22", "..",
                    bytes({0x0B, 0x00, 0x16, 0x00}), "2"),
          converted("CR CR LF: a line end, then an empty line", header + "X12\r\r\nX34\r\r\n", "..",
                    bytes({0x0C, 0x00, 0x22, 0x00}), "2"),
          converted("LF CR: two line ends", header + "X12\n\rX34\n\r", "..", bytes({0x0C, 0x00, 0x22, 0x00}), "2"),
          converted("mixed line ends", "H\nX12\r\nX34\rX56\n\r\nX78\r\n", "....",
                    bytes({0x0C, 0x00, 0x22, 0x00, 0x38, 0x00, 0x4E, 0x00}), "4"),
          converted("an LF-ended line amid CR LF lines", header + "X12\nX34\r\nX5\r\n", "...",
                    bytes({0x0C, 0x00, 0x22, 0x00, 0x05, 0x00}), "3"),
          converted("a stray LF is an empty line", header + "X1\r\n\n42\r\n", "..", bytes({0x01, 0x00, 0x02, 0x00}),
                    "2"),
          converted("1Ah in the header line", "Connection\x1A list\r\nX5\r\n", "", "", "0"),
          converted("a long header", std::string(200000, 'h') + "\r\nX9\r\n", ".", bytes({0x09, 0x00}), "1"),
          converted("a long rest of a line", header + "X12 " + std::string(200000, 'r') + "\r\nX3\r\n", "..",
                    bytes({0x0C, 0x00, 0x03, 0x00}), "2"),
          converted("CR and LF on either side of a buffer boundary",
                    std::string(65535, 'h') + "\r\nX4\r\n" + std::string(131071 - 65541, 'x') + "\r\nX6\r\n", "...",
                    bytes({0x04, 0x00, 0x06, 0x00}), "2"),
      });
}

// The same lines with other line ends: the LF and the CR forms, and ends mixed line by line, give
// the very console and node list bytes of the CR LF form.
TEST(Bravinto, EveryFormOfALineEndConvertsAsCrLf) {
  struct Form {
    const char* name;
    std::vector<std::string> ends;  // taken in turn, one per line
  };
  // In the mixed form a lone CR is followed by CR LF, not by LF alone. CR and then LF would merge
  // into one line end when the line between them is empty, and the text would no longer hold the
  // lines of the list.
  const Form forms[] = {{"LF", {"\n"}}, {"CR", {"\r"}}, {"mixed", {"\n", "\r\n", "\r", "\r\n", "\n"}}};
  struct List {
    std::string name;
    std::vector<std::string> lines;
    std::string nodes;  // the CR LF form's node list
  };
  // 3101 is 0C1Dh and 1201 is 04B1h, hence 1D 0C B1 04. X$1f is hexadecimal 31, and X0 adds a mark
  // without a node. In the last list the 1Ah begins a line, so the text ends there: neither X6 nor
  // X7 is converted.
  const List lists[] = {
      {"the operator's example", {"H", "X3101 a", "X1201 b"}, bytes({0x1D, 0x0C, 0xB1, 0x04})},
      {"empty lines everywhere",
       {"H", "", "X7720", "", "", "X64237", "X0", "", "X$1f", ""},
       bytes({0x28, 0x1E, 0xED, 0xFA, 0x1F, 0x00})},
      {"an empty header and a 1Ah after an empty line", {"", "X5", "", "\x1AX6", "X7"}, bytes({0x05, 0x00})},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.name);
    // Each conversion has its own folder, so a node list left by an earlier form cannot pass for
    // the result of this one. The line ends are reused in turn when the list has more lines than
    // the form has ends.
    auto convert = [&](const std::vector<std::string>& ends) {
      testkit::TempDir dir;
      std::string text;
      for (std::size_t i = 0; i < list.lines.size(); ++i) text += list.lines[i] + ends[i % ends.size()];
      writeFile(dir.file("CONNECT.NET"), text);
      auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("n.lst")}, "");
      // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in a
      // lambda that returns a pair.
      EXPECT_EQ(r.status, 0);
      return std::pair{r.out, readFile(dir.file("n.lst"))};
    };
    const auto crLf = convert({"\r\n"});
    // Ties the CR LF form to literal bytes. The other forms are compared only with this one, so
    // without this check an error common to all of them would pass.
    EXPECT_EQ(crLf.second, list.nodes);
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name);
      const auto other = convert(form.ends);
      EXPECT_EQ(other.first, crLf.first);
      EXPECT_EQ(other.second, crLf.second);
    }
  }
  {
    SCOPED_TRACE("the sample connection list");
    const std::string sample = readFile(SAMPLES_DIR "/CONNECT.NET");
    std::string lf = sample;
    // Drops the CR of a pair and searches again from the start until no CR LF is left. The
    // variable at needs no first value, because the condition assigns it before it is used.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    // If the sample held no CR LF, both runs would read the same text and the comparison would
    // prove nothing.
    ASSERT_NE(lf, sample);
    testkit::TempDir dir;
    writeFile(dir.file("crlf.net"), sample);
    writeFile(dir.file("lf.net"), lf);
    auto a = run(tool, {dir.file("crlf.net"), dir.file("crlf.lst")}, "");
    auto b = run(tool, {dir.file("lf.net"), dir.file("lf.lst")}, "");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(readFile(dir.file("lf.lst")), readFile(dir.file("crlf.lst")));
    // Ten bytes are five nodes. The check keeps two equally empty or cut-off outputs from passing
    // as equal.
    EXPECT_EQ(readFile(dir.file("lf.lst")).size(), 10u);
  }
}

// One more line than 65536, so a count kept in 16 bits would show 1 in place of 65537.
TEST(Bravinto, CountsEveryNodeOfAListLongerThan65535) {
  const std::uint32_t lines = 65537;
  std::string list = header;
  std::string nodes;
  for (std::uint32_t i = 0; i < lines; ++i) {
    // Runs from 1 to 65535 and then starts again, so it never gives 0, which would add a mark but
    // no node. The last two lines, i = 65535 and i = 65536, give 1 and 2.
    std::uint32_t node = i % 65535 + 1;
    // The text after the number begins with a space, which cuts short fields: "N7 board" is read
    // as "7 boa" and gives 7. With five digits the field is already full.
    list += "N" + std::to_string(node) + " board\r\n";
    // Low byte first, as the tool writes it: 258 is 0102h and becomes 02 01.
    nodes += static_cast<char>(node & 0xFF);
    nodes += static_cast<char>(node >> 8);
  }
  testkit::TempDir dir;
  writeFile(dir.file("CONNECT.NET"), list);
  testkit::RunOptions options;
  options.stdoutPath = dir.file("console.txt");
  auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")}, "", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testkit::consoleIs(readFile(dir.file("console.txt")),
                                 banner + std::string(lines, '.') + "\r\nDone! 65537 Nodes processed\r\n"));
  const std::string written = readFile(dir.file("subs.lst"));
  ASSERT_EQ(written.size(), 2u * lines);
  EXPECT_TRUE(testkit::bytesAre(written, nodes));
  // Byte 2 * 65535 is where the numbers start again, so this shows that the nodes after the
  // 65535th are written too, and in order.
  EXPECT_EQ(written.substr(2 * 65535), bytes({0x01, 0x00, 0x02, 0x00}));
}

TEST(Bravinto, UsageLineForOtherThanTwoParameters) {
  // The first element names its type, and the braced lists after it take theirs from it. The last
  // pair holds only blanks; these are dropped from around a word, which leaves nothing, so two
  // such arguments still bring the usage line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"CONNECT.NET"}, {"CONNECT.NET", "subs.lst", "x"}, {" ", "\t"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    testkit::TempDir dir;
    writeFile(dir.file("CONNECT.NET"), header + "X5\r\n");
    testkit::RunOptions options;
    auto r = testkit::runIn(dir, tool, args, "", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testkit::consoleIs(r.out, banner + usage));
    // The row with three words names both files. Neither may exist afterwards, since the number of
    // words is settled before a file is created.
    EXPECT_FALSE(fileExists(dir.file("subs.lst")));
    EXPECT_FALSE(fileExists(dir.file("x")));
    EXPECT_EQ(readFile(dir.file("CONNECT.NET")), header + "X5\r\n");
  }
}

// Words with blanks inside are refused: connconv/bravinto_safety_test.cpp.

TEST(Bravinto, FilesThatCannotBeOpenedOrCreated) {
  const std::string list = header + "X5\r\n";
  // Checked after each row, so a refusal must leave the whole fixture as it was: the input, both
  // older outputs, and no folder made for a path through "nowhere".
  const std::map<std::string, std::string> kept = {{"CONNECT.NET", list},
                                                   {"old.lst", "old contents"},
                                                   {"ro.lst", "read-only contents"},
                                                   {"nowhere", testkit::absent}};
  // In the rows that refuse the output, the input can be opened, so the message can only concern
  // the output. The last five rows name one file twice, by the same name, another path, a symbolic
  // link from either side or a hard link; comparing the names as text would catch only the first
  // of them. Opening such an output in the usual way would empty the list before it was read.
  testkit::runCases(
      tool,
      {
          {"missing connection list", {"missing.net", "old.lst"}, "", 1, banner + "Invalid Input File\r\n", kept},
          {"connection list in a missing folder",
           {"nowhere/CONNECT.NET", "old.lst"},
           "",
           1,
           banner + "Invalid Input File\r\n",
           kept},
          {"connection list is a folder", {"sub", "old.lst"}, "", 1, banner + "Invalid Input File\r\n", kept},
          {"output in a missing folder",
           {"CONNECT.NET", "nowhere/subs.lst"},
           "",
           1,
           banner + "Invalid Output File\r\n",
           kept},
          {"read-only output", {"CONNECT.NET", "ro.lst"}, "", 1, banner + "Invalid Output File\r\n", kept},
          {"output is a folder", {"CONNECT.NET", "sub"}, "", 1, banner + "Invalid Output File\r\n", kept},
          {"output is the connection list",
           {"CONNECT.NET", "CONNECT.NET"},
           "",
           1,
           banner + "Invalid Output File\r\n",
           kept},
          {"output is the connection list by another name",
           {"CONNECT.NET", "./sub/../CONNECT.NET"},
           "",
           1,
           banner + "Invalid Output File\r\n",
           kept},
          {"output is a symbolic link to the connection list",
           {"CONNECT.NET", "link.lst"},
           "",
           1,
           banner + "Invalid Output File\r\n",
           kept},
          {"output is a hard link to the connection list",
           {"CONNECT.NET", "hard.lst"},
           "",
           1,
           banner + "Invalid Output File\r\n",
           kept},
          {"connection list is a symbolic link to the output",
           {"link.lst", "CONNECT.NET"},
           "",
           1,
           banner + "Invalid Output File\r\n",
           kept},
      },
      [list](const testkit::TempDir& dir) {
        writeFile(dir.file("CONNECT.NET"), list);
        writeFile(dir.file("old.lst"), "old contents");
        writeFile(dir.file("ro.lst"), "read-only contents");
        // Replacing a file by renaming asks for permission on the folder, not on the old file. The
        // row with ro.lst therefore shows that the mode of the old file counts as well.
        chmod(dir.file("ro.lst").c_str(), 0444);
        // Serves three rows: as an input that is a folder, as an output that is a folder, and as
        // the step in "./sub/../CONNECT.NET", a path that resolves only if sub exists.
        mkdir(dir.file("sub").c_str(), 0755);
        // Asserted because a missing link would change what its rows test: as an output, link.lst
        // would then be just a new name, and the run would succeed.
        ASSERT_EQ(symlink("CONNECT.NET", dir.file("link.lst").c_str()), 0);
        ASSERT_EQ(link(dir.file("CONNECT.NET").c_str(), dir.file("hard.lst").c_str()), 0);
      });
}

// The node list file reaches its name as a new file, except where a new file would change what the
// name means: a device, a FIFO or a file of several names is written in place. A symbolic link is
// followed: the file it names is replaced, in its own folder, and the link stays a link.
TEST(Bravinto, TheNodeListFileIsReplacedOrWrittenInPlace) {
  const std::string nodes = bytes({0x05, 0x00, 0x06, 0x00});
  // Shared by the preparation of the FIFO row and the check after each run. The value -1 means
  // that no FIFO is waiting to be read, as in all the other rows.
  int reader = -1;  // the FIFO's, opened before the run
  const auto fifo = [&reader](const testkit::TempDir& dir, testkit::RunOptions&) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // O_NONBLOCK lets the open return although nobody writes yet; a plain open would wait here for
    // a writer, and the tool starts only after this step. With the reading end already open, the
    // tool's own open for writing does not wait either, and the four bytes stay in the FIFO until
    // the check reads them.
    reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  };
  // Two names for one file. Renaming a new file over subs.lst would leave other.lst with the old
  // contents, so equal contents under both names show that the file was written in place.
  const auto hardLinked = [](const testkit::TempDir& dir, testkit::RunOptions&) {
    writeFile(dir.file("subs.lst"), "old contents");
    ASSERT_EQ(link(dir.file("subs.lst").c_str(), dir.file("other.lst").c_str()), 0);
  };
  // Builds the preparation for both link rows; they differ only in whether the file that the link
  // names exists before the run. The target is relative, so it is resolved from the folder of the
  // link.
  const auto linked = [](bool exists) {
    return [exists](const testkit::TempDir& dir, testkit::RunOptions&) {
      ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
      if (exists) writeFile(dir.file("real/subs.lst"), "old contents");
      ASSERT_EQ(symlink("real/subs.lst", dir.file("link.lst").c_str()), 0);
    };
  };
  testkit::runCases(
      tool,
      {
          {"/dev/null", {"CONNECT.NET", "/dev/null"}, "", 0, done("..", "2"), {{"subs.lst", testkit::absent}}},
          {"a FIFO: its reader gets the nodes", {"CONNECT.NET", "fifo"}, "", 0, done("..", "2"), {}, fifo},
          {"a file of two names: both hold the new nodes",
           {"CONNECT.NET", "subs.lst"},
           "",
           0,
           done("..", "2"),
           {{"subs.lst", nodes}, {"other.lst", nodes}},
           hardLinked},
          {"a symbolic link into another folder",
           {"CONNECT.NET", "link.lst"},
           "",
           0,
           done("..", "2"),
           {{"real/subs.lst", nodes}},
           linked(true)},
          {"a symbolic link to a missing file",
           {"CONNECT.NET", "link.lst"},
           "",
           0,
           done("..", "2"),
           {{"real/subs.lst", nodes}},
           linked(false)},
      },
      [](const testkit::TempDir& dir) { writeFile(dir.file("CONNECT.NET"), header + "X5\r\nX6\r\n"); },
      [&reader, &nodes](const testkit::TempDir& dir, const testkit::RunResult&) {
        // True only after the FIFO row. The descriptor is closed and set back to -1, so the check
        // after a later row does not read from it again.
        if (reader >= 0) {
          char buffer[64];
          const ssize_t n = read(reader, buffer, sizeof buffer);
          close(reader);
          reader = -1;
          // read returns -1 on failure, and the test for n > 0 keeps that from becoming a huge
          // length; the comparison then fails on an empty string.
          EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), nodes);
        }
        if (testkit::fileExists(dir.file("link.lst"))) {
          // readlink writes no closing 0. The array starts as zeros and the call is given one byte
          // less than its size, so the text always ends.
          char target[64] = {};
          // 13 is the length of "real/subs.lst". If a plain file had taken the place of the link,
          // readlink would return -1.
          EXPECT_EQ(readlink(dir.file("link.lst").c_str(), target, sizeof target - 1), 13) << "no longer a link";
          EXPECT_EQ(std::string(target), "real/subs.lst");
          // Only the node list may be in the target's folder, so a working file left there under
          // another name fails the row.
          EXPECT_EQ(testkit::entriesOf(dir.file("real")), std::vector<std::string>{"subs.lst"});
        }
      });
}

// /dev/fd/3 is a link of /proc whose text names a pipe ("pipe:[N]"), no file of a folder: the
// nodes go into the pipe, the console to its own file.
TEST(Bravinto, ANodeListNamedThroughALinkToAPipeIsWrittenInPlace) {
  testkit::TempDir dir;
  writeFile(dir.file("CONNECT.NET"), header + "X5\r\nX6\r\n");
  // Redirections apply from left to right: 3>&1 first gives descriptor 3 the pipe that the test
  // reads, then >console moves standard output to a file. In the other order the nodes would go to
  // the console file too. The word after the script becomes $0, which hands over the tool's path
  // without quoting it inside the script, and exec makes the shell's exit status the tool's own.
  const auto r = testkit::runIn(dir, "/bin/sh", {"-c", "exec \"$0\" CONNECT.NET /dev/fd/3 3>&1 >console", tool}, "");
  EXPECT_EQ(r.status, 0);
  // What the test reads as standard output is here the node list; the console is checked from its
  // file.
  EXPECT_EQ(r.out, bytes({0x05, 0x00, 0x06, 0x00}));
  EXPECT_TRUE(testkit::consoleIs(readFile(dir.file("console")), done("..", "2")));
  // Shows that no file named after the pipe's text and no working file was left in the folder.
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"CONNECT.NET", "console"}));
}

// A failed write ends with the report, and the node list file named keeps what it held before:
// the new one never reaches its name.
TEST(Bravinto, FailedWritesEndThroughTheFatalReport) {
  testkit::TempDir dir;
  // The names that may remain in the folder after a failed run; a new node list left behind under
  // another name would add one. The blocks below share the folder, and each writes its files again
  // before its run.
  const std::vector<std::string> entries = {"CONNECT.NET", "subs.lst"};
  {
    SCOPED_TRACE("full disk: the held-back node numbers fail when the node list file is closed");
    writeFile(dir.file("CONNECT.NET"), header + "X5\r\nX6\r\n");
    // Writes to /dev/full fail for lack of space, while opening it succeeds, so the failure comes
    // during the run and not as a refused output.
    auto r = run(tool, {dir.file("CONNECT.NET"), "/dev/full"}, "");
    EXPECT_EQ(r.status, 101);
    // Both marks and their line end come before the report: the numbers are held back, so nothing
    // fails until the file is closed.
    EXPECT_TRUE(
        testkit::consoleIs(r.out, banner + "..\r\n" + testkit::report(101, testkit::bravintoAt::closeNodeList)));
  }
  {
    SCOPED_TRACE("file size limit: the held-back node numbers fail when the node list file is closed");
    writeFile(dir.file("CONNECT.NET"), header + "X5\r\nX6\r\nX7\r\n");
    writeFile(dir.file("subs.lst"), "old contents");
    testkit::RunOptions options;
    // Three nodes need six bytes, two more than the limit allows.
    options.fileSizeLimit = 4;
    auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")}, "", options);
    EXPECT_EQ(r.status, 101);
    EXPECT_TRUE(
        testkit::consoleIs(r.out, banner + "...\r\n" + testkit::report(101, testkit::bravintoAt::closeNodeList)));
    EXPECT_EQ(readFile(dir.file("subs.lst")), "old contents");
    EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
  }
  {
    SCOPED_TRACE("file size limit inside the loop: the report follows the marks on their line");
    std::string list = header;
    // 40000 nodes make 80000 bytes, more than the tool holds back, so it has to write while it is
    // still reading lines. That moves the failure from the close into the loop.
    for (int i = 1; i <= 40000; ++i) list += "X" + std::to_string(i) + "\r\n";
    writeFile(dir.file("CONNECT.NET"), list);
    writeFile(dir.file("subs.lst"), "old contents");
    testkit::RunOptions options;
    options.fileSizeLimit = 1000;
    auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")}, "", options);
    EXPECT_EQ(r.status, 101);
    const std::string report = testkit::report(101, testkit::bravintoAt::writeNode);
    // Checked first, because the lengths below are unsigned differences: with a shorter output
    // they would wrap round, and substr could throw.
    ASSERT_GT(r.out.size(), banner.size() + report.size());
    EXPECT_EQ(r.out.substr(0, banner.size()), banner);
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);
    const std::string marks = r.out.substr(banner.size(), r.out.size() - banner.size() - report.size());
    // The limit of 1000 bytes has room for 500 nodes. More marks than that show that the numbers
    // were held back before the write failed, and fewer than 40000 that the run stopped inside the
    // loop. The exact number depends on the size of the buffer, so only these limits are tested.
    EXPECT_GT(marks.size(), 500u);
    EXPECT_LT(marks.size(), 40000u);
    // Only dots may stand between banner and report, so no line end comes before the report here,
    // unlike in the blocks where the close fails.
    EXPECT_EQ(marks, std::string(marks.size(), '.'));
    EXPECT_EQ(readFile(dir.file("subs.lst")), "old contents");
    EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
  }
  {
    SCOPED_TRACE("console output that cannot be written is not success, and puts no node list in place");
    writeFile(dir.file("CONNECT.NET"), header + "X5\r\n");
    writeFile(dir.file("subs.lst"), "old contents");
    testkit::RunOptions options;
    // Only the console fails here; the node list could be written. The old contents must stay all
    // the same, so the new file may take its name only after the console has been written out.
    options.stdoutPath = "/dev/full";
    auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")}, "", options);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(readFile(dir.file("subs.lst")), "old contents");
    EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
  }
}

TEST(Bravinto, OnATerminal) {
  testkit::TempDir dir;
  writeFile(dir.file("CONNECT.NET"), header + "X5\r\n\r\nX6\r\n");
  testkit::Terminal term(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")});
  // Waits for the tool to end before the screen is compared, so that the text is complete.
  EXPECT_EQ(term.wait(), 0);
  // The same bytes are expected as with redirected output. The empty line between X5 and X6 adds
  // no mark, hence two marks for two nodes.
  EXPECT_TRUE(testkit::consoleIs(term.screen(), done("..", "2")));
  EXPECT_EQ(readFile(dir.file("subs.lst")), bytes({0x05, 0x00, 0x06, 0x00}));
}

}  // namespace
