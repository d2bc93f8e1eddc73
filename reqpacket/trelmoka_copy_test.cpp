// SPDX-License-Identifier: MIT
// TRELMOKA two-file mode, run as an operator runs it: an existing packet file copied record by
// record behind its dump on the console, then the request record; exact console bytes, exit
// statuses and the output packet file's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/heldfiles.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::le16;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

// Drives the tool as a separate process with two packet file names and checks three things against
// each other: the exit status, the console bytes and the files left in the folder. The expected
// output is the input's own bytes followed by one request record, or on a failure the part copied
// before it. copyRun builds table cases for testkit::runCases, while runCopy makes a single run
// whose result the caller judges. The later tests talk to a terminal or a pipe in steps, and the
// last one derives its expectations from generated packet files. The node list, the answers and
// the closing dialogue are shared, so a change to one of them has to be carried into the others.
const std::string tool = TRELMOKA_PATH;

using Fields = testkit::Header;
using testkit::bytes;
using testkit::header;
using testkit::requestRecord;

// One entry, node 5, low byte first. The length 2 is given because the text form of the
// constructor would stop at the 0 byte and leave an odd one-byte list.
const std::string nodeList = std::string("\x05\0", 2);
// What the tool shows once the copy is done, with the node list and the answer 3101. It starts
// right behind the last record's ">" because the copy ends without a line end. The answers
// themselves are not part of it, so each prompt is followed directly by the tool's next text. "
// @5" is the entry of nodeList and has to change with it.
const std::string dialogue =
    "File to Read in Node from? Input File Registered... Size: 1\r\n"
    "What Node should responses be sent to? Number of boards sending to: 1\r\n @5Done!\r\n";

// What one runCopy leaves for its caller to judge. The out member holds the packet file's bytes,
// or testkit::absent when no such file exists after the run.
struct Result {
  testkit::RunResult run;
  std::string out;
};

// Yesterday's packet, which the output packet file holds before a run.
const std::string yesterday = requestRecord(42, std::string("\x09\0", 2));

// How the output packet file stands before a run: missing; yesterday's packet, replaced whole; or
// yesterday's packet under a second name too, so that it is written in place.
enum class Before { missing, replaced, inPlace };

// Runs "trelmoka in.pkt out.pkt" in a fresh folder holding the input and n.lst, answering the
// node list name and the response node 3101. The input file must come out unchanged, and nothing
// but the packet file may be left beside it.
Result runCopy(const std::string& input, Before before) {
  testkit::TempDir dir;
  writeFile(dir.file("in.pkt"), input);
  writeFile(dir.file("n.lst"), nodeList);
  if (before != Before::missing) writeFile(dir.file("out.pkt"), yesterday);
  // A hard link gives the file a second name. Replacing out.pkt by a new file would leave keep.pkt
  // with the old bytes, so this is the arrangement in which the tool has to write into the
  // existing file.
  if (before == Before::inPlace) {
    EXPECT_EQ(link(dir.file("out.pkt").c_str(), dir.file("keep.pkt").c_str()), 0);
  }
  testkit::RunOptions options;
  Result r;
  // The two answers are given in the order the tool asks: the node list name, then the response
  // node. The file names are relative to the folder, so the run has to take place in it.
  r.run = testkit::runIn(dir, tool, {"in.pkt", "out.pkt"}, "n.lst\n3101\n", options);
  r.out = testkit::contentOf(dir, "out.pkt");
  EXPECT_EQ(readFile(dir.file("in.pkt")), input);
  if (before == Before::inPlace) {
    // Both names must show the same bytes, whether the run succeeded or failed. A tool that had
    // put a new file under out.pkt would leave yesterday's packet in keep.pkt and be caught here.
    EXPECT_TRUE(readFile(dir.file("keep.pkt")) == r.out) << "the second name shows another file";
    EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"in.pkt", "keep.pkt", "n.lst", "out.pkt"}));
  } else {
    std::vector<std::string> left = {"in.pkt", "n.lst"};
    // A missing out.pkt is a legal outcome and is left to the caller's comparison. The list of
    // names still has to match exactly, so a working file forgotten by the tool fails the run.
    if (r.out != testkit::absent) left.push_back("out.pkt");
    EXPECT_EQ(testkit::entriesOf(dir.path()), left);
  }
  return r;
}

// "trelmoka in.pkt out.pkt" in a fresh folder holding the input and n.lst, answering the node list
// name and the response node 3101; the input comes out unchanged.
testkit::ToolCase copyRun(std::string name, const std::string& input, int status, const std::string& console,
                          const std::string& out) {
  // The members follow the order of ToolCase: name, parameters, console input, exit status,
  // console bytes, files expected afterwards, and the setup. The setup holds its own copy of the
  // input because it is called after this function has returned, when a reference to the parameter
  // could refer to a string that is gone.
  return {std::move(name),
          {"in.pkt", "out.pkt"},
          "n.lst\n3101\n",
          status,
          console,
          {{"out.pkt", out}, {"in.pkt", input}},
          [input](const testkit::TempDir& dir, testkit::RunOptions&) {
            writeFile(dir.file("in.pkt"), input);
            writeFile(dir.file("n.lst"), nodeList);
          }};
}

