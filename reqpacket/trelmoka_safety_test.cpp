// SPDX-License-Identifier: MIT
// TRELMOKA kept safe on its command line and in its dialogue: words with blanks inside, --help and
// --version (-h and -V), words that begin with "-", a node list that is the packet being written,
// the 65,535-entry limit on the very count the record gets, and a typed name longer than its bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

// The packet of an earlier run: one record of even size, so that it reads as a node list too.
const std::string keep = testkit::header({.toNode = 1, .bodyLength = 4}) + "keep";

using testkit::absent;
using testkit::le16;
using testkit::nodeList;
using testkit::requestRecord;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::unknownOption;
using testkit::writeFile;

const std::string tool = TRELMOKA_PATH;

const std::string blankRefusal = "Invalid Command Line: a file name cannot hold a space\r\n";
const std::string sameRefusal = "Node List File is the Output Packet File\r\n";
const std::string tooLong = "Node List File Too Long: at most 65535 Nodes\r\n";
const std::string askNodeList = "File to Read in Node from? ";
const std::string askResponse = "Input File Registered... Size: 1\r\nWhat Node should responses be sent to? ";

const std::string help =
    "Usage: trelmoka OutNetFile\n"
    "   or: trelmoka InNetFile OutNetFile\n"
    "   or: trelmoka --help\n"
    "   or: trelmoka --version\n"
    "Writes a packet file whose last record is a request addressed to every node of\n"
    "a node list; with InNetFile, its records are copied and shown first.\n"
    "Questions: the node list file (an empty answer: standard input), then the node\n"
    "that the responses are to be sent to.\n"
    "Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n"
    "A first word -- ends the options: the words after it are file names.\n"
    "See trelmoka(1).\n";
const std::string version = "trelmoka (boardtools) 1.0\n";

// The whole console of a run that writes the request record for these node numbers.
std::string dialogue(const std::vector<std::uint16_t>& nodes) {
  std::string shown;
  for (std::uint16_t n : nodes) shown += " @" + std::to_string(n);
  return askNodeList + askResponse + "Number of boards sending to: " + std::to_string(nodes.size()) + "\r\n" + shown +
         "Done!\r\n";
}

// A record of main type 9 to node 1 with a body of 3 bytes, and what the copy shows of it.
const std::string inRecord = testkit::header({.toNode = 1, .mainType = 9, .bodyLength = 3}) + "xyz";
const std::string inRecordShown =
    "First Record:\r\n From: 0@0  To: 0@1\r\n  9.0\r\nSize: 3  Comp: 0\r\n\r\n\r\nMessage:\r\n>";

void fixture(const TempDir& dir) {
  writeFile(dir.file("n.lst"), nodeList({5, 7}));
  writeFile(dir.file("out"), keep);
  writeFile(dir.file("in.pkt"), inRecord);
}

TEST(TrelmokaSafety, AWordWithABlankInsideIsRefusedBeforeAnyFileIsTouched) {
  testkit::runCases(tool,
                    {
                        {"a quoted name with a space",
                         {"out file.pkt"},
                         "n.lst\n3101\n",
                         1,
                         blankRefusal,
                         {{"out", keep}, {"file.pkt", absent}, {"out file.pkt", absent}}},
                        {"the output name of two-file mode with a tab",
                         {"in.pkt", "out\tfile"},
                         "n.lst\n3101\n",
                         1,
                         blankRefusal,
                         {{"in.pkt", inRecord}, {"out", keep}, {"file", absent}, {"out\tfile", absent}}},
                        {"a control character inside",
                         {"out\x01x"},
                         "n.lst\n3101\n",
                         1,
                         blankRefusal,
                         {{"out", keep}, {"x", absent}, {"out\x01x", absent}}},
                        {"a word beyond the two that count is checked too",
                         {"out", "x.pkt", "n lst"},
                         "",
                         1,
                         blankRefusal,
                         {{"out", keep}, {"x.pkt", absent}}},
                        {"blanks around a word are dropped",
                         {" x.pkt\t"},
                         "n.lst\n3101\n",
                         0,
                         dialogue({5, 7}),
                         {{"x.pkt", requestRecord(3101, nodeList({5, 7}))}}},
                        {"words of blanks only, the empty one too, are dropped",
                         {" ", "x.pkt", "", "\t\n"},
                         "n.lst\n3101\n",
                         0,
                         dialogue({5, 7}),
                         {{"x.pkt", requestRecord(3101, nodeList({5, 7}))}}},
                    },
                    fixture);
}

