// SPDX-License-Identifier: MIT
// QUASTEL on hostile inputs: devices and /proc files as node lists and files to send, 0 and 1Ah
// bytes in the answers and the files, names of thousands of characters, empty names and names of
// spaces, and a file to send of megabytes. Each run ends as the rules say, the big one in constant
// memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/pieces.h"
#include "testkit/testkit.h"

namespace {

using testkit::holdsPieces;
using testkit::peakToolKiB;
using testkit::writePieces;

using testkit::readFile;
using testkit::writeFile;

const std::string tool = QUASTEL_PATH;

const std::string& banner = testkit::quastelBanner;
// The tool writes its two questions with no line end, as the answer is typed behind them. Its
// closing line does end, so `done` goes through line().
const std::string askNodeList(quastelMessages::askNodeList);
const std::string askSubsX(quastelMessages::askSubsX);
const std::string done = testkit::line(quastelMessages::done);

using testkit::bytes;

// The console of a complete run with the entries and body bytes copied.
std::string complete(const std::string& entries, std::size_t listEntries, std::size_t bodyBytes) {
  // The parts stand in the order the tool writes them. Answers come through standard input and are
  // not echoed, so the list length follows the first question directly. `entries` is the printed
  // count, `listEntries` the same count for the marks.
  return banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + entries) + askSubsX +
         testkit::quastelListMarks(listEntries) + testkit::quastelBodyMarks(bodyBytes) + done;
}

// QUASTEL takes both lengths from file sizes, so a device that never ends counts as empty instead
// of being read forever. An answer is text, where 1Ah ends the input and a 0 byte ends a number:
// "4", 0, "2" gives 4. The list and the body are copied as bytes, whatever their values.
TEST(QuastelHostile, DevicesProcFilesAndHostileBytes) {
  std::string everyByte;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  testkit::runCases(tool,
                    {
                        {"/dev/zero as the node list has no size: no entries",
                         {"out.pkt", "send"},
                         "/dev/zero\n42\n",
                         0,
                         complete("0", 0, 3),
                         {{"out.pkt", testkit::distributionHeader(42, 0, 3) + "abc"}}},
                        {"/dev/zero as the file to send has no size: no body",
                         {"out.pkt", "/dev/zero"},
                         "n.lst\n42\n",
                         0,
                         complete("1", 1, 0),
                         {{"out.pkt", testkit::distributionHeader(42, 1, 0) + bytes("\x1A\0")}}},
                        {"a read-only /proc file as the node list is only read: no size, no entries",
                         {"out.pkt", "send"},
                         "/proc/self/status\n42\n",
                         0,
                         complete("0", 0, 3),
                         {{"out.pkt", testkit::distributionHeader(42, 0, 3) + "abc"}}},
                        {"a read-only /proc file as the file to send is only read: no size, no body",
                         {"out.pkt", "/proc/self/status"},
                         "n.lst\n42\n",
                         0,
                         complete("1", 1, 0),
                         {{"out.pkt", testkit::distributionHeader(42, 1, 0) + bytes("\x1A\0")}}},
                        {"0 bytes before the SUBS.X number are blank, after it they end the token",
                         {"out.pkt", "send"},
                         bytes("n.lst\n\0\0 4\0"
                               "2\n"),
                         0,
                         complete("1", 1, 3),
                         {{"out.pkt", testkit::distributionHeader(4, 1, 3) + bytes("\x1A\0") + "abc"}}},
                        {"1Ah before the SUBS.X number ends the console's text: number 0",
                         {"out.pkt", "send"},
                         "n.lst\n\x1A"
                         "42\n",
                         0,
                         complete("1", 1, 3),
                         {{"out.pkt", testkit::distributionHeader(0, 1, 3) + bytes("\x1A\0") + "abc"}}},
                        {"every byte value in the file to send",
                         {"out.pkt", "every"},
                         "n.lst\n7\n",
                         0,
                         complete("1", 1, 256),
                         {{"out.pkt", testkit::distributionHeader(7, 1, 256) + bytes("\x1A\0") + everyByte}}},
                    },
                    [everyByte](const testkit::TempDir& dir) {
                      // One entry, node 26, low byte first. That byte is 1Ah, which ends text
                      // typed at the console but must count as data here.
                      writeFile(dir.file("n.lst"), bytes("\x1A\0"));
                      writeFile(dir.file("send"), "abc");
                      // Among these 256 bytes are 0, line ends and 1Ah. The copy goes by length,
                      // so none of them may stop it, and the whole file is one block with one
                      // group of marks.
                      writeFile(dir.file("every"), everyByte);
                    });
}