TEST(TrelmokaCopy, TheThirtySevenByteExample) {
  // A header of 24 bytes, a list of 4 and a body of 9 make the 37. The bytes 1D 0C are 0C1Dh =
  // 3101, the sending node; the two list entries are 0Ah = 10 and 14h = 20. The body length 9
  // counts "hello" with its 0 byte, 6 bytes taken by the title, and "xyz", the 3 bytes left for
  // copyBytes.
  const std::string input = bytes({0x00, 0x00, 0x00, 0x00, 0x1D, 0x0C, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                   0x14, 0x00, 'H',  'e',  'l',  'l',  'o',  0x00, 'x',  'y',  'z'});
  ASSERT_EQ(input.size(), 37u);
  // Input and output are spelled out in bytes here instead of being built by header and
  // requestRecord, so an error in those helpers cannot cancel itself out. The appended record is
  // 27 bytes: 24 of header, the entry 05 00 and a body of one 0 byte.
  testkit::runCases(
      tool, {copyRun("the example", input, 0,
                     "First Record:\r\n"
                     " From: 1@3101  To: 0@0\r\n"
                     "  2.0\r\n"
                     "Size: 9  Comp: 0\r\n"
                     " @10 @20\r\n"
                     "\r\n"
                     "Message:\r\n"
                     ">HELLO<\r\n"
                     ">File to Read in Node from? Input File Registered... Size: 1\r\n"
                     "What Node should responses be sent to? Number of boards sending to: 1\r\n"
                     " @5Done!\r\n",
                     input + bytes({0x00, 0x00, 0x00, 0x00, 0x1D, 0x0C, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}))});
}