TEST(TrelmokaSafety, HelpAndVersionOpenNothing) {
  testkit::runCases(
      tool,
      {
          {"--help", {"--help"}, "n.lst\n3101\n", 0, help, {{"--help", absent}, {"n.lst", nodeList({5, 7})}}},
          {"--help with blanks around", {" --help\t"}, "", 0, help, {{"--help", absent}}},
          {"-h", {"-h"}, "n.lst\n3101\n", 0, help, {{"-h", absent}}},
          {"--version", {"--version"}, "n.lst\n3101\n", 0, version, {{"--version", absent}}},
          {"-V", {"-V"}, "", 0, version, {{"-V", absent}}},
          {"a file named --help is reached as ./--help",
           {"./--help"},
           "n.lst\n3101\n",
           0,
           dialogue({5, 7}),
           {{"--help", requestRecord(3101, nodeList({5, 7}))}}},
          {"the help on a full disk",
           {"--help"},
           "",
           101,
           "",
           {{"--help", absent}},
           [](const TempDir&, RunOptions& o) { o.stdoutPath = "/dev/full"; }},
      },
      fixture);
}

// Any other word that begins with "-" is refused before anything else, the tool having no banner:
// nothing is opened or created, no question asked.
TEST(TrelmokaSafety, AWordThatBeginsWithADashIsRefusedAtOnce) {
  testkit::runCases(
      tool,
      {
          {"-h beside another word",
           {"-h", "x.pkt"},
           "n.lst\n3101\n",
           1,
           unknownOption("-h"),
           {{"-h", absent}, {"x.pkt", absent}}},
          {"--help beside another word",
           {"--help", "x.pkt"},
           "",
           1,
           unknownOption("--help"),
           {{"--help", absent}, {"x.pkt", absent}}},
          {"an output named -o",
           {"in.pkt", "-o"},
           "n.lst\n3101\n",
           1,
           unknownOption("-o"),
           {{"-o", absent}, {"in.pkt", inRecord}}},
          {"an unknown long option", {"--verbose"}, "", 1, unknownOption("--verbose"), {{"--verbose", absent}}},
          {"an ignored third word", {"in.pkt", "out", "-q"}, "", 1, unknownOption("-q"), {{"out", keep}}},
          {"a packet named -o is reached as ./-o",
           {"./-o"},
           "n.lst\n3101\n",
           0,
           dialogue({5, 7}),
           {{"-o", requestRecord(3101, nodeList({5, 7}))}}},
          {"a first word -- ends the options: a packet named -o",
           {"--", "-o"},
           "n.lst\n3101\n",
           0,
           dialogue({5, 7}),
           {{"-o", requestRecord(3101, nodeList({5, 7}))}}},
          {"after --, --help is a packet's name",
           {"--", "--help"},
           "n.lst\n3101\n",
           0,
           dialogue({5, 7}),
           {{"--help", requestRecord(3101, nodeList({5, 7}))}}},
          {"-- in second place is an unknown option",
           {"x.pkt", "--"},
           "n.lst\n3101\n",
           1,
           unknownOption("--"),
           {{"x.pkt", absent}, {"--", absent}}},
      },
      fixture);
}

