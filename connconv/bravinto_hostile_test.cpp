// SPDX-License-Identifier: MIT
// BRAVINTO on hostile connection lists: lines of megabytes without a line end, 0 and 1Ah bytes
// everywhere, /proc files and devices, names of thousands of characters. Each run ends as the rules
// say, and the big ones in constant memory.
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

using testkit::writeFile;

// Runs the converter on connection lists that strain its reading and compares exit status, console
// text and files left behind with fixed expectations. Each test builds a table of rows and hands
// it to testkit::runCases, with a step that prepares the folder for a row or for the whole table.
// The memory test adds a check after each run, and its first row sets the measure for the rest.
// The expected console text comes from done(), so a row states its marks and its count separately.
const std::string tool = BRAVINTO_PATH;

const std::string& banner = testkit::bravintoBanner;

using testkit::bytes;

// Marks and count are separate because a line can give a mark without giving a node. The line end
// after the marks is there even when there are none: done("", "0") is the banner, CR LF, then the
// closing line.
std::string done(const std::string& marks, const std::string& count) {
  return banner + marks + "\r\n" + testkit::bravintoDone(count);
}

TEST(BravintoHostile, LinesOfMegabytesInConstantMemory) {
  // 32 << 20 is 33,554,432 bytes, eight times the 4096 KiB by which a run may exceed the short
  // one, so a tool that kept a whole line in memory would go over the limit.
  const std::uint64_t huge = 32 << 20;
  // The inner lambda copies the list of pieces, because it runs later from the table, when the
  // temporary list passed here is gone. A reference would dangle.
  const auto written = [](const std::vector<Piece>& list) {
    return [list](const testkit::TempDir& dir, testkit::RunOptions&) { writePieces(dir.file("CONNECT.NET"), list); };
  };
  // Zero means not measured yet. The first row fills it in, so the short list must stay first:
  // with a huge list in front, its own peak would become the base and hide the growth this test
  // looks for.
  long base = 0;
  // A header gives neither mark nor node, hence no marks for the single line of x. In the long
  // node line the field is "123 y", cut at the space to 123, or 7B 00 in the file. In the last row
  // the first LF completes the CR LF after X6, and the millions that follow are empty lines, which
  // add no marks.
  testkit::runCases(tool,
                    {
                        {"a short list first, for the memory a run needs",
                         {"CONNECT.NET", "subs.lst"},
                         "",
                         0,
                         done(".", "1"),
                         {{"subs.lst", bytes("\x7B\0")}},
                         written({{"h\r\nX123 rest\r\n"}})},
                        {"one line of 32 MiB without CR is the header",
                         {"CONNECT.NET", "subs.lst"},
                         "",
                         0,
                         done("", "0"),
                         {{"subs.lst", ""}},
                         written({{"x", huge}})},
                        {"a node line of 32 MiB",
                         {"CONNECT.NET", "subs.lst"},
                         "",
                         0,
                         done(".", "1"),
                         {{"subs.lst", bytes("\x7B\0")}},
                         written({{"h\r\nX123 "}, {"y", huge}})},
                        {"a header of 32 MiB of 0 bytes",
                         {"CONNECT.NET", "subs.lst"},
                         "",
                         0,
                         done(".", "1"),
                         {{"subs.lst", bytes("\x05\0")}},
                         written({{std::string(1, '\0'), huge}, {"\r\nX5\r\n"}})},
                        {"32 MiB of LF after a CR: empty lines only",
                         {"CONNECT.NET", "subs.lst"},
                         "",
                         0,
                         done(".", "1"),
                         {{"subs.lst", bytes("\x06\0")}},
                         written({{"h\r\nX6\r"}, {"\n", huge}})},
                    },
                    {}, [&base](const testkit::TempDir&, const testkit::RunResult&) {
                      if (base == 0) base = peakToolKiB();
                      // The first row compares the peak with itself and passes; the limit bites
                      // from the second row on.
                      EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on a short list";
                    });
}

