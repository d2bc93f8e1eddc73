// SPDX-License-Identifier: MIT
// BRAVINTO kept safe on its command line: a word with a blank inside, or one that begins with "-",
// is refused right after the banner, before the connection list is opened or the node list created;
// --help and --version (-h and -V) touch no file; standard output that is one of its files is
// refused; and no race of the output's name with a link to the connection list ever changes the
// connection list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "testkit/cases.h"
#include "testkit/newfiles.h"
#include "testkit/testkit.h"

namespace {

using testkit::absent;
using testkit::bravintoBanner;
using testkit::nodeList;
using testkit::TempDir;
using testkit::unknownOption;
using testkit::writeFile;

const std::string tool = BRAVINTO_PATH;

const std::string blankRefusal = testkit::line(libraryMessages::innerBlank);
const std::string connections = "Connection list of the network\r\nX5\r\n";
const std::string help =
    "Usage: bravinto CONNECT.NET OutFile\n"
    "   or: bravinto --help\n"
    "   or: bravinto --version\n"
    "Writes the node list file OutFile from the connection list CONNECT.NET: one\n"
    "node number from characters 2 to 6 of every line after the first, in order.\n"
    "It asks no questions.\n"
    "Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n"
    "A first word -- ends the options: the words after it are file names.\n"
    "See bravinto(1).\n";
const std::string version = "bravinto (boardtools) 1.0\n";
const std::string done = bravintoBanner + ".\r\n" + testkit::bravintoDone("1");

void fixture(const TempDir& dir) {
  writeFile(dir.file("CONNECT.NET"), connections);
  writeFile(dir.file("subs"), "keep");
}

TEST(BravintoSafety, AWordWithABlankInsideIsRefusedRightAfterTheBanner) {
  testkit::runCases(tool,
                    {
                        {"one word holding both names and a third",
                         {"CONNECT.NET subs.lst x"},
                         "",
                         1,
                         bravintoBanner + blankRefusal,
                         {{"subs.lst", absent}, {"x", absent}, {"CONNECT.NET", connections}}},
                        {"one word holding both names, split at a tab",
                         {"CONNECT.NET\tsubs.lst"},
                         "",
                         1,
                         bravintoBanner + blankRefusal,
                         {{"subs.lst", absent}, {"CONNECT.NET", connections}}},
                        {"an output name with a space",
                         {"CONNECT.NET", "subs lst"},
                         "",
                         1,
                         bravintoBanner + blankRefusal,
                         {{"subs", "keep"}, {"lst", absent}, {"subs lst", absent}}},
                        {"blanks around the words are dropped",
                         {" CONNECT.NET", "subs.lst\t"},
                         "",
                         0,
                         done,
                         {{"subs.lst", nodeList({5})}}},
                    },
                    fixture);
}

TEST(BravintoSafety, HelpAndVersionTouchNoFile) {
  testkit::runCases(tool,
                    {
                        {"--help", {"--help"}, "", 0, help, {{"--help", absent}}},
                        {"-h", {"-h"}, "", 0, help, {{"-h", absent}}},
                        {"--version", {"--version"}, "", 0, version, {{"--version", absent}}},
                        {"-V", {"-V"}, "", 0, version, {{"-V", absent}}},
                        {"a node list named --help is reached as ./--help",
                         {"CONNECT.NET", "./--help"},
                         "",
                         0,
                         done,
                         {{"--help", nodeList({5})}}},
                    },
                    fixture);
}

// Console text written into the node list file or the connection list would break it: standard
// output that is either is refused at once, with nothing written to it and nothing created.
TEST(BravintoSafety, StandardOutputThatIsOneOfItsFilesIsRefused) {
  using testkit::standardOutputOn;
  testkit::runCases(tool,
                    {
                        {"> subs, the node list file: left as the shell emptied it",
                         {"CONNECT.NET", "subs"},
                         "",
                         1,
                         "",
                         {{"subs", ""}, {"CONNECT.NET", connections}},
                         standardOutputOn("subs", false)},
                        {">> subs, the node list file",
                         {"CONNECT.NET", "subs"},
                         "",
                         1,
                         "",
                         {{"subs", "keep"}, {"CONNECT.NET", connections}},
                         standardOutputOn("subs", true)},
                        {">> CONNECT.NET, the connection list",
                         {"CONNECT.NET", "subs"},
                         "",
                         1,
                         "",
                         {{"subs", "keep"}, {"CONNECT.NET", connections}},
                         standardOutputOn("CONNECT.NET", true)},
                        {">> a file the tool does not name",
                         {"CONNECT.NET", "subs"},
                         "",
                         0,
                         "",
                         {{"subs", nodeList({5})}, {"log", "old log\n" + done}},
                         [](const TempDir& dir, testkit::RunOptions& o) {
                           writeFile(dir.file("log"), "old log\n");
                           standardOutputOn("log", true)(dir, o);
                         }},
                    },
                    fixture, [](const TempDir& dir, const testkit::RunResult& r) {
                      if (r.status == 1) {
                        EXPECT_TRUE(testkit::refusedStandardOutput(dir));
                      } else {
                        EXPECT_EQ(testkit::contentOf(dir, "err"), "");
                      }
                    });
}

// A thread swaps the node list file's name between a file and a symbolic link to the connection
// list while the tool runs: whatever the name means at each of the tool's steps, the connection
// list keeps every byte, and each run either converts it or refuses the output. The runs go on
// until both have been met and 200 runs have checked the list, or 45 s have passed: on a loaded
// machine the flipping thread may hold one meaning for a long stretch of runs.
TEST(BravintoSafety, ARaceFlippingTheNameToALinkToTheConnectionListNeverChangesIt) {
  TempDir dir;
  const std::string list = "Connection list of the network\r\nX5 first\r\nX6 second\r\n";
  writeFile(dir.file("CONNECT.NET"), list);
  const std::string name = dir.file("subs.lst");
  std::atomic<bool> flipping{true};
  std::thread flipper([&] {
    for (int i = 0; flipping; ++i) {
      const std::string next = dir.file("next");
      if (i % 2 == 0) {
        symlink("CONNECT.NET", next.c_str());
      } else {
        writeFile(next, "file");
      }
      rename(next.c_str(), name.c_str());
    }
  });
  int converted = 0;
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  for (int run = 0; (run < 200 || converted == 0 || refused == 0) && std::chrono::steady_clock::now() < until; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const testkit::RunResult r = testkit::runIn(dir, tool, {"CONNECT.NET", "subs.lst"}, "");
    if (r.status == 0) {
      ++converted;
      EXPECT_TRUE(testkit::consoleIs(r.out, bravintoBanner + "..\r\n" + testkit::bravintoDone("2")));
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1);
      // The link seen by the test of the output's kind is a text, else the output opens the list.
      EXPECT_TRUE(testkit::consoleIs(r.out, bravintoBanner + testkit::line(bravintoMessages::invalidOutput)) ||
                  testkit::consoleIs(r.out, bravintoBanner + testkit::line(bravintoMessages::notANodeList)))
          << r.out;
    }
    const std::string now = testkit::readFile(dir.file("CONNECT.NET"));
    ASSERT_TRUE(now == list) << "the connection list now holds " << testing::PrintToString(now.substr(0, 80));
  }
  flipping = false;
  flipper.join();
  // Nothing is left beside either file: the folder holds the two names and the flipper's.
  for (const std::string& entry : testkit::leftBehind(dir.path(), {"CONNECT.NET", "next", "subs.lst"})) {
    ADD_FAILURE() << entry << " is left";
  }
  // Both meanings of the name were met.
  EXPECT_GT(converted, 0) << refused << " runs, all refused, in 45 s";
  EXPECT_GT(refused, 0) << converted << " runs, all converted, in 45 s";
}