TEST(TrelmokaSafety, ANodeListThatIsTheOutputPacketIsRefused) {
  testkit::runCases(
      tool,
      {
          {"one-file mode: the packet keeps its bytes",
           {"out"},
           "out\n3101\n",
           1,
           askNodeList + sameRefusal,
           {{"out", keep}}},
          {"one-file mode: a node list that is no packet is refused before it is asked for",
           {"n.lst"},
           "n.lst\n3101\n",
           1,
           testkit::line(trelmokaMessages::notAPacket),
           {{"n.lst", nodeList({5, 7})}}},
          {"two-file mode: a missing packet named as the list is the new packet, which is not kept",
           {"in.pkt", "x.pkt"},
           "x.pkt\n3101\n",
           1,
           inRecordShown + askNodeList + sameRefusal,
           {{"in.pkt", inRecord}, {"x.pkt", absent}}},
          {"two-file mode: an existing packet named as the list keeps its bytes",
           {"in.pkt", "out"},
           "out\n3101\n",
           1,
           inRecordShown + askNodeList + sameRefusal,
           {{"in.pkt", inRecord}, {"out", keep}}},
          {"through a link that resolves once the packet exists",
           {"x.pkt"},
           "link.lst\n3101\n",
           1,
           askNodeList + sameRefusal,
           {{"x.pkt", absent}, {"n.lst", nodeList({5, 7})}},
           [](const TempDir& dir, RunOptions&) { ASSERT_EQ(symlink("x.pkt", dir.file("link.lst").c_str()), 0); }},
          // A file of two names is written in place, so the create empties it.
          {"through a hard link",
           {"x.pkt"},
           "hard.lst\n3101\n",
           1,
           askNodeList + sameRefusal,
           {{"x.pkt", ""}, {"hard.lst", ""}},
           [](const TempDir& dir, RunOptions&) {
             writeFile(dir.file("x.pkt"), keep);
             ASSERT_EQ(link(dir.file("x.pkt").c_str(), dir.file("hard.lst").c_str()), 0);
           }},
          {"another list is not refused",
           {"x.pkt"},
           "n.lst\n3101\n",
           0,
           dialogue({5, 7}),
           {{"x.pkt", requestRecord(3101, nodeList({5, 7}))}}},
      },
      fixture);
}

std::string entries(std::size_t n) {
  std::string list;
  for (std::size_t i = 0; i < n; ++i) list += le16(static_cast<std::uint16_t>(i % 60000 + 1));
  return list;
}

std::vector<std::uint16_t> numbers(std::size_t n) {
  std::vector<std::uint16_t> all;
  for (std::size_t i = 0; i < n; ++i) all.push_back(static_cast<std::uint16_t>(i % 60000 + 1));
  return all;
}

TEST(TrelmokaSafety, TheLimitIsTestedOnTheCountTheRecordGets) {
  const std::string most = entries(65535);
  const std::string oneMore = entries(65536);
  testkit::runCases(tool,
                    {
                        {"65,535 entries are accepted",
                         {"x.pkt"},
                         "most.lst\n3101\n",
                         0,
                         dialogue(numbers(65535)),
                         {{"x.pkt", requestRecord(3101, most)}}},
                        {"65,535 entries and an odd byte are accepted",
                         {"x.pkt"},
                         "odd.lst\n3101\n",
                         0,
                         dialogue(numbers(65535)),
                         {{"x.pkt", requestRecord(3101, most)}}},
                        {"65,536 entries are refused",
                         {"x.pkt"},
                         "more.lst\n3101\n",
                         1,
                         askNodeList + askResponse + tooLong,
                         {{"x.pkt", absent}, {"more.lst", oneMore}}},
                        {"65,536 entries in two-file mode: the packet file keeps its bytes",
                         {"in.pkt", "out"},
                         "more.lst\n3101\n",
                         1,
                         inRecordShown + askNodeList + askResponse + tooLong,
                         {{"out", keep}, {"in.pkt", inRecord}}},
                        {"standard input: the answer line is not counted as list bytes",
                         {"x.pkt"},
                         "",
                         0,
                         dialogue(std::vector<std::uint16_t>(65535, 0)),
                         {{"x.pkt", requestRecord(3101, std::string(131070, '\0'))}},
                         [](const TempDir& dir, RunOptions& o) {
                           writeFile(dir.file("stdin"), "\n3101\n" + std::string(131070, '\0'));
                           o.stdinPath = dir.file("stdin");
                         }},
                        {"standard input: 65,536 entries after the answer are refused",
                         {"x.pkt"},
                         "",
                         1,
                         askNodeList + askResponse + tooLong,
                         {{"x.pkt", absent}},
                         [](const TempDir& dir, RunOptions& o) {
                           writeFile(dir.file("stdin"), "\n3101\n" + std::string(131072, '\0'));
                           o.stdinPath = dir.file("stdin");
                         }},
                    },
                    [&](const TempDir& dir) {
                      fixture(dir);
                      writeFile(dir.file("most.lst"), most);
                      writeFile(dir.file("odd.lst"), most + "\x01");
                      writeFile(dir.file("more.lst"), oneMore);
                    });
}

