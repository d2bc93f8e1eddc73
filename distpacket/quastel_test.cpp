// SPDX-License-Identifier: MIT
// QUASTEL run as an operator runs it: answers on standard input, the exact console bytes with their
// CR LF and backspaces, the exit status and the packet file's bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

// The packet of an earlier run, which a failed run leaves as it is.
const std::string oldPacket = testkit::requestRecord(42, testkit::nodeList({9}));

using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string tool = QUASTEL_PATH;

// Every console text of this file is spelled out, byte for byte, so that a wrong text in the tool's
// list of messages shows here; the other tests take their texts from that list.
const std::string banner = "SUBS.LST Distribution - Copyright (c) the boardtools project. All rights reserved.\r\n";
const std::string usage = "Invalid Command Line - reqires: \r\n  QUASTEL [OutNetStyleFile] [SUBS.LST]\r\n";
const std::string askNodeList = " Node Distribution File? ";
const std::string askSubsX = "What SUBS.X file do you want it sent as? [0..999] : ";
const std::string done = "Done Writing Net Output File\r\n";

// The first size that the 32-bit body length cannot hold.
constexpr std::uint64_t fourGiB = std::uint64_t{1} << 32;

// Sets the file's size, holes and all; false when the system refuses it.
bool resize(const std::string& path, std::uint64_t size) {
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// One group of marks per block copied, whatever standard output is.
std::string listMarks(std::size_t entries) { return testkit::quastelListMarks(entries); }
std::string bodyMarks(std::size_t bytes) { return testkit::quastelBodyMarks(bytes); }

// The console of a complete run up to the marks.
std::string dialogue(std::size_t entries) {
  return banner + askNodeList + "Distribution List Length: " + std::to_string(entries) + "\r\n" + askSubsX;
}

// Bytes whose value changes with their position and their 256-byte block, so a lost, doubled or
// shifted block shows.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

TEST(Quastel, ExampleRecordOfOneHundredThirtyBytes) {
  testkit::TempDir dir;
  writeFile(dir.file("nodes.lst"), std::string("\x02\x01\x00\x80\xFF\xFF", 6));
  const std::string body = patterned(100);
  writeFile(dir.file("SUBS.LST"), body);
  testkit::RunOptions options;
  options.stdoutPath = dir.file("console.txt");
  auto r = run(tool, {dir.file("subs.pkt"), dir.file("SUBS.LST")}, dir.file("nodes.lst") + "\r\n5\r\n", options);
  EXPECT_EQ(r.status, 0);
  const unsigned char head[] = {0x00, 0x00, 0x00, 0x00, 0x1D, 0x0C, 0x01, 0x00, 0x09, 0x00, 0x05, 0x00,
                                0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::string packet = readFile(dir.file("subs.pkt"));
  ASSERT_EQ(packet.size(), 130u);
  EXPECT_EQ(packet.substr(0, 24), std::string(reinterpret_cast<const char*>(head), sizeof head));
  EXPECT_EQ(packet.substr(24, 6), std::string("\x02\x01\x00\x80\xFF\xFF", 6));
  EXPECT_EQ(packet.substr(30), body);
  // Redirected to a file, the console receives all four characters of one group of marks for the
  // list and one for the body, as a terminal does.
  EXPECT_EQ(readFile(dir.file("console.txt")), banner +
                                                   " Node Distribution File? Distribution List Length: 3\r\n"
                                                   "What SUBS.X file do you want it sent as? [0..999] : "
                                                   ".\x08*\x08" +
                                                   bodyMarks(100) + "Done Writing Net Output File\r\n");
}

TEST(Quastel, BuildsThePacket) {
  // The node list file nodes.lst, the file to send "send", the answer 42; further parameters name no
  // file that the run makes.
  const auto built = [](std::string name, const std::string& nodeList, std::size_t entries, const std::string& body,
                        const std::vector<std::string>& extraArgs) {
    testkit::ToolCase c{std::move(name),
                        {"out.pkt", "send"},
                        "nodes.lst\n42\n",
                        0,
                        dialogue(entries) + listMarks(entries) + bodyMarks(body.size()) + done,
                        {{"out.pkt", testkit::distributionHeader(42, static_cast<std::uint16_t>(entries),
                                                                 static_cast<std::uint32_t>(body.size())) +
                                         nodeList.substr(0, 2 * entries) + body}},
                        [nodeList, body](const testkit::TempDir& dir, testkit::RunOptions&) {
                          writeFile(dir.file("nodes.lst"), nodeList);
                          writeFile(dir.file("send"), body);
                        }};
    for (const std::string& extra : extraArgs) {
      c.args.push_back(extra);
      c.files[extra] = testkit::absent;
    }
    return c;
  };
  testkit::runCases(
      tool,
      {
          built("empty node list", "", 0, "SUBS", {}),
          built("seven bytes: the odd last byte is never read", std::string("\x01\0\x02\0\x03\0\x09", 7), 3, "abc", {}),
          built("empty file to send", std::string("\x34\x12", 2), 1, "", {}),
          built("empty list and empty body", "", 0, "", {}),
          built("the same node twice, and node 0", std::string("\x1D\x0C\x1D\x0C\0\0", 6), 3, "x", {}),
          built("a third parameter is ignored", std::string("\x07\0", 2), 1, "body", {"third"}),
          built("a third and a fourth parameter are ignored", std::string("\x07\0", 2), 1, "body", {"third", "fourth"}),
          built("body of more than 65,536 bytes", std::string("\x05\0\x06\0", 4), 2, patterned(200'003), {}),
          built("the longest list: 65,535 entries", patterned(131'071), 65'535, "z", {}),
      });
}

TEST(Quastel, SubsXAnswers) {
  const std::string nodes("\x0A\0\x0B\0", 4);
  const std::string body = "SUBS.LST body";
  // A word that is not a number is reported where the header is written, and the packet of an
  // earlier run stays as it was.
  const auto answered = [&](std::string name, const std::string& answers, int status, std::uint16_t minor) {
    const std::string header = testkit::distributionHeader(minor, 2, static_cast<std::uint32_t>(body.size()));
    return testkit::ToolCase{std::move(name),
                             {"p", "s"},
                             "n\n" + answers,
                             status,
                             status == 0 ? dialogue(2) + listMarks(2) + bodyMarks(body.size()) + done
                                         : dialogue(2) + testkit::report(106, testkit::quastelAt::writeHeader),
                             {{"p", status == 0 ? header + nodes + body : oldPacket}}};
  };
  testkit::runCases(
      tool,
      {
          answered("42", "42\n", 0, 42),
          answered("7, a space and x", "7 x\n", 0, 7),
          answered("hexadecimal", "$3E7\n", 0, 999),
          answered("beyond the prompt's range", "1000\n", 0, 1000),
          answered("-1: the low 16 bits", "-1\n", 0, 65535),
          answered("70000: the low 16 bits", "70000\n", 0, 4464),
          answered("an empty line is skipped", "\n42\n", 0, 42),
          answered("blank lines are skipped", "  \t\r\n\r\n  42  \r\n", 0, 42),
          answered("only the first 32 characters of a token count", std::string(30, '0') + "42" + "999\n", 0, 42),
          answered("characters beyond the first 32 are dropped unseen", "$" + std::string(28, '0') + "3E7" + "xyz\n", 0,
                   999),
          answered("end of input gives 0", "", 0, 0),
          answered("end of input after blank lines gives 0", "\n  \n", 0, 0),
          answered("1Ah ends the input", std::string("\x1A") + "42\n", 0, 0),
          answered("12a", "12a\n", 106, 0),
          answered("a lone +", "+\n", 106, 0),
          answered("abc", "abc\n", 106, 0),
          {"abc with no packet before: none is left",
           {"new.pkt", "s"},
           "n\nabc\n",
           106,
           dialogue(2) + testkit::report(106, testkit::quastelAt::writeHeader),
           {{"new.pkt", testkit::absent}, {"p", oldPacket}}},
          answered("beyond 32 bits", "$100000000\n", 106, 0),
          answered("beyond the decimal range", "2147483648\n", 106, 0),
          answered("32 kept digits overflow", std::string(33, '1') + "\n", 106, 0),
      },
      [&](const testkit::TempDir& dir) {
        writeFile(dir.file("n"), nodes);
        writeFile(dir.file("s"), body);
        writeFile(dir.file("p"), oldPacket);
      });
}

TEST(Quastel, UsageLinesForFewerThanTwoParameters) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a"}, {" ", "\tb"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    testkit::TempDir dir;
    testkit::RunOptions options;
    auto r = testkit::runIn(dir, tool, args, "nodes\n5\n", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testkit::consoleIs(r.out, banner + usage));
    EXPECT_FALSE(testkit::fileExists(dir.file("a")));
    EXPECT_FALSE(testkit::fileExists(dir.file("b")));
  }
}

// Inputs are only read: a node list or a file to send without a write bit, root's own included,
// is read as any other.
TEST(Quastel, ReadOnlyInputsAreRead) {
  const std::string list("\x05\0", 2);
  const std::string packet = testkit::distributionHeader(5, 1, 7) + list + "to send";
  const std::string console = dialogue(1) + listMarks(1) + bodyMarks(7) + done;
  testkit::runCases(tool,
                    {
                        {"a 0444 node list", {"out", "send"}, "ro.lst\n5\n", 0, console, {{"out", packet}}},
                        {"a 0444 file to send", {"out", "ro.send"}, "n.lst\n5\n", 0, console, {{"out", packet}}},
                        {"both",
                         {"out", "ro.send"},
                         "ro.lst\n5\n",
                         0,
                         console,
                         {{"out", packet}, {"ro.lst", list}, {"ro.send", "to send"}}},
                    },
                    [&](const testkit::TempDir& dir) {
                      writeFile(dir.file("n.lst"), list);
                      writeFile(dir.file("send"), "to send");
                      for (const char* name : {"ro.lst", "ro.send"}) {
                        writeFile(dir.file(name), name == std::string("ro.lst") ? list : "to send");
                        chmod(dir.file(name).c_str(), 0444);
                      }
                    });
}

TEST(Quastel, RefusalsAndOpenFailures) {
  const std::string listShown = dialogue(1).substr(0, dialogue(1).size() - askSubsX.size());
  const std::string noNodeList = banner + askNodeList + "Error Reading Node Distribution File\r\n";
  const std::string noSendFile = listShown + "Error Reading SUBS.LST Input File\r\n";
  const std::string listTooLong = banner + askNodeList + "Node List File Too Long: at most 65535 Nodes\r\n";
  const std::string sendTooLong = listShown + "SUBS.LST Input File Too Long: at most 4294967295 Bytes\r\n";
  const std::string sameFile = banner + "OutNetStyleFile and SUBS.LST Input File are the Same File\r\n";
  const std::string notCreated3 = banner + testkit::anyReport(3);
  const std::string notCreated5 = banner + testkit::anyReport(5);
  // Every refusal and failed open leaves the packet of an earlier run as it was, and a missing
  // packet missing: no empty packet stays behind.
  const std::map<std::string, std::string> kept = {{"out", oldPacket},   {"new.pkt", testkit::absent},
                                                   {"ro", oldPacket},    {"send", "to send"},
                                                   {"SUBS.LST", "subs"}, {"nowhere", testkit::absent}};
  const auto linkedAsHard = [](const testkit::TempDir& dir, testkit::RunOptions&) {
    ASSERT_EQ(link(dir.file("out").c_str(), dir.file("hard").c_str()), 0);
  };
  testkit::runCases(
      tool,
      {
          {"missing node list", {"out", "send"}, "missing.lst\n5\n", 1, noNodeList, kept},
          {"missing node list, no packet before", {"new.pkt", "send"}, "missing.lst\n5\n", 1, noNodeList, kept},
          {"node list in a missing folder", {"out", "send"}, "nowhere/n.lst\n5\n", 1, noNodeList, kept},
          {"node list is a folder", {"out", "send"}, "sub\n5\n", 1, noNodeList, kept},
          {"missing file to send", {"out", "missing"}, "n.lst\n5\n", 1, noSendFile, kept},
          {"a folder as the file to send", {"out", "sub"}, "n.lst\n5\n", 1, noSendFile, kept},
          {"a folder as the file to send, no packet before", {"new.pkt", "sub"}, "n.lst\n5\n", 1, noSendFile, kept},
          {"the names swapped: the file to send as the packet, a new packet as the file to send",
           {"SUBS.LST", "new.pkt"},
           "n.lst\n5\n",
           1,
           banner + "OutNetStyleFile is not a Packet File\r\n",
           kept},
          {"131,072-byte node list", {"out", "send"}, "big.lst\n5\n", 1, listTooLong, kept},
          {"131,072-byte node list, no packet before", {"new.pkt", "send"}, "big.lst\n5\n", 1, listTooLong, kept},
          {"file to send of 4 GiB", {"out", "huge"}, "n.lst\n5\n", 1, sendTooLong, kept},
          {"output and file to send are one file", {"out", "out"}, "n.lst\n5\n", 1, sameFile, kept},
          {"the same file through another path", {"out", "./sub/../out"}, "n.lst\n5\n", 1, sameFile, kept},
          {"the same file through a symbolic link", {"link", "out"}, "n.lst\n5\n", 1, sameFile, kept},
          {"the same file through a hard link",
           {"out", "hard"},
           "n.lst\n5\n",
           1,
           sameFile,
           {{"out", oldPacket}, {"hard", oldPacket}},
           linkedAsHard},
          {"output in a missing folder", {"nowhere/out", "send"}, "n.lst\n5\n", 3, notCreated3, kept},
          {"read-only output", {"ro", "send"}, "n.lst\n5\n", 5, notCreated5, kept},
          {"output is a folder", {"sub", "send"}, "n.lst\n5\n", 5, notCreated5, kept},
      },
      [](const testkit::TempDir& dir) {
        writeFile(dir.file("n.lst"), std::string("\x05\0", 2));
        writeFile(dir.file("send"), "to send");
        writeFile(dir.file("SUBS.LST"), "subs");
        writeFile(dir.file("ro"), oldPacket);
        chmod(dir.file("ro").c_str(), 0444);
        mkdir(dir.file("sub").c_str(), 0755);
        writeFile(dir.file("big.lst"), std::string(131'072, '\x01'));
        writeFile(dir.file("huge"), "");
        ASSERT_TRUE(resize(dir.file("huge"), fourGiB));
        writeFile(dir.file("out"), oldPacket);
        ASSERT_EQ(symlink("out", dir.file("link").c_str()), 0);
      });
}

TEST(Quastel, FailedTransfersEndWithTheirReport) {
  const std::string nodes("\x05\0\x06\0", 4);
  const std::string body = patterned(300'000);
  const std::string complete = testkit::distributionHeader(5, 2, 300'000) + nodes + body;
  struct Case {
    const char* name;
    std::string out;  // the output's name, relative to the folder
    long sizeLimit;   // RLIMIT_FSIZE, or -1
    int status;
    const std::string& at;  // the step whose report ends the run
    std::string before;     // the packet "p" before the run, or absent
    bool hardLinked;        // "p" has a second name, so it is written in place
  } cases[] = {
      // The header and the list wait in the write-behind buffer: their failure shows in the copy
      // that fills it.
      {"the disk fills inside the body", "p", 24 + 4 + 70'000, 101, testkit::quastelAt::copyBody, testkit::absent,
       false},
      {"the disk fills inside the list", "p", 24 + 3, 101, testkit::quastelAt::copyBody, testkit::absent, false},
      {"the disk fills with the header", "p", 10, 101, testkit::quastelAt::copyBody, testkit::absent, false},
      {"the disk fills inside the body of a packet that replaces another", "p", 24 + 4 + 70'000, 101,
       testkit::quastelAt::copyBody, oldPacket, false},
      {"the disk fills inside the body of a packet written in place", "p", 24 + 4 + 70'000, 101,
       testkit::quastelAt::copyBody, oldPacket, true},
      {"/dev/full as the output", "/dev/full", -1, 101, testkit::quastelAt::copyBody, testkit::absent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("n"), nodes);
    writeFile(dir.file("s"), body);
    std::vector<std::string> entries = {"n", "s"};
    if (c.before != testkit::absent) {
      writeFile(dir.file("p"), c.before);
      entries.push_back("p");
    }
    if (c.hardLinked) {
      ASSERT_EQ(link(dir.file("p").c_str(), dir.file("p2").c_str()), 0);
      entries.push_back("p2");
    }
    testkit::RunOptions options;
    options.fileSizeLimit = c.sizeLimit;
    auto r = testkit::runIn(dir, tool, {c.out, "s"}, "n\n5\n", options);
    EXPECT_EQ(r.status, c.status);
    // The marks stop at the failure and the closing line is not written: the report follows.
    ASSERT_EQ(r.out.substr(0, dialogue(2).size()), dialogue(2));
    const std::string report = testkit::report(101, c.at);
    ASSERT_GE(r.out.size(), dialogue(2).size() + report.size());
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report);
    const std::string marks = r.out.substr(dialogue(2).size(), r.out.size() - dialogue(2).size() - report.size());
    EXPECT_EQ(marks, (listMarks(2) + bodyMarks(body.size())).substr(0, marks.size()));
    EXPECT_LT(marks.size(), (listMarks(2) + bodyMarks(body.size())).size());
    EXPECT_EQ(marks.size() % 4, 0u);
    if (c.out != "p") continue;
    // A packet that is not whole never reaches its name, and nothing else is left beside it; one
    // written in place holds what fitted.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
    const std::string after = c.hardLinked ? complete.substr(0, static_cast<std::size_t>(c.sizeLimit)) : c.before;
    EXPECT_TRUE(testkit::contentOf(dir, "p") == after) << testkit::contentOf(dir, "p").size() << " bytes";
  }
}

TEST(Quastel, SmallPacketToDevFullIsReportedAfterTheClose) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0", 2));
  writeFile(dir.file("s"), "abc");
  auto r = run(tool, {"/dev/full", dir.file("s")}, dir.file("n") + "\n5\n");
  EXPECT_EQ(r.status, 101);
  // Every transfer went to the write-behind buffer; the close is where the disk refuses them.
  EXPECT_TRUE(testkit::consoleIs(
      r.out, dialogue(1) + listMarks(1) + bodyMarks(3) + testkit::report(101, testkit::quastelAt::closeOutput)));
}

TEST(Quastel, TheHeaderWrittenInAnyCaseReplacesAPendingFailure) {
  // The "SUBS.X" answer leaves 106 pending; the header is still written, and its own failure is the
  // one the run ends with.
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0\x06\0", 4));
  writeFile(dir.file("s"), "abc");
  auto r = run(tool, {"/dev/full", dir.file("s")}, dir.file("n") + "\nabc\n");
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(testkit::consoleIs(r.out, dialogue(2) + testkit::report(101, testkit::quastelAt::writeHeader)));
  // Without a failure of its own, the header reports the pending one.
  auto typedBadly = run(tool, {dir.file("p"), dir.file("s")}, dir.file("n") + "\nabc\n");
  EXPECT_EQ(typedBadly.status, 106);
  EXPECT_TRUE(testkit::consoleIs(typedBadly.out, dialogue(2) + testkit::report(106, testkit::quastelAt::writeHeader)));
}

TEST(Quastel, NodeListThatShrinksStopsTheCopyBeforeTheBody) {
  // The copy of the list is the step that fails: the body is not copied after it, and the list cut
  // short shows no marks. The terminal shows the line on standard error after the report.
  const std::string console =
      banner + askNodeList + "n\nDistribution List Length: 3\r\n" + askSubsX + "9\n" +
      testkit::report(100, testkit::locationText(quastelSteps::atCopyList)) +
      "quastel: copying the distribution list from the node list file: n (Runtime error 100 at " +
      testkit::locationText(quastelSteps::atCopyList) + ")\n";
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "a packet written in place, as it has a second name" : "a packet that replaces another");
    testkit::TempDir dir;
    writeFile(dir.file("n"), std::string("\x05\0\x06\0\x07\0", 6));
    writeFile(dir.file("s"), "body");
    writeFile(dir.file("p"), oldPacket);
    if (inPlace) {
      ASSERT_EQ(link(dir.file("p").c_str(), dir.file("p2").c_str()), 0);
    }
    testkit::Terminal term(tool, {"p", "s"}, dir.path());
    ASSERT_TRUE(term.waitFor(askNodeList));
    term.type("n\r");
    ASSERT_TRUE(term.waitFor(askSubsX));
    // The list was counted at 3 entries; now only one entry and one byte are left.
    ASSERT_EQ(truncate(dir.file("n").c_str(), 3), 0);
    term.type("9\r");
    EXPECT_EQ(term.wait(), 100);
    EXPECT_TRUE(testkit::consoleIs(term.screen(), console));
    // A packet that replaces another never reaches its name; one written in place is a prefix of
    // the complete one, without a byte of the body.
    EXPECT_EQ(readFile(dir.file("p")),
              inPlace ? testkit::distributionHeader(9, 3, 4) + std::string("\x05\0\x06", 3) : oldPacket);
    const std::vector<std::string> linked = {"n", "p", "p2", "s"}, single = {"n", "p", "s"};
    EXPECT_EQ(testkit::entriesOf(dir.path()), inPlace ? linked : single);
  }
}

// A standard stream that fails ends the run at the first question: the packet of an earlier run
// stays as it was, and where there was none, none is left.
TEST(Quastel, StandardStreamsThatFail) {
  const auto stdinClosed = [](const testkit::TempDir&, testkit::RunOptions& o) { o.closeStdin = true; };
  const auto stdoutFull = [](const testkit::TempDir&, testkit::RunOptions& o) { o.stdoutPath = "/dev/full"; };
  testkit::runCases(tool,
                    {
                        {"standard input closed",
                         {"p", "s"},
                         "n\n5\n",
                         103,
                         banner + askNodeList + testkit::anyReport(103),
                         {{"p", oldPacket}},
                         stdinClosed},
                        {"standard input closed, no packet before",
                         {"q", "s"},
                         "n\n5\n",
                         103,
                         banner + askNodeList + testkit::anyReport(103),
                         {{"q", testkit::absent}},
                         stdinClosed},
                        {"standard output is /dev/full", {"p", "s"}, "n\n5\n", 101, "", {{"p", oldPacket}}, stdoutFull},
                        {"standard output is /dev/full, no packet before",
                         {"q", "s"},
                         "n\n5\n",
                         101,
                         "",
                         {{"q", testkit::absent}},
                         stdoutFull},
                    },
                    [](const testkit::TempDir& dir) {
                      writeFile(dir.file("n"), std::string("\x05\0", 2));
                      writeFile(dir.file("s"), "abc");
                      writeFile(dir.file("p"), oldPacket);
                    });
}

// A closed standard output makes the run fail: its console writes go nowhere.
TEST(Quastel, StandardOutputClosed) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0", 2));
  writeFile(dir.file("s"), "abc");
  testkit::RunOptions options;
  options.closeStdout = true;
  auto r = run(tool, {dir.file("p"), dir.file("s")}, dir.file("n") + "\n5\n", options);
  EXPECT_EQ(r.status, 103);
  EXPECT_TRUE(testkit::consoleIs(r.out, ""));
}

TEST(Quastel, OnATerminalThePromptsShowBeforeTheAnswers) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0\x06\0", 4));
  writeFile(dir.file("s"), "xy");
  writeFile(dir.file("p"), oldPacket);
  struct stat before {};
  ASSERT_EQ(stat(dir.file("p").c_str(), &before), 0);
  testkit::Terminal term(tool, {dir.file("p"), dir.file("s")});
  ASSERT_TRUE(term.waitFor(banner + askNodeList));
  // While the questions wait, the packet of the earlier run is as it was; the new one is being
  // written to a file beside it that has no name yet, which nothing has been written to yet.
  EXPECT_EQ(readFile(dir.file("p")), oldPacket);
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"n", "p", "s"}));
  const std::vector<std::string> asked = testkit::newFilesHeldBy(term.pid(), dir.path());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(readFile(asked[0]), "");
  term.type(dir.file("n") + "\r");
  ASSERT_TRUE(term.waitFor("Distribution List Length: 2\r\n" + askSubsX));
  term.type("\r");
  term.type("31\r");
  EXPECT_EQ(term.wait(), 0);
  // A terminal shows many mark groups at one position as it shows one: they may come coalesced.
  const std::string dialogue =
      banner + askNodeList + dir.file("n") + "\nDistribution List Length: 2\r\n" + askSubsX + "\n31\n";
  const std::string& screen = term.screen();
  ASSERT_EQ(screen.substr(0, dialogue.size()), dialogue);
  std::string marks = screen.substr(dialogue.size());
  ASSERT_GE(marks.size(), done.size());
  EXPECT_EQ(marks.substr(marks.size() - done.size()), done);
  marks.resize(marks.size() - done.size());
  EXPECT_TRUE(marks == listMarks(1) + bodyMarks(1) || marks == listMarks(2) + bodyMarks(1) ||
              marks == listMarks(1) + bodyMarks(2) || marks == listMarks(2) + bodyMarks(2))
      << testing::PrintToString(marks);
  EXPECT_EQ(readFile(dir.file("p")), testkit::distributionHeader(31, 2, 2) + std::string("\x05\0\x06\0", 4) + "xy");
  // The packet is a new file under the old name, and nothing else is left.
  struct stat after {};
  ASSERT_EQ(stat(dir.file("p").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"n", "p", "s"}));
}