// Any other word that begins with "-" is refused right after the banner: the connection list is
// not opened, the node list not created.
TEST(BravintoSafety, AWordThatBeginsWithADashIsRefusedRightAfterTheBanner) {
  const std::map<std::string, std::string> untouched = {{"subs.lst", absent}, {"CONNECT.NET", connections}};
  testkit::runCases(
      tool,
      {
          {"an unknown option",
           {"-x", "CONNECT.NET", "subs.lst"},
           "",
           1,
           bravintoBanner + unknownOption("-x"),
           untouched},
          {"the node list named -o",
           {"CONNECT.NET", "-o"},
           "",
           1,
           bravintoBanner + unknownOption("-o"),
           {{"-o", absent}, {"CONNECT.NET", connections}}},
          {"--help beside other words",
           {"CONNECT.NET", "subs.lst", "--help"},
           "",
           1,
           bravintoBanner + unknownOption("--help"),
           untouched},
          {"a lone dash", {"-"}, "", 1, bravintoBanner + unknownOption("-"), untouched},
          {"the first of two is named",
           {"CONNECT.NET", "-a", "-b"},
           "",
           1,
           bravintoBanner + unknownOption("-a"),
           untouched},
          {"a word with a blank inside is refused first",
           {"-x", "a b"},
           "",
           1,
           bravintoBanner + blankRefusal,
           untouched},
          {"a node list named -o is reached as ./-o", {"CONNECT.NET", "./-o"}, "", 0, done, {{"-o", nodeList({5})}}},
      },
      fixture);
}

}  // namespace