TEST(TrelmokaCopy, RecordsAreCopiedWhileShown) {
  std::string body70000;
  for (int i = 0; i < 70000; ++i) body70000 += static_cast<char>(i % 251);
  const std::string title300(300, 'q');
  // The dump runs up to the closing ">" of the last record, whose opaqueLong the request record carries.
  const auto copied = [](std::string name, const std::string& input, const std::string& dump,
                         std::uint32_t opaqueLong) {
    return copyRun(std::move(name), input, 0, dump + dialogue, input + requestRecord(3101, nodeList, opaqueLong));
  };
  testkit::runCases(
      tool,
      {
          copied("two records: the second starts after the first's closing mark",
                 header({.toNode = 300,
                         .toUser = 7,
                         .fromNode = 1,
                         .fromUser = 2,
                         .mainType = 1,
                         .minorType = 1,
                         .opaqueLong = 0x11,
                         .bodyLength = 3,
                         .comp = 4}) +
                     "abc" +
                     header({.fromNode = 0xFFFF,
                             .mainType = 20,
                             .listLength = 1,
                             .opaqueLong = 0x0A0B0C0D,
                             .bodyLength = 1,
                             .comp = 0x8000}) +
                     std::string("\xFF\xFF\0", 3),
                 "First Record:\r\n From: 2@1  To: 7@300\r\n  1.1\r\nSize: 3  Comp: 4\r\n\r\n\r\nMessage:\r\n>"
                 "First Record:\r\n From: 0@65535  To: 0@0\r\n  20.0\r\nSize: 1  Comp: 32768\r\n "
                 "@65535\r\n\r\nMessage:\r\n>",
                 0x0A0B0C0D),
          copied("main type 9: no title, the whole body copied",
                 header({.fromNode = 3101,
                         .fromUser = 1,
                         .mainType = 9,
                         .minorType = 42,
                         .listLength = 1,
                         .opaqueLong = 0x80000001,
                         .bodyLength = 6}) +
                     le16(3101) + std::string("ab\0cd\0", 6),
                 "First Record:\r\n From: 1@3101  To: 0@0\r\n  9.42\r\nSize: 6  Comp: 0\r\n @3101\r\n\r\nMessage:\r\n>",
                 0x80000001),
          copied("main type 2 whose body begins with a 0 byte",
                 header({.toNode = 2, .toUser = 1, .mainType = 2, .bodyLength = 4}) + std::string("\0abc", 4),
                 "First Record:\r\n From: 0@0  To: 1@2\r\n  2.0\r\nSize: 4  Comp: 0\r\n\r\n\r\nMessage:\r\n>", 0),
          copied("a title of 300 letters shows 255",
                 header({.toNode = 9, .toUser = 9, .mainType = 5, .minorType = 3, .bodyLength = 302}) + title300 +
                     std::string("\0!", 2),
                 "First Record:\r\n From: 0@0  To: 9@9\r\n  5.3\r\nSize: 302  Comp: 0\r\n\r\n\r\nMessage:\r\n>" +
                     std::string(255, 'Q') + "<\r\n>",
                 0),
          copied("a title of 100000 letters runs across the read-ahead",
                 header({.toNode = 9, .toUser = 9, .mainType = 2, .bodyLength = 100002}) + std::string(100000, 'q') +
                     std::string("\0!", 2),
                 "First Record:\r\n From: 0@0  To: 9@9\r\n  2.0\r\nSize: 100002  Comp: 0\r\n\r\n\r\nMessage:\r\n>" +
                     std::string(255, 'Q') + "<\r\n>",
                 0),
          // The header and 65,512 letters fill the first read-ahead: the closing 0 is the first byte
          // of the next.
          copied("a title whose closing 0 begins a read-ahead",
                 header({.toNode = 9, .toUser = 9, .mainType = 2, .bodyLength = 65515}) + std::string(65512, 'q') +
                     std::string("\0!!", 3),
                 "First Record:\r\n From: 0@0  To: 9@9\r\n  2.0\r\nSize: 65515  Comp: 0\r\n\r\n\r\nMessage:\r\n>" +
                     std::string(255, 'Q') + "<\r\n>",
                 0),
          copied("only a to z are turned to upper case",
                 header({.toNode = 1, .mainType = 3, .bodyLength = 19}) + "a1z!{`@[Z\x80\xE9\xFF\x01~" +
                     std::string(1, '\0') + "tail",
                 "First Record:\r\n From: 0@0  To: 0@1\r\n  3.0\r\nSize: 19  Comp: 0\r\n\r\n\r\nMessage:\r\n"
                 ">A1Z!{`@[Z\x80\xE9\xFF\x01~<\r\n>",
                 0),
          copied("user 0 at node 5 with listLength 3 has no list",
                 header({.toNode = 5, .mainType = 9, .listLength = 3, .bodyLength = 6}) +
                     std::string("\x01\0\x02\0\x03\0", 6),
                 "First Record:\r\n From: 0@0  To: 0@5\r\n  9.0\r\nSize: 6  Comp: 0\r\n\r\n\r\nMessage:\r\n>", 0),
          copied(
              "user 3 at node 0 has no list",
              header({.toUser = 3, .mainType = 9, .listLength = 2, .bodyLength = 4}) + std::string("\x01\0\x02\0", 4),
              "First Record:\r\n From: 0@0  To: 3@0\r\n  9.0\r\nSize: 4  Comp: 0\r\n\r\n\r\nMessage:\r\n>", 0),
          copied(
              "user 0 at node 0 with an empty list", header({.mainType = 2, .bodyLength = 3}) + std::string("Hi\0", 3),
              "First Record:\r\n From: 0@0  To: 0@0\r\n  2.0\r\nSize: 3  Comp: 0\r\n\r\n\r\nMessage:\r\n>HI<\r\n>", 0),
          copied("a body of 70000 bytes, then the next record",
                 header({.toNode = 4, .mainType = 9, .bodyLength = 70000}) + body70000 +
                     header({.toNode = 4, .mainType = 2, .opaqueLong = 3, .bodyLength = 5}) + std::string("next\0", 5),
                 "First Record:\r\n From: 0@0  To: 0@4\r\n  9.0\r\nSize: 70000  Comp: 0\r\n\r\n\r\nMessage:\r\n>"
                 "First Record:\r\n From: 0@0  To: 0@4\r\n  2.0\r\nSize: 5  Comp: 0\r\n\r\n\r\nMessage:\r\n>NEXT<\r\n>",
                 3),
          copied("main type 3 whose title runs past bodyLength",
                 header({.toNode = 6, .mainType = 3, .bodyLength = 2}) + std::string("longtitle\0", 10) +
                     header({.toNode = 6, .mainType = 9, .bodyLength = 1}) + "z",
                 "First Record:\r\n From: 0@0  To: 0@6\r\n  3.0\r\nSize: 2  Comp: "
                 "0\r\n\r\n\r\nMessage:\r\n>LONGTITLE<\r\n>"
                 "First Record:\r\n From: 0@0  To: 0@6\r\n  9.0\r\nSize: 1  Comp: 0\r\n\r\n\r\nMessage:\r\n>",
                 0),
      });
}

