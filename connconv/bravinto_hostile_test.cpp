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

using testkit::fileExists;
using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string tool = BRAVINTO_PATH;

const std::string banner = "CONNECT.NET->SUBS.LSTGEN - Copyright (c) the boardtools project. All rights reserved.\r\n";

// The bytes of a literal, 0 bytes included.
template <std::size_t n>
std::string bytes(const char (&literal)[n]) {
  return std::string(literal, n - 1);
}

std::string done(const std::string& marks, const std::string& count) {
  return banner + marks + "\r\nDone! " + count + " Nodes processed\r\n";
}

TEST(BravintoHostile, LinesOfMegabytesInConstantMemory) {
  const std::uint64_t huge = 32 << 20;
  struct Case {
    const char* name;
    std::vector<Piece> list;
    std::string marks;
    std::string nodes;
    std::string count;
  } cases[] = {
      {"a short list first, for the memory a run needs", {{"h\r\nX123 rest\r\n"}}, ".", bytes("\x7B\0"), "1"},
      {"one line of 32 MiB without CR is the header", {{"x", huge}}, "", "", "0"},
      {"a node line of 32 MiB", {{"h\r\nX123 "}, {"y", huge}}, ".", bytes("\x7B\0"), "1"},
      {"a header of 32 MiB of 0 bytes", {{std::string(1, '\0'), huge}, {"\r\nX5\r\n"}}, ".", bytes("\x05\0"), "1"},
      {"32 MiB of LF after a CR: one more line, of LF only", {{"h\r\nX6\r"}, {"\n", huge}}, "..", bytes("\x06\0"), "1"},
  };
  long base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writePieces(dir.file("CONNECT.NET"), c.list);
    auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, done(c.marks, c.count)));
    EXPECT_EQ(readFile(dir.file("subs.lst")), c.nodes);
    if (base == 0) base = peakToolKiB();
    EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on a short list";
  }
}

TEST(BravintoHostile, ZeroAnd1AhBytesEverywhere) {
  struct Case {
    const char* name;
    std::string list;
    std::string marks;
    std::string nodes;
    std::string count;
  } cases[] = {
      {"0 bytes as first characters, in tokens and in the header",
       bytes("h\0\r\n\0"
             "12\r\nX\0"
             "12\r\nX1\0\r\nX7\r\n"),
       "....", bytes("\x0C\0\x07\0"), "2"},
      {"an empty line takes the 1Ah after its CR, a 1Ah at a line start ends the text", "h\r\n\r\x1AX7\r\n\x1AX8\r\n",
       ".", bytes("\x07\0"), "1"},
      {"a node field of 1Ah bytes", "h\r\nX\x1A\x1A\x1A\r\nX9\r\n", ".", "", "0"},
      {"only 1Ah bytes", std::string(1000, '\x1A'), "", "", "0"},
      {"only 0 bytes", std::string(1000, '\0'), "", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("CONNECT.NET"), c.list);
    auto r = run(tool, {dir.file("CONNECT.NET"), dir.file("subs.lst")}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, done(c.marks, c.count)));
    EXPECT_EQ(readFile(dir.file("subs.lst")), c.nodes);
  }
}

TEST(BravintoHostile, DevicesProcFilesAndLongNames) {
  const std::string longName(4096, 'a');
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    int status;
    std::string console;
    std::string nodes;  // of subs.lst; "<none>" when it must not exist
  } cases[] = {
      {"a /proc file ends its lines with LF alone: all of it is the header", "/proc/self/status", "subs.lst", 0,
       done("", "0"), ""},
      {"/dev/null is an empty list", "/dev/null", "subs.lst", 0, done("", "0"), ""},
      {"an input name of 4096 characters", longName, "subs.lst", 1, banner + "Invalid Input File\r\n", "<none>"},
      {"an input name of 100000 characters", std::string(100000, 'c'), "subs.lst", 1, banner + "Invalid Input File\r\n",
       "<none>"},
      {"an output name of 4096 characters", "CONNECT.NET", longName, 1, banner + "Invalid Output File\r\n", "<none>"},
      {"a read-only /proc file as the output", "CONNECT.NET", "/proc/self/status", 1,
       banner + "Invalid Output File\r\n", "<none>"},
      {"/dev/null as the output", "CONNECT.NET", "/dev/null", 0, done(".", "1"), "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("CONNECT.NET"), "h\r\nX42\r\n");
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(tool, {c.input, c.output}, "", options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(fileExists(dir.file("subs.lst")) ? readFile(dir.file("subs.lst")) : "<none>", c.nodes);
  }
}

}  // namespace
