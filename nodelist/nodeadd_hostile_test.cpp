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
using testkit::fileExists;
using testkit::readFile;
using testkit::run;

const std::string nodeadd = NODEADD_PATH;

const std::string prompt = "Node Number?  > ";

// NODEADD's console for entry lines whose conversions stopped at the positions shown, then "Done!".
std::string entries(const std::vector<std::string>& shown) {
  std::string console;
  for (const std::string& position : shown) console.append(prompt).append("Error: ").append(position).append("\r\n");
  return console + "Done!\r\n";
}

TEST(NodeaddHostile, TypedLinesOfMegabytesInConstantMemory) {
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
    EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on a short line";
  }
}

TEST(NodeaddHostile, ZeroAnd1AhBytesAndHostileNames) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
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
    options.cwd = dir.path();
    auto r = run(nodeadd, c.args, c.typed, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, c.console));
    EXPECT_EQ(fileExists(dir.file("n.lst")) ? readFile(dir.file("n.lst")) : "<none>", c.nodes);
  }
}

}  // namespace