// A failed copy leaves an output packet file that it replaces as it was, or missing; one written in
// place holds exactly the bytes copied before the failure.
TEST(TrelmokaCopy, FailuresLeaveTheOutputAsItWasOrInPlaceAPrefixOfTheInput) {
  const std::string record = header({.toNode = 8, .mainType = 9, .bodyLength = 1}) + "x";
  const std::string recordDump =
      "First Record:\r\n From: 0@0  To: 0@8\r\n  9.0\r\nSize: 1  Comp: 0\r\n\r\n\r\nMessage:\r\n>";
  const std::string listHeader = header({.listLength = 3, .bodyLength = 0});
  const std::string longBody = header({.toNode = 1, .mainType = 9, .bodyLength = 70000}) + std::string(69999, 'b');
  std::vector<testkit::ToolCase> cases;
  // Each failure three times: with no output packet file, over yesterday's packet, and over
  // yesterday's packet that has a second name, keep.pkt.
  const auto failed = [&cases](const std::string& name, const std::string& input, const std::string& answers,
                               int status, const std::string& console, const std::string& prefix) {
    testkit::ToolCase c = copyRun(name + ", no packet before", input, status, console, testkit::absent);
    c.input = answers;
    cases.push_back(c);
    c.name = name + ", over yesterday's packet";
    c.files["out.pkt"] = yesterday;
    const auto write = c.setup;
    c.setup = [write](const testkit::TempDir& dir, testkit::RunOptions& o) {
      write(dir, o);
      writeFile(dir.file("out.pkt"), yesterday);
    };
    cases.push_back(c);
    c.name = name + ", in place";
    c.files["out.pkt"] = prefix;
    c.files["keep.pkt"] = prefix;
    c.setup = [write](const testkit::TempDir& dir, testkit::RunOptions& o) {
      write(dir, o);
      writeFile(dir.file("out.pkt"), yesterday);
      ASSERT_EQ(link(dir.file("out.pkt").c_str(), dir.file("keep.pkt").c_str()), 0);
    };
    cases.push_back(c);
  };
  failed("an empty input", "", "", 100, testkit::report(100, testkit::trelmokaAt::readHeader), "");
  failed("a header cut short", record.substr(0, 23), "", 100, testkit::report(100, testkit::trelmokaAt::readHeader),
         "");
  failed("ten stray bytes after the last record", record + record + "0123456789", "", 100,
         recordDump + recordDump + testkit::report(100, testkit::trelmokaAt::readHeader), record + record);
  failed("a list entry cut short", listHeader + std::string("\x0A\0\x14", 3), "", 100,
         "First Record:\r\n From: 0@0  To: 0@0\r\n  0.0\r\nSize: 0  Comp: 0\r\n @10" +
             testkit::report(100, testkit::trelmokaAt::readEntry),
         listHeader + std::string("\x0A\0", 2));
  failed("a title with no 0 byte", header({.toNode = 1, .mainType = 2, .bodyLength = 10}) + "abc", "", 100,
         "First Record:\r\n From: 0@0  To: 0@1\r\n  2.0\r\nSize: 10  Comp: 0\r\n\r\n\r\nMessage:\r\n" +
             testkit::report(100, testkit::trelmokaAt::readTitleByte),
         header({.toNode = 1, .mainType = 2, .bodyLength = 10}) + "abc");
  failed("a title of 100000 bytes with no 0 byte",
         header({.toNode = 1, .mainType = 5, .bodyLength = 200000}) + std::string(100000, 'x'), "", 100,
         "First Record:\r\n From: 0@0  To: 0@1\r\n  5.0\r\nSize: 200000  Comp: 0\r\n\r\n\r\nMessage:\r\n" +
             testkit::report(100, testkit::trelmokaAt::readTitleByte),
         header({.toNode = 1, .mainType = 5, .bodyLength = 200000}) + std::string(100000, 'x'));
  failed("a bodyLength of FFFFFFFF", header({.toNode = 1, .mainType = 9, .bodyLength = 0xFFFFFFFF}) + "abc", "", 100,
         "First Record:\r\n From: 0@0  To: 0@1\r\n  9.0\r\nSize: 4294967295  Comp: 0\r\n\r\n\r\nMessage:\r\n" +
             testkit::report(100, testkit::trelmokaAt::copyBody),
         header({.toNode = 1, .mainType = 9, .bodyLength = 0xFFFFFFFF}) + "abc");
  failed("a bodyLength of 80000000h",
         header({.toNode = 1, .mainType = 3, .bodyLength = 0x80000000}) + std::string("T\0", 2), "", 100,
         "First Record:\r\n From: 0@0  To: 0@1\r\n  3.0\r\nSize: 2147483648  Comp: 0\r\n\r\n\r\nMessage:\r\n"
         ">T<\r\n" +
             testkit::report(100, testkit::trelmokaAt::copyBody),
         header({.toNode = 1, .mainType = 3, .bodyLength = 0x80000000}) + std::string("T\0", 2));
  failed("a body of 70000 bytes cut one short", longBody, "", 100,
         "First Record:\r\n From: 0@0  To: 0@1\r\n  9.0\r\nSize: 70000  Comp: 0\r\n\r\n\r\nMessage:\r\n" +
             testkit::report(100, testkit::trelmokaAt::copyBody),
         longBody);
  failed("the node list cannot be opened", record, "missing.lst\n", 2,
         recordDump + "File to Read in Node from? " + testkit::report(2, testkit::trelmokaAt::openNodeList), record);
  failed("the node list is too long", record, "big.lst\n5\n", 1,
         recordDump +
             "File to Read in Node from? Input File Registered... Size: 1\r\n"
             "What Node should responses be sent to? Node List File Too Long: at most 65535 Nodes\r\n",
         record);
  testkit::runCases(tool, cases,
                    [](const testkit::TempDir& dir) { writeFile(dir.file("big.lst"), std::string(131072, '\x01')); });
}