// On a terminal the marks of one block copied all fall on one position, so each block shows one
// group of each kind; redirected to a file, the same run writes the group of every node and byte.
TEST(Quastel, OnATerminalTheMarksComeOnceABlock) {
  testkit::TempDir dir;
  const std::string nodes("\x05\0\x06\0", 4);
  const std::string body = patterned(1000);
  writeFile(dir.file("n"), nodes);
  writeFile(dir.file("s"), body);
  testkit::Terminal term(tool, {"p", "s"}, dir.path());
  ASSERT_TRUE(term.waitFor(banner + askNodeList));
  term.type("n\r");
  ASSERT_TRUE(term.waitFor("Distribution List Length: 2\r\n" + askSubsX));
  term.type("31\r");
  EXPECT_EQ(term.wait(), 0);
  const std::string asked = banner + askNodeList + "n\nDistribution List Length: 2\r\n" + askSubsX + "31\n";
  EXPECT_EQ(term.screen(), asked + listMarks(1) + bodyMarks(1) + done);
  const std::string packet = testkit::distributionHeader(31, 2, 1000) + nodes + body;
  EXPECT_EQ(readFile(dir.file("p")), packet);

  testkit::RunOptions options;
  options.stdoutPath = dir.file("console.txt");
  auto r = testkit::runIn(dir, tool, {"p", "s"}, "n\n31\n", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir.file("console.txt")), dialogue(2) + listMarks(2) + bodyMarks(1000) + done);
  EXPECT_EQ(readFile(dir.file("p")), packet);
}

