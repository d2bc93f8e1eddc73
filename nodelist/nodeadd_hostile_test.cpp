// SPDX-License-Identifier: MIT
// NODEADD on hostile inputs: typed lines of megabytes without a line end, 0 and 1Ah bytes, devices
// and /proc files, and names of thousands of characters.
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

using testkit::peakToolKiB;
using testkit::Piece;
using testkit::writePieces;

using testkit::bytes;

const std::string nodeadd = NODEADD_PATH;

const std::string prompt(nodeaddMessages::askNode);

// NODEADD's console for entry lines whose conversions stopped at the positions shown, then "Done!".
std::string entries(const std::vector<std::string>& shown) {
  // Position "0" stands for an accepted number, another position for where the conversion stopped,
  // counted from 1. The caller must include the line that ends the entry: an empty line, or the
  // end of the input, shows "1".
  std::string console;
  for (const std::string& position : shown) console.append(prompt).append(testkit::nodeaddError(position));
  return console + testkit::line(nodeaddMessages::done);
}

TEST(NodeaddHostile, TypedLinesOfMegabytesInConstantMemory) {
  const std::uint64_t huge = 32 << 20;
  // The typed lines come from a file, written piece by piece.
  const auto typed = [](const std::vector<Piece>& lines) {
    // The returned setup runs later, inside runCases, so it holds its own copy of the pieces; a
    // reference to lines would dangle once typed has returned.
    return [lines](const testkit::TempDir& dir, testkit::RunOptions& options) {
      writePieces(dir.file("typed"), lines);
      options.stdinPath = dir.file("typed");
    };
  };
  long base = 0;
  // The largest number taken is 2147483647: ten digits, 1111111111, still fit and the eleventh
  // does not, so the line of digits shows "11". The rest of that line is skipped, as 7 on the next
  // line is accepted. After 12 the first space stops the conversion at 3, and the end of the input
  // then ends the entry with "1".
  testkit::runCases(nodeadd,
                    {
                        {"a short line first, for the memory a run needs",
                         {"n.lst"},
                         "",
                         0,
                         entries({"0", "1"}),
                         {{"n.lst", bytes("\x05\0")}},
                         typed({{"5\n"}})},
                        {"32 MiB of spaces after 12, no line end",
                         {"n.lst"},
                         "",
                         0,
                         entries({"3", "1"}),
                         {{"n.lst", ""}},
                         typed({{"12"}, {" ", huge}})},
                        {"32 MiB of digits",
                         {"n.lst"},
                         "",
                         0,
                         entries({"11", "0", "1"}),
                         {{"n.lst", bytes("\x07\0")}},
                         typed({{"1", huge}, {"\n7\n"}})},
                        {"32 MiB of CR: as many empty lines, the first ends the entry",
                         {"n.lst"},
                         "",
                         0,
                         entries({"0", "1"}),
                         {{"n.lst", bytes("\x09\0")}},
                         typed({{"9\n"}, {"\r", huge}})},
                    },
                    {}, [&base](const testkit::TempDir&, const testkit::RunResult&) {
                      // 0 means not measured yet, so the first case sets base and is compared with
                      // itself; the short line must therefore stay first. 4096 KiB is an eighth of
                      // the 32 MiB typed, so a run that held a whole line in memory would go past
                      // it.
                      if (base == 0) base = peakToolKiB();
                      EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on a short line";
                    });
}

TEST(NodeaddHostile, ZeroAnd1AhBytesAndHostileNames) {
  // The literals are split where a digit would join the escape before it: "\0" and 2 would make
  // one octal escape, "\x1A" and 8 a longer hexadecimal one. The 0 byte after 1 stops the
  // conversion at 2 and the lone 0 byte at 1, yet that line is not empty, so 7 is still taken. The
  // 8 after 1Ah is not.
  testkit::runCases(
      nodeadd,
      {
          {"0 bytes stop the conversion, 1Ah ends the typing",
           {"n.lst"},
           bytes("1\0"
                 "2\n\0\n7\n\x1A"
                 "8\n"),
           0,
           entries({"2", "1", "0", "1"}),
           {{"n.lst", bytes("\x07\0")}}},
          {"an output name of 4096 characters",
           {std::string(4096, 'a')},
           "5\n",
           3,
           testkit::anyReport(3),
           {{"n.lst", testkit::absent}}},
          {"an output name of 100000 characters",
           {std::string(100000, 'b')},
           "5\n",
           3,
           testkit::anyReport(3),
           {{"n.lst", testkit::absent}}},
          {"a read-only /proc file as the output",
           {"/proc/self/status"},
           "5\n",
           5,
           testkit::anyReport(5),
           {{"n.lst", testkit::absent}}},
          {"/dev/null as the output", {"/dev/null"}, "5\n\n", 0, entries({"0", "1"}), {{"n.lst", testkit::absent}}},
      });
}

}  // namespace