TEST(TrelmokaCopy, AnInputThatCannotBeOpenedEndsBeforeTheOutputIsCreated) {
  const std::string record = header({.toNode = 8, .mainType = 9, .bodyLength = 1}) + "x";
  testkit::runCases(
      tool,
      {
          {"missing input",
           {"missing.pkt", "out.pkt"},
           "n.lst\n5\n",
           2,
           testkit::report(2, testkit::trelmokaAt::openInput),
           {{"out.pkt", testkit::absent}, {"in.pkt", record}}},
          {"input in a missing folder",
           {"nowhere/in.pkt", "out.pkt"},
           "n.lst\n5\n",
           3,
           testkit::report(3, testkit::trelmokaAt::openInput),
           {{"out.pkt", testkit::absent}, {"in.pkt", record}}},
          {"a read-only input is only read, so it is copied",
           {"ro.pkt", "out.pkt"},
           "n.lst\n5\n",
           0,
           "First Record:\r\n From: 0@0  To: 0@8\r\n  9.0\r\nSize: 1  Comp: 0\r\n\r\n\r\nMessage:\r\n>" + dialogue,
           {{"out.pkt", record + requestRecord(5, nodeList)}, {"ro.pkt", record}}},
          {"input is a folder",
           {"sub", "out.pkt"},
           "n.lst\n5\n",
           5,
           testkit::report(5, testkit::trelmokaAt::openInput),
           {{"out.pkt", testkit::absent}, {"in.pkt", record}}},
          {"output in a missing folder",
           {"in.pkt", "nowhere/out.pkt"},
           "n.lst\n5\n",
           3,
           testkit::report(3, testkit::trelmokaAt::createOutput),
           {{"out.pkt", testkit::absent}, {"in.pkt", record}}},
      },
      [&](const testkit::TempDir& dir) {
        writeFile(dir.file("in.pkt"), record);
        writeFile(dir.file("ro.pkt"), record);
        chmod(dir.file("ro.pkt").c_str(), 0444);
        writeFile(dir.file("n.lst"), nodeList);
        mkdir(dir.file("sub").c_str(), 0755);
      });
}

TEST(TrelmokaCopy, TheSameFileAsInputAndOutputIsRefused) {
  const std::string input = header({.toNode = 8, .mainType = 2, .bodyLength = 3}) + std::string("ab\0", 3);
  // The tool compares the files after it has opened the input and created the output, so creating
  // must not have emptied an existing file by then: each case expects in.pkt with its bytes. Three
  // of the four cases use a different name for the same file, which a comparison of names would
  // let through.
  testkit::runCases(tool,
                    {
                        {"the same name",
                         {"in.pkt", "in.pkt"},
                         "n.lst\n5\n",
                         1,
                         "Input and Output Packet Files are the Same File\r\n",
                         {{"in.pkt", input}}},
                        {"another spelling",
                         {"in.pkt", "./sub/../in.pkt"},
                         "n.lst\n5\n",
                         1,
                         "Input and Output Packet Files are the Same File\r\n",
                         {{"in.pkt", input}}},
                        {"a hard link",
                         {"in.pkt", "hard.pkt"},
                         "n.lst\n5\n",
                         1,
                         "Input and Output Packet Files are the Same File\r\n",
                         {{"in.pkt", input}}},
                        {"a symbolic link",
                         {"in.pkt", "soft.pkt"},
                         "n.lst\n5\n",
                         1,
                         "Input and Output Packet Files are the Same File\r\n",
                         {{"in.pkt", input}}},
                    },
                    [&](const testkit::TempDir& dir) {
                      writeFile(dir.file("in.pkt"), input);
                      writeFile(dir.file("n.lst"), nodeList);
                      // The folder has to exist, since the path "./sub/../in.pkt" is resolved
                      // through it.
                      mkdir(dir.file("sub").c_str(), 0755);
                      ASSERT_EQ(link(dir.file("in.pkt").c_str(), dir.file("hard.pkt").c_str()), 0);
                      // The link's target is relative to the folder the link is in, so it reaches
                      // in.pkt wherever the temporary folder lies.
                      ASSERT_EQ(symlink("in.pkt", dir.file("soft.pkt").c_str()), 0);
                    });
}

TEST(TrelmokaCopy, ALargeBodyIsCopiedWhole) {
  // 9 * 1048576 + 7 = 9437191 bytes, the size in the expected dump. The extra 7 make the body end
  // in the middle of a block.
  std::string body(9 * 1024 * 1024 + 7, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& b : body) b = static_cast<char>(random());
  const auto bodyLength = static_cast<std::uint32_t>(body.size());
  // The titled record behind the body shows that the copy stopped at the right byte: one byte more
  // or less and its header would be decoded wrongly. Its opaqueLong 9 must turn up in the request
  // record.
  const std::string input = header({.toNode = 2, .mainType = 9, .bodyLength = bodyLength}) + body +
                            header({.toNode = 3, .mainType = 2, .opaqueLong = 9, .bodyLength = 3}) +
                            std::string("ok\0", 3);
  testkit::runCases(
      tool,
      {copyRun("9 MiB and 7 bytes, then a titled record", input, 0,
               "First Record:\r\n From: 0@0  To: 0@2\r\n  9.0\r\nSize: 9437191  Comp: 0\r\n\r\n\r\nMessage:\r\n>"
               "First Record:\r\n From: 0@0  To: 0@3\r\n  2.0\r\nSize: 3  Comp: 0\r\n\r\n\r\nMessage:\r\n>OK<\r\n>" +
                   dialogue,
               input + requestRecord(3101, nodeList, 9))});
}