// A body of 1 GiB, sparse, sent to /dev/null: a file or a pipe as standard output receives the very
// groups of marks a terminal shows, one per block copied, a few kilobytes in all, never gigabytes.
TEST(Quastel, ToAFileOrAPipeTheMarksOfAGibibyteAreTheTerminalsKilobytes) {
  testkit::TempDir dir;
  constexpr std::uint64_t size = std::uint64_t{1} << 30;
  writeFile(dir.file("n"), std::string("\x05\0\x06\0", 4));
  writeFile(dir.file("s"), "");
  ASSERT_TRUE(resize(dir.file("s"), size));
  const std::string marks = listMarks(2) + bodyMarks(size);
  EXPECT_EQ(marks.size(), 4u * (1 + 1024));

  testkit::Terminal term(tool, {"/dev/null", "s"}, dir.path());
  ASSERT_TRUE(term.waitFor(banner + askNodeList));
  term.type("n\r");
  ASSERT_TRUE(term.waitFor("Distribution List Length: 2\r\n" + askSubsX));
  term.type("31\r");
  EXPECT_EQ(term.wait(std::chrono::seconds(60)), 0);
  const std::string asked = banner + askNodeList + "n\nDistribution List Length: 2\r\n" + askSubsX + "31\n";
  EXPECT_TRUE(testkit::consoleIs(term.screen(), asked + marks + done));

  testkit::RunOptions options;
  options.stdoutPath = dir.file("console.txt");
  options.deadline = std::chrono::seconds(60);
  EXPECT_EQ(testkit::runIn(dir, tool, {"/dev/null", "s"}, "n\n31\n", options).status, 0);
  const std::string toFile = readFile(dir.file("console.txt"));
  EXPECT_LT(toFile.size(), 8u * 1024);
  EXPECT_TRUE(testkit::consoleIs(toFile, dialogue(2) + marks + done));

  testkit::RunOptions piped;
  piped.deadline = std::chrono::seconds(60);
  const testkit::RunResult toPipe = testkit::runIn(dir, tool, {"/dev/null", "s"}, "n\n31\n", piped);
  EXPECT_EQ(toPipe.status, 0);
  EXPECT_TRUE(testkit::consoleIs(toPipe.out, dialogue(2) + marks + done));
}

