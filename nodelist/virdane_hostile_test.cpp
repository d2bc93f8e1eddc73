// SPDX-License-Identifier: MIT
// VIRDANE on hostile inputs: devices and /proc files, odd bytes, names of thousands of characters,
// and a node list of megabytes.
// Each run ends as the rules say, and the big ones in constant memory.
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

using testkit::bytes;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string virdane = VIRDANE_PATH;

const std::string& banner = testkit::virdaneBanner;

// /dev/zero would yield bytes without end, but the tool's end test compares position with size, so
// a size of 0 ends the loop before the first read.
TEST(VirdaneHostile, DevicesProcFilesOddBytesAndLongNames) {
  // Entries are two bytes, low byte first: 1A 00 is 26, 00 1A is 6656, and the fifth byte has no
  // partner, so the third read fails with status 100.
  const std::string odd = bytes("\x1A\0\0\x1A\x1A");
  testkit::runCases(
      virdane,
      {
          {"/dev/zero has no size: nothing to list", {"/dev/zero"}, "", 0, banner + "", {{"odd.lst", odd}}},
          {"a writable /proc file has no size either", {"/proc/self/comm"}, "", 0, banner + "", {{"odd.lst", odd}}},
          {"a read-only /proc file is only read: no size either",
           {"/proc/self/status"},
           "",
           0,
           banner + "",
           {{"odd.lst", odd}}},
          {"a name of 4096 characters",
           {std::string(4096, 'a')},
           "",
           1,
           banner + testkit::line(virdaneMessages::readError),
           {{"odd.lst", odd}}},
          {"a name of 100000 characters",
           {std::string(100000, 'b')},
           "",
           1,
           banner + testkit::line(virdaneMessages::readError),
           {{"odd.lst", odd}}},
          {"entries of 1Ah and 0 bytes, and an odd one",
           {"odd.lst"},
           "",
           100,
           banner + "@26\r\n@6656\r\n" + testkit::anyReport(100),
           {{"odd.lst", odd}}},
      },
      [&](const testkit::TempDir& dir) { writeFile(dir.file("odd.lst"), odd); });
}

TEST(VirdaneHostile, ANodeListOfMegabytesInConstantMemory) {
  testkit::TempDir dir;
  writeFile(dir.file("short.lst"), bytes("\xFF\xFF"));
  // 4 << 20 is 4,194,304 entries, 8 MiB at two bytes each; every repeated piece holds two entries
  // (65535 and 3101), hence count / 2.
  const std::uint64_t count = 4 << 20;
  writePieces(dir.file("long.lst"), {{"\xFF\xFF\x1D\x0C", count / 2}});
  testkit::RunOptions options;
  options.stdoutPath = dir.file("listing");
  ASSERT_EQ(run(virdane, {dir.file("short.lst")}, "", options).status, 0);
  EXPECT_EQ(readFile(dir.file("listing")), banner + "@65535\r\n");
  // Taken before the long run, so that it reflects the one-entry run alone.
  const long base = peakToolKiB();

  ASSERT_EQ(run(virdane, {dir.file("long.lst")}, "", options).status, 0);
  // The listing is about 30 MiB (15 bytes for each pair of entries), so it is checked against
  // repeated pieces instead of one expected string.
  EXPECT_TRUE(holdsPieces(dir.file("listing"), {{banner}, {"@65535\r\n@3101\r\n", count / 2}}))
      << "the listing differs";
  // The limit of 4096 KiB is half the list's size: a tool that held the whole file in memory would
  // exceed it.
  EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on one entry";
}

}  // namespace