TEST(TrelmokaCopy, ADumpManyTimesTheConsoleBufferIsShownWhole) {
  // Numbers of every width from 1 to 5 digits, lists and titles, about 500 KB of dump text.
  std::mt19937 random(11);
  // The argument may be up to 65536, which gives 0 to 65535 and still fits the 16-bit result.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint16_t>(random() % n); };
  std::string input;
  std::string dump;
  for (int i = 0; i < 5000; ++i) {
    Fields f;
    // Every third record is sent to user 0 at node 0 and may carry a list. The others draw their
    // address at random and could hit 0@0 as well, but their listLength stays 0, so no entries are
    // expected for them.
    const bool listed = i % 3 == 0;
    f.toNode = listed ? 0 : pick(65536);
    f.toUser = listed ? 0 : pick(10);
    f.fromNode = pick(65536);
    f.fromUser = pick(1000);
    f.mainType = i % 2 == 0 ? 2 : 9;
    f.minorType = pick(100);
    f.comp = pick(65536);
    std::string entries;
    std::string shown;
    if (listed) {
      // Zero to three entries; a list of none must show just the line ends.
      f.listLength = pick(4);
      for (int e = 0; e < f.listLength; ++e) {
        std::uint16_t node = pick(65536);
        entries += le16(node);
        shown += " @" + std::to_string(node);
      }
    }
    std::string body = f.mainType == 2 ? std::string("title ") + std::to_string(i) + std::string(1, '\0') : "body";
    // Five of the 5000 records get a long body. Their numbers, 999 to 4999, are odd, so they have
    // main type 9 and the added bytes are copied without appearing in the dump.
    if (i % 1000 == 999) body += std::string(123456, 'b');
    f.bodyLength = static_cast<std::uint32_t>(body.size());
    input += header(f);
    input += entries;
    input += body;
    // The pieces follow the order in which copyPacket writes them: addresses, types, size, list
    // entries, and the heading of the message. The size can be printed as unsigned here because
    // these bodies stay far below the point where the tool's signed number turns negative.
    for (const std::string& piece :
         {std::string("First Record:\r\n From: "), std::to_string(f.fromUser), std::string("@"),
          std::to_string(f.fromNode), std::string("  To: "), std::to_string(f.toUser), std::string("@"),
          std::to_string(f.toNode), std::string("\r\n  "), std::to_string(f.mainType), std::string("."),
          std::to_string(f.minorType), std::string("\r\nSize: "), std::to_string(f.bodyLength), std::string("  Comp: "),
          std::to_string(f.comp), std::string("\r\n"), shown, std::string("\r\n\r\nMessage:\r\n")})
      dump += piece;
    if (f.mainType == 2) dump += ">TITLE " + std::to_string(i) + "<\r\n";
    dump += ">";
  }
  // Keeps the test to its purpose: should the generated dump shrink to 458752 bytes or less, the
  // run would no longer press the console output hard enough.
  ASSERT_GT(dump.size(), 7u * 64 * 1024);
  testkit::runCases(tool, {copyRun("5000 records", input, 0, dump + dialogue, input + requestRecord(3101, nodeList))});
}

TEST(TrelmokaCopy, AFullDiskEndsWithAShortWrite) {
  // The body must be far larger than what the output holds back before writing. With a short one,
  // no write would reach the device during the copy and the failure would come at a later step.
  const std::string input = header({.toNode = 2, .mainType = 9, .bodyLength = 200000}) + std::string(200000, 'w');
  testkit::TempDir dir;
  writeFile(dir.file("in.pkt"), input);
  // The device /dev/full accepts being opened and refuses each write for lack of space. No answers
  // are supplied, since the run ends inside the copy; the report is matched by its number 101 with
  // any location.
  auto r = run(tool, {dir.file("in.pkt"), "/dev/full"}, "");
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(testkit::consoleIs(
      r.out, "First Record:\r\n From: 0@0  To: 0@2\r\n  9.0\r\nSize: 200000  Comp: 0\r\n\r\n\r\nMessage:\r\n" +
                 testkit::anyReport(101)));
}

TEST(TrelmokaCopy, OnATerminalTheFirstPromptFollowsTheLastClosingMark) {
  testkit::TempDir dir;
  writeFile(dir.file("in.pkt"), header({.toNode = 1, .mainType = 5, .bodyLength = 4}) + std::string("abc\0", 4));
  writeFile(dir.file("n.lst"), nodeList);
  testkit::Terminal term(tool, {"in.pkt", "out.pkt"}, dir.path());
  // The prompt has to stand directly behind the closing ">". Waiting for it also makes sure that
  // the tool is asking before the answer is typed, and a missing prompt ends the test here.
  ASSERT_TRUE(term.waitFor("Message:\r\n>ABC<\r\n>File to Read in Node from? "));
  // The carriage return is what the Enter key sends on a terminal, unlike the line feed in the
  // piped runs.
  term.type("n.lst\r");
  ASSERT_TRUE(term.waitFor("What Node should responses be sent to? "));
  term.type("12\r");
  EXPECT_EQ(term.wait(), 0);
  EXPECT_EQ(readFile(dir.file("out.pkt")), header({.toNode = 1, .mainType = 5, .bodyLength = 4}) +
                                               std::string("abc\0", 4) + requestRecord(12, nodeList, 0));
}