// The step that meets the bad name decides the console. An output that cannot be created ends the
// run with 3 before any question, a bad list name ends it with 1 after the first question, and a
// bad file to send only after the list length is shown. By then the output is already created, yet
// no out.pkt may remain.
TEST(QuastelHostile, LongEmptyAndBlankNames) {
  const std::string longName(4096, 'a');
  const std::string cutName = longName.substr(0, 255);
  testkit::runCases(
      tool,
      {
          {"an output name of 4096 characters",
           {longName, "send"},
           "",
           3,
           banner + testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"an output name of 100000 characters",
           {std::string(100000, 'b'), "send"},
           "",
           3,
           banner + testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"a file to send named with 4096 characters",
           {"out.pkt", longName},
           "n.lst\n",
           1,
           banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "1") +
               testkit::line(quastelMessages::sendFileError),
           {{"out.pkt", testkit::absent}}},
          {"a typed node list name of 4096 characters is refused, not cut to the 255 that name a file",
           {"out.pkt", "send"},
           longName + "\n42\n",
           1,
           banner + askNodeList + testkit::line(quastelMessages::nodeListError),
           {{"out.pkt", testkit::absent}}},
          {"a typed name of three spaces names the file of that name",
           {"out.pkt", "send"},
           "   \n42\n",
           0,
           complete("1", 1, 3),
           {{"out.pkt", testkit::distributionHeader(42, 1, 3) + bytes("\x07\0") + "abc"}}},
          {"the empty name is standard input, a pipe of no size",
           {"out.pkt", "send"},
           "\n42\n",
           0,
           complete("0", 0, 3),
           {{"out.pkt", testkit::distributionHeader(42, 0, 3) + "abc"}}},
      },
      [&](const testkit::TempDir& dir) {
        writeFile(dir.file("n.lst"), bytes("\x1A\0"));
        // Node 7, not the 26 of n.lst, so the packet shows which list was read.
        writeFile(dir.file("   "), bytes("\x07\0"));
        // The name that the first 255 characters of a longer answer give.
        writeFile(dir.file(cutName), bytes("\x09\0"));
        writeFile(dir.file("send"), "abc");
      },
      [&](const testkit::TempDir& dir, const testkit::RunResult&) {
        // An output name cut to 255 characters would have put a packet over this file, so its
        // bytes must be unchanged.
        EXPECT_EQ(testkit::contentOf(dir, cutName), bytes("\x09\0"));
      });
}

TEST(QuastelHostile, AFileToSendOfMegabytesInConstantMemory) {
  testkit::TempDir dir;
  writeFile(dir.file("n.lst"), bytes("\x05\0"));
  writeFile(dir.file("short"), "x");
  // A period of 251 bytes, prime to every block size of the copy, so a lost or doubled block shows.
  std::string period;
  // 7 is odd, so the 251 values stay distinct when cut to a byte: 0 gives 3, 36 gives 255, 37
  // gives 262, kept as 6. No byte repeats within a period.
  for (int b = 0; b < 251; ++b) period += static_cast<char>(b * 7 + 3);
  const std::uint64_t periods = 33420;
  // 33420 * 251 = 8,388,420 bytes, 188 short of 8 MiB. In blocks of 1 MiB that is seven full ones
  // and a last one of 1,048,388 bytes, so a short final block is covered too.
  const std::uint64_t size = periods * period.size();
  writePieces(dir.file("long"), {{period, periods}});
  testkit::RunOptions options;
  options.stdoutPath = dir.file("console");

  ASSERT_EQ(testkit::runIn(dir, tool, {"short.pkt", "short"}, "n.lst\n1\n", options).status, 0);
  // Both runs write their console to this one file, so the first is checked before the second
  // starts.
  EXPECT_EQ(readFile(dir.file("console")), complete("1", 1, 1));
  // Read before the long run starts, so that the long run cannot raise its own base.
  const long base = peakToolKiB();

  ASSERT_EQ(testkit::runIn(dir, tool, {"long.pkt", "long"}, "n.lst\n1\n", options).status, 0);
  EXPECT_TRUE(holdsPieces(
      dir.file("long.pkt"),
      {{testkit::distributionHeader(1, 1, static_cast<std::uint32_t>(size)) + bytes("\x05\0")}, {period, periods}}))
      << "the packet differs";
  // A run with no body bytes writes no body marks, so without the closing line this is everything
  // up to the end of the list's marks.
  const std::string marksStart = complete("1", 1, 0).substr(0, complete("1", 1, 0).size() - done.size());
  // The division rounds up, as the short last block gets its group of marks too: eight groups with
  // blocks of 1 MiB.
  EXPECT_TRUE(holdsPieces(dir.file("console"), {{marksStart},
                                                {std::string(quastelMessages::bodyMark),
                                                 (size + testkit::quastelBodyBlock - 1) / testkit::quastelBodyBlock},
                                                {done}}))
      << "the console differs";
  // The limit of 4096 KiB is about half the file's size. A tool that held the whole body in memory
  // would need some 8192 KiB more and fail here.
  EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on one byte";
}

}  // namespace
