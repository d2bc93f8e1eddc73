// NODEADD and VIRDANE on hostile inputs: typed lines of megabytes without a line end, 0 and 1Ah
// bytes, devices and /proc files, names of thousands of characters, and a node list of megabytes.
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
using testkit::Piece;
using testkit::writePieces;

using testkit::fileExists;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string nodeadd = NODEADD_PATH;
const std::string virdane = VIRDANE_PATH;

const std::string prompt = "Node Number?  > ";
const std::string banner = "Virdane v1.0 Copyright (c) the boardtools project. All rights reserved.\r\n";

// The bytes of a literal, 0 bytes included.
template <std::size_t n>
std::string bytes(const char (&literal)[n]) {
  // n counts the terminating 0 of the literal, so n - 1 is the text alone. The explicit length
  // keeps inner 0 bytes: "\x05\0" has n = 3 and gives the two bytes 05 00.
  return std::string(literal, n - 1);
}

// NODEADD's console for entry lines whose conversions stopped at the positions shown, then "Done!".
std::string entries(const std::vector<std::string>& shown) {
  std::string console;
  // The typed text is not echoed, so "Error: " follows the prompt directly. Position 0 means the
  // whole line converted: entries({"0", "1"}) is one good number, then the empty line or end of
  // input that ends the entry.
  for (const std::string& position : shown) console.append(prompt).append("Error: ").append(position).append("\r\n");
  return console + "Done!\r\n";
}

TEST(NodeaddHostile, TypedLinesOfMegabytesInConstantMemory) {
  // In the row of digits, ten 1s make 1111111111, which fits a signed 32-bit integer, while eleven
  // do not, in line with the expected position 11. Nothing of that line is stored, but the 7 after
  // it is.
  const std::uint64_t huge = 32 << 20;
  struct Case {
    const char* name;
    std::vector<Piece> typed;
    std::string console;
    std::string nodes;
  } cases[] = {
      {"a short line first, for the memory a run needs", {{"5\n"}}, entries({"0", "1"}), bytes("\x05\0")},
      {"32 MiB of spaces after 12, no line end", {{"12"}, {" ", huge}}, entries({"3", "1"}), ""},
      {"32 MiB of digits", {{"1", huge}, {"\n7\n"}}, entries({"11", "0", "1"}), bytes("\x07\0")},
      {"32 MiB of CR: as many empty lines, the first ends the entry",
       {{"9\n"}, {"\r", huge}},
       entries({"0", "1"}),
       bytes("\x09\0")},
  };
  // 0 means not yet measured. The short line must stay the first row: its peak is the base for the
  // others, and a 32 MiB row in its place could raise the base and hide growth.
  long base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writePieces(dir.file("typed"), c.typed);
    testkit::RunOptions options;
    options.stdinPath = dir.file("typed");
    auto r = run(nodeadd, {dir.file("n.lst")}, "", options);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(readFile(dir.file("n.lst")), c.nodes);
    if (base == 0) base = peakToolKiB();
    // 4096 KiB is an eighth of the 32 MiB typed, so a run that held all its input would go over.
    EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on a short line";
  }
}

TEST(NodeaddHostile, ZeroAnd1AhBytesAndHostileNames) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The first row's literal is split because an escape would take in the digit after it: \0
    // before 2 would read as octal \02, and \x1A before 8 as a longer hex escape. Its lone 0 byte
    // is no empty line: it stops at position 1 and the entry goes on to 7.
    std::string typed;
    int status;
    std::string console;
    std::string nodes;  // of n.lst; "<none>" when it must not exist
  } cases[] = {
      {"0 bytes stop the conversion, 1Ah ends the typing",
       {"n.lst"},
       bytes("1\0"
             "2\n\0\n7\n\x1A"
             "8\n"),
       0,
       entries({"2", "1", "0", "1"}),
       bytes("\x07\0")},
      {"an output name of 4096 characters", {std::string(4096, 'a')}, "5\n", 3, testkit::anyReport(3), "<none>"},
      {"an output name of 100000 characters", {std::string(100000, 'b')}, "5\n", 3, testkit::anyReport(3), "<none>"},
      {"a read-only /proc file as the output", {"/proc/self/status"}, "5\n", 5, testkit::anyReport(5), "<none>"},
      {"/dev/null as the output", {"/dev/null"}, "5\n\n", 0, entries({"0", "1"}), "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::RunOptions options;
    // The relative name n.lst must resolve inside the temporary directory, where the checks below
    // look for it.
    options.cwd = dir.path();
    auto r = run(nodeadd, c.args, c.typed, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(fileExists(dir.file("n.lst")) ? readFile(dir.file("n.lst")) : "<none>", c.nodes);
  }
}

TEST(VirdaneHostile, DevicesProcFilesOddBytesAndLongNames) {
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string console;  // after the banner
  } cases[] = {
      {"/dev/zero has no size: nothing to list", "/dev/zero", 0, ""},
      {"a writable /proc file has no size either", "/proc/self/comm", 0, ""},
      {"a read-only /proc file", "/proc/self/status", 1, "Error Reading File...\r\n"},
      {"a name of 4096 characters", std::string(4096, 'a'), 1, "Error Reading File...\r\n"},
      {"a name of 100000 characters", std::string(100000, 'b'), 1, "Error Reading File...\r\n"},
      {"entries of 1Ah and 0 bytes, and an odd one", "odd.lst", 100, "@26\r\n@6656\r\n" + testkit::anyReport(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // Entries are two bytes, low byte first: 1A 00 is 26 and 00 1A is 6656. The fifth byte leaves
    // position 4 below size 5, so one more read is tried, comes up short and ends the run with
    // status 100.
    writeFile(dir.file("odd.lst"), bytes("\x1A\0\0\x1A\x1A"));
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(virdane, {c.file}, "", options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, banner + c.console));
  }
}

TEST(VirdaneHostile, ANodeListOfMegabytesInConstantMemory) {
  testkit::TempDir dir;
  writeFile(dir.file("short.lst"), bytes("\xFF\xFF"));
  const std::uint64_t count = 4 << 20;
  // Each piece holds two entries, 65535 and 3101 (0C1Dh), hence count / 2 repeats: 4194304 entries
  // in 8 MiB, twice the growth allowed below.
  writePieces(dir.file("long.lst"), {{"\xFF\xFF\x1D\x0C", count / 2}});
  testkit::RunOptions options;
  options.stdoutPath = dir.file("listing");
  ASSERT_EQ(run(virdane, {dir.file("short.lst")}, "", options).status, 0);
  EXPECT_EQ(readFile(dir.file("listing")), banner + "@65535\r\n");
  // Taken between the two runs, so that it covers the one-entry list only.
  const long base = peakToolKiB();

  ASSERT_EQ(run(virdane, {dir.file("long.lst")}, "", options).status, 0);
  EXPECT_TRUE(holdsPieces(dir.file("listing"), {{banner}, {"@65535\r\n@3101\r\n", count / 2}}))
      << "the listing differs";
  EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on one entry";
}

}  // namespace