// A copy of a few hundred bytes stays far below what the output holds back before writing; still,
// while the tool waits for the first answer on a pipe, every copied byte is already in the new file
// beside yesterday's packet, which keeps its bytes until the new one is whole.
TEST(TrelmokaCopy, WaitingForTheFirstAnswerTheNewFileHoldsEveryCopiedByte) {
  const std::string input =
      header({.toNode = 7, .toUser = 1, .fromNode = 3101, .fromUser = 2, .mainType = 2, .bodyLength = 60}) +
      "greetings" + std::string(1, '\0') + std::string(50, 'g') +
      header({.fromNode = 12, .mainType = 9, .listLength = 2, .opaqueLong = 5, .bodyLength = 100}) + le16(40) +
      le16(41) + std::string(100, 'b') +
      header({.toNode = 9, .toUser = 3, .mainType = 5, .opaqueLong = 0x01020304, .bodyLength = 150}) + "last" +
      std::string(1, '\0') + std::string(145, 'l');
  ASSERT_EQ(input.size(), 3 * 24 + 60 + 4 + 100 + 150u);
  const std::string dump =
      "First Record:\r\n From: 2@3101  To: 1@7\r\n  2.0\r\nSize: 60  Comp: 0\r\n\r\n\r\nMessage:\r\n>GREETINGS<\r\n>"
      "First Record:\r\n From: 0@12  To: 0@0\r\n  9.0\r\nSize: 100  Comp: 0\r\n @40 @41\r\n\r\nMessage:\r\n>"
      "First Record:\r\n From: 0@0  To: 3@9\r\n  5.0\r\nSize: 150  Comp: 0\r\n\r\n\r\nMessage:\r\n>LAST<\r\n>";
  testkit::TempDir dir;
  writeFile(dir.file("in.pkt"), input);
  writeFile(dir.file("n.lst"), nodeList);
  writeFile(dir.file("out.pkt"), yesterday);
  testkit::Child child(tool, {"in.pkt", "out.pkt"}, testkit::inFolder(dir));
  ASSERT_TRUE(child.waitFor(dump + "File to Read in Node from? ")) << child.out();
  // The new file has no name yet: nothing of it shows in the folder.
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"in.pkt", "n.lst", "out.pkt"}));
  const std::vector<std::string> beside = testkit::newFilesHeldBy(child.pid(), dir.path());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_TRUE(readFile(beside[0]) == input)
      << readFile(beside[0]).size() << " of the " << input.size() << " copied bytes are in the file";
  EXPECT_EQ(readFile(dir.file("out.pkt")), yesterday);
  ASSERT_TRUE(child.type("n.lst\n"));
  ASSERT_TRUE(child.waitFor("What Node should responses be sent to? ")) << child.out();
  EXPECT_TRUE(readFile(beside[0]) == input);
  EXPECT_EQ(readFile(dir.file("out.pkt")), yesterday);
  ASSERT_TRUE(child.type("3101\n"));
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(testkit::consoleIs(child.out(), dump + dialogue));
  EXPECT_TRUE(readFile(dir.file("out.pkt")) == input + requestRecord(3101, nodeList, 0x01020304));
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"in.pkt", "n.lst", "out.pkt"}));
}

// A generated packet file with what a copy of any prefix of it must leave behind.
struct Generated {
  std::string bytes;
  // Offsets where a complete record ends, with that record's opaqueLong.
  std::vector<std::pair<std::size_t, std::uint32_t>> recordEnds;
  // [start, end) of every header and list entry: a read cut short inside one writes none of it.
  std::vector<std::pair<std::size_t, std::size_t>> units;

  // The range is noted before the bytes are added, as its start is the present size. The first
  // header becomes [0, 24) and a list entry behind it [24, 26).
  void addUnit(const std::string& unit) {
    units.emplace_back(bytes.size(), bytes.size() + unit.size());
    bytes += unit;
  }
};