// On a terminal the marks of a long copy show while it runs, not only once it ends: the copy of a
// file of 4 GiB shows a group of marks with no closing line after it, and Ctrl-C then ends it.
TEST(Quastel, OnATerminalTheMarksOfALongCopyShowWhileItRuns) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0", 2));
  writeFile(dir.file("s"), "");
  ASSERT_TRUE(resize(dir.file("s"), fourGiB - 1));
  // The packet may grow towards 4 GiB before Ctrl-C comes: a file-size limit above that.
  testkit::Terminal term(tool, {"p", "s"}, dir.path(), testkit::defaultDeadline(), 5L << 30);
  ASSERT_TRUE(term.waitFor(banner + askNodeList));
  term.type("n\r");
  ASSERT_TRUE(term.waitFor("Distribution List Length: 1\r\n" + askSubsX));
  term.type("31\r");
  ASSERT_TRUE(term.waitFor(bodyMarks(1), std::chrono::seconds(30))) << testing::PrintToString(term.screen());
  EXPECT_EQ(term.screen().find(done), std::string::npos) << "the marks came only with the end of the copy";
  term.type("\x03");
  EXPECT_EQ(term.wait(), 255);
}

TEST(Quastel, LargestFileToSendIsAcceptedAndCtrlCEndsTheRun) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\0", 2));
  writeFile(dir.file("s"), "");
  ASSERT_TRUE(resize(dir.file("s"), fourGiB - 1));
  testkit::Terminal term(tool, {dir.file("p"), dir.file("s")});
  ASSERT_TRUE(term.waitFor(askNodeList));
  term.type(dir.file("n") + "\r");
  // One byte short of 4 GiB fits the body length: the second question is asked.
  ASSERT_TRUE(term.waitFor("Distribution List Length: 1\r\n" + askSubsX));
  term.type("\x03");
  EXPECT_EQ(term.wait(), 255);
  // Only the echo of Ctrl-C and the line of the interrupt may follow the prompt: no report, no
  // refusal.
  const std::string asked = banner + askNodeList + dir.file("n") + "\nDistribution List Length: 1\r\n" + askSubsX;
  EXPECT_EQ(term.screen().substr(0, asked.size()), asked);
  std::string after = term.screen().substr(std::min(asked.size(), term.screen().size()));
  for (const std::string echo : {"^C", "\x03"}) {
    if (after.rfind(echo, 0) == 0) after.erase(0, echo.size());
  }
  EXPECT_EQ(after, "quastel: interrupted; " + dir.file("p") + " is not created (status 255)\n");
  // No packet is left, nor anything beside it.
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"n", "s"}));
}

// A node list named by an empty answer is read from standard input as it stands, here a regular
// file: the bytes after the answers are the list. The copy of its entries meets the end of the file
// inside the second and ends with 100 at its step, naming the node list file, not standard output.
TEST(Quastel, ANodeListFromARegularFileOnStandardInputThatEndsInsideAnEntryEndsWith100) {
  testkit::TempDir dir;
  writeFile(dir.file("SUBS.LST"), "send");
  writeFile(dir.file("in"), std::string("\r\n5\r\n\x01\x00", 7));
  testkit::RunOptions options;
  options.stdinPath = dir.file("in");
  options.stderrPath = dir.file("err");
  auto r = testkit::runIn(dir, tool, {"out.pkt", "SUBS.LST"}, "", options);
  EXPECT_EQ(r.status, 100);
  // The block that meets the end is not copied whole, so it has no mark.
  EXPECT_EQ(r.out, dialogue(2) + "Runtime error 100 at 0003:00D0.\r\n");
  EXPECT_EQ(readFile(dir.file("err")),
            "quastel: copying the distribution list from the node list file (Runtime error 100 at 0003:00D0)\n");
}

}  // namespace