TEST(BravintoHostile, ZeroAnd1AhBytesEverywhere) {
  // The list is captured by value for the same reason as in the test above: the row outlives the
  // argument.
  const auto written = [](const std::string& list) {
    return [list](const testkit::TempDir& dir, testkit::RunOptions&) { writeFile(dir.file("CONNECT.NET"), list); };
  };
  // In the first row the line of 0, "1", "2" gives 12, since its first character is passed over
  // whatever it is. A 0 inside the field spoils the number, so the next two lines give marks only,
  // and X7 brings the count to 2 with four marks. The literals are split after \0 because "\012"
  // would be read as one octal escape. In the row of 1Ah bytes in a field, the mark is already out
  // when the first 1Ah ends both field and text, so X9 is never reached.
  testkit::runCases(tool, {
                              {"0 bytes as first characters, in tokens and in the header",
                               {"CONNECT.NET", "subs.lst"},
                               "",
                               0,
                               done("....", "2"),
                               {{"subs.lst", bytes("\x0C\0\x07\0")}},
                               written(bytes("h\0\r\n\0"
                                             "12\r\nX\0"
                                             "12\r\nX1\0\r\nX7\r\n"))},
                              {"a 1Ah right after an empty line's CR ends the text",
                               {"CONNECT.NET", "subs.lst"},
                               "",
                               0,
                               done(".", "1"),
                               {{"subs.lst", bytes("\x07\0")}},
                               written("h\r\nX7\r\n\r\x1AX8\r\n\x1AX9\r\n")},
                              {"a node field of 1Ah bytes",
                               {"CONNECT.NET", "subs.lst"},
                               "",
                               0,
                               done(".", "0"),
                               {{"subs.lst", ""}},
                               written("h\r\nX\x1A\x1A\x1A\r\nX9\r\n")},
                              {"only 1Ah bytes",
                               {"CONNECT.NET", "subs.lst"},
                               "",
                               0,
                               done("", "0"),
                               {{"subs.lst", ""}},
                               written(std::string(1000, '\x1A'))},
                              {"only 0 bytes",
                               {"CONNECT.NET", "subs.lst"},
                               "",
                               0,
                               done("", "0"),
                               {{"subs.lst", ""}},
                               written(std::string(1000, '\0'))},
                          });
}

TEST(BravintoHostile, DevicesProcFilesAndLongNames) {
  // Linux allows 255 bytes for one name in a folder and 4096 for a path with its closing 0, so
  // this name can be neither opened nor created.
  const std::string longName(4096, 'a');
  // Each line of /proc/self/status after the first ("Name:", "Umask:", ...) gives a mark and no node;
  // how many there are depends on the kernel, the same for this process and the tool.
  std::ifstream status("/proc/self/status");
  std::string statusLine;
  std::size_t statusLines = 0;
  while (std::getline(status, statusLine)) ++statusLines;
  // Also guards the subtraction below: if the file could not be read, statusLines - 1 would wrap
  // round to a huge unsigned number and ask for a string of that length.
  ASSERT_GT(statusLines, 1u);
  // The list written for each row is good, so the rows that refuse an output fail on the output's
  // name alone. With /dev/null as output, node 42 is still counted, and subs.lst must not appear.
  testkit::runCases(
      tool,
      {
          {"a /proc file, of size 0, with lines ending with LF alone",
           {"/proc/self/status", "subs.lst"},
           "",
           0,
           done(std::string(statusLines - 1, '.'), "0"),
           {{"subs.lst", ""}}},
          {"/dev/null is an empty list", {"/dev/null", "subs.lst"}, "", 0, done("", "0"), {{"subs.lst", ""}}},
          {"an input name of 4096 characters",
           {longName, "subs.lst"},
           "",
           1,
           banner + testkit::line(bravintoMessages::invalidInput),
           {{"subs.lst", testkit::absent}}},
          {"an input name of 100000 characters",
           {std::string(100000, 'c'), "subs.lst"},
           "",
           1,
           banner + testkit::line(bravintoMessages::invalidInput),
           {{"subs.lst", testkit::absent}}},
          {"an output name of 4096 characters",
           {"CONNECT.NET", longName},
           "",
           1,
           banner + testkit::line(bravintoMessages::invalidOutput),
           {{"subs.lst", testkit::absent}}},
          {"a read-only /proc file as the output",
           {"CONNECT.NET", "/proc/self/status"},
           "",
           1,
           banner + testkit::line(bravintoMessages::invalidOutput),
           {{"subs.lst", testkit::absent}}},
          {"/dev/null as the output",
           {"CONNECT.NET", "/dev/null"},
           "",
           0,
           done(".", "1"),
           {{"subs.lst", testkit::absent}}},
      },
      [](const testkit::TempDir& dir) { writeFile(dir.file("CONNECT.NET"), "h\r\nX42\r\n"); });
}

}  // namespace