Generated generate(std::mt19937& random) {
  auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  // With zeroFree, a 0 byte is turned into "a", so the only 0 byte of a title is the one the
  // caller appends and the title ends where the expectation says.
  auto randomBytes = [&](std::size_t n, bool zeroFree) {
    std::string b;
    for (std::size_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(random());
      if (zeroFree && c == 0) c = 'a';
      b += static_cast<char>(c);
    }
    return b;
  };
  // Three types with a title and four without. The draw below uses pick(7), which must match the
  // length of this table.
  const std::uint16_t mainTypes[] = {2, 3, 5, 9, 20, 1, 0xFFFF};
  Generated g;
  std::uint32_t records = 1 + pick(3);
  bool openLast = pick(8) == 0;
  for (std::uint32_t i = 0; i < records; ++i) {
    Fields f;
    bool list = pick(2) == 0;
    // A record without a list must not be addressed to user 0 at node 0. When toNode comes out as
    // 0, which is one draw in three, toUser is drawn from 1 to 65535; otherwise it may be
    // anything.
    if (!list) {
      f.toNode = static_cast<std::uint16_t>(pick(3) == 0 ? 0 : 1 + pick(0xFFFF));
      f.toUser = static_cast<std::uint16_t>(f.toNode == 0 ? 1 + pick(0xFFFF) : pick(0x10000));
    }
    f.fromNode = static_cast<std::uint16_t>(random());
    f.fromUser = static_cast<std::uint16_t>(random());
    f.mainType = pick(4) == 0 ? static_cast<std::uint16_t>(random()) : mainTypes[pick(7)];
    f.minorType = static_cast<std::uint16_t>(random());
    // Without a list the field is random and must be ignored by the copy, which would otherwise
    // take body bytes for entries.
    f.listLength = static_cast<std::uint16_t>(list ? pick(5) : random());
    f.opaqueLong = static_cast<std::uint32_t>(random());
    f.comp = static_cast<std::uint16_t>(random());
    std::string body;
    bool titled = f.mainType == 2 || f.mainType == 3 || f.mainType == 5;
    bool open = openLast && i + 1 == records;
    if (titled) {
      // Most titles are short; one in four may have up to 299 bytes and so pass the limit of 255
      // shown.
      std::uint32_t titleLength = pick(4) == 0 ? pick(300) : pick(10);
      body = randomBytes(titleLength, true) + std::string(1, '\0');
      if (pick(5) == 0) {
        // At most titleLength, while the title takes titleLength + 1 bytes with its 0 byte. Even
        // the largest draw thus leaves no body bytes to copy.
        f.bodyLength = pick(titleLength + 1);  // the title runs past the body
      } else {
        body += randomBytes(pick(40), false);
        f.bodyLength = static_cast<std::uint32_t>(body.size());
      }
    } else {
      body = randomBytes(pick(20) == 0 ? 70000 : pick(60), false);
      f.bodyLength = static_cast<std::uint32_t>(body.size());
    }
    if (open) f.bodyLength = pick(2) == 0 ? 0xFFFFFFFF : f.bodyLength + 1 + pick(100);
    g.addUnit(header(f));
    for (std::uint32_t e = 0; list && e < f.listLength; ++e) g.addUnit(le16(static_cast<std::uint16_t>(random())));
    g.bytes += body;
    if (!open) g.recordEnds.emplace_back(g.bytes.size(), f.opaqueLong);
  }
  if (!openLast && pick(6) == 0) {
    // Stray bytes: the start of a header that the file does not hold in full.
    g.units.emplace_back(g.bytes.size(), g.bytes.size() + 24);
    // One to 23 bytes, so the header begun here can never be complete.
    g.bytes += randomBytes(1 + pick(23), false);
  }
  return g;
}

// Whatever the input, a copy written in place holds exactly the records and units read before its
// end, and one that replaces yesterday's packet is either the whole output or yesterday's packet.
TEST(TrelmokaCopy, AnyGeneratedInputLeavesTheOutputWholeOrAsItWas) {
  std::mt19937 random(20261222);
  for (int iteration = 0; iteration < 300 && !HasFailure(); ++iteration) {
    SCOPED_TRACE(iteration);
    Generated g = generate(random);
    std::size_t size = g.bytes.size();
    // About one input in three is cut at a random place, from an empty file to the full length.
    // The cut may fall exactly on the end of a record, and then the run must succeed.
    if (random() % 3 == 0) size = random() % (g.bytes.size() + 1);
    const std::string input = g.bytes.substr(0, size);

    std::string want = input;
    // Body and title bytes count up to the cut, but a header or entry that is cut falls away
    // whole. Cut at 10, inside the header [0, 24), nothing is wanted; cut at 25, inside an entry
    // [24, 26), 24 bytes are. A cut exactly at either edge of a unit removes nothing, hence the
    // strict comparisons.
    for (auto [start, end] : g.units) {
      if (start < size && size < end) want = input.substr(0, start);
    }
    int wantStatus = 100;
    // A run succeeds only when the input stops exactly where a record ends, and the request record
    // then carries that record's opaqueLong. An input of 0 bytes matches no end and keeps the
    // status 100.
    for (auto [end, opaqueLong] : g.recordEnds) {
      if (end == size) {
        wantStatus = 0;
        want += requestRecord(3101, nodeList, opaqueLong);
      }
    }

    // Every input in place; every other one over yesterday's packet too.
    for (Before before : {Before::inPlace, Before::replaced}) {
      if (before == Before::replaced && iteration % 2 == 1) continue;
      SCOPED_TRACE(before == Before::inPlace ? "in place" : "replaced");
      Result r = runCopy(input, before);
      EXPECT_EQ(r.run.status, wantStatus);
      // Only a failed run over a replaceable file brings yesterday's packet back. On success both
      // ways of writing must give the same bytes.
      const std::string& expected = before == Before::replaced && wantStatus != 0 ? yesterday : want;
      EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes, want " << expected.size();
      if (wantStatus == 100) {
        // Reported by a step of the copy, whichever.
        std::string shown, location;
        ASSERT_TRUE(testkit::splitReport(r.run.out, 100, shown, location)) << r.run.out;
        // The failing step depends on where the input stopped, so only the first five characters
        // of the location are compared. This relies on the steps of the copy sharing them with
        // readHeader.
        EXPECT_EQ(location.substr(0, 5), std::string(testkit::trelmokaAt::readHeader).substr(0, 5));
      }
    }
  }
}

}  // namespace