TEST(TrelmokaSafety, AListThatGrowsPastTheLimitDuringTheQuestionIsRefused) {
  TempDir dir;
  writeFile(dir.file("grow.lst"), entries(65535));
  RunOptions options;
  options.cwd = dir.path();
  testkit::Child child(tool, {"x.pkt"}, options);
  ASSERT_TRUE(child.type("grow.lst\n"));
  ASSERT_TRUE(child.waitFor(askNodeList + askResponse));
  {
    std::ofstream more(dir.file("grow.lst"), std::ios::binary | std::ios::app);
    more << le16(4);
  }
  ASSERT_TRUE(child.type("3101\n"));
  child.closeInput();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.out(), askNodeList + askResponse + tooLong);
  EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"grow.lst"});
}

TEST(TrelmokaSafety, ATypedNameLongerThanItsBoundIsNeverCut) {
  const std::string name255(255, 'n');
  testkit::runCases(tool,
                    {
                        {"a name of 255 characters is used whole",
                         {"x.pkt"},
                         name255 + "\n3101\n",
                         0,
                         dialogue({9}),
                         {{"x.pkt", requestRecord(3101, nodeList({9}))}}},
                        {"a name of 256 characters whose first 255 name a file",
                         {"x.pkt"},
                         name255 + "m\n3101\n",
                         3,
                         askNodeList + testkit::anyReport(3),
                         {{"x.pkt", absent}, {name255, nodeList({9})}}},
                        {"a name of 286 characters whose first 255 name a file",
                         {"x.pkt"},
                         name255 + std::string(31, 'm') + "\n3101\n",
                         3,
                         askNodeList + testkit::anyReport(3),
                         {{"x.pkt", absent}, {name255, nodeList({9})}}},
                    },
                    [&](const TempDir& dir) { writeFile(dir.file(name255), nodeList({9})); });
}

// Standard output that is one of the files the tool reads or writes would mix console text into a
// packet or a list: the tool refuses on standard error, status 1, with nothing written to standard
// output and no file created or emptied. Each command runs as the shell would run it.
TEST(TrelmokaSafety, StandardOutputThatIsOneOfItsFilesIsRefused) {
  struct Case {
    std::string name;
    std::string command;  // $0 is the tool
    std::string input;
    int status;
    std::map<std::string, std::string> files;
    std::vector<std::string> made = {};  // new names in the folder besides err
  };
  const std::string packet = requestRecord(3101, nodeList({5, 7}));
  const std::vector<Case> cases = {
      {"trelmoka x.pkt > x.pkt: the file stays as the shell left it",
       "exec \"$0\" x.pkt > x.pkt",
       "n.lst\n3101\n",
       1,
       {{"x.pkt", ""}},
       {"x.pkt"}},
      {"trelmoka out >> out", "exec \"$0\" out >> out", "n.lst\n3101\n", 1, {{"out", keep}}},
      {"through a symbolic link", "exec \"$0\" out >> link", "n.lst\n3101\n", 1, {{"out", keep}}},
      {"the input packet file",
       "exec \"$0\" in.pkt x.pkt >> in.pkt",
       "n.lst\n3101\n",
       1,
       {{"in.pkt", inRecord}, {"x.pkt", absent}}},
      {"the output of two-file mode",
       "exec \"$0\" in.pkt out >> out",
       "n.lst\n3101\n",
       1,
       {{"in.pkt", inRecord}, {"out", keep}}},
      // The list is named only after the first prompt, which has gone out to it by then.
      {"the node list",
       "exec \"$0\" x.pkt >> n.lst",
       "n.lst\n3101\n",
       1,
       {{"n.lst", nodeList({5, 7}) + askNodeList}, {"x.pkt", absent}}},
      {"/dev/null is not refused", "exec \"$0\" x.pkt > /dev/null", "n.lst\n3101\n", 0, {{"x.pkt", packet}}, {"x.pkt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fixture(dir);
    ASSERT_EQ(symlink("out", dir.file("link").c_str()), 0);
    const std::vector<std::string> before = testkit::entriesOf(dir.path());
    auto r = testkit::runIn(dir, "/bin/sh", {"-c", c.command + " 2> err", tool}, c.input);
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, want] : c.files) EXPECT_EQ(testkit::contentOf(dir, name), want) << name;
    // Standard error holds the refusal alone.
    std::string err = testkit::readFile(dir.file("err"));
    for (char& ch : err) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c.status == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("standard output"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    std::vector<std::string> expected = before;
    expected.push_back("err");
    expected.insert(expected.end(), c.made.begin(), c.made.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testkit::entriesOf(dir.path()), expected) << "a file was created or left";
  }
}

}  // namespace
