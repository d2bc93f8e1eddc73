// BRAVINTO kept safe on its command line: a word with a blank inside, or one that begins with "-",
// is refused right after the banner, before the connection list is opened or the node list created;
// --help and --version (-h and -V) touch no file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::absent;
using testkit::bravintoBanner;
using testkit::nodeList;
using testkit::TempDir;
using testkit::unknownOption;
using testkit::writeFile;

const std::string tool = BRAVINTO_PATH;

const std::string blankRefusal = "Invalid Command Line: a file name cannot hold a space\r\n";
const std::string connections = "Connection list of the network\r\nX5\r\n";
const std::string help =
    "Usage: bravinto CONNECT.NET OutFile\n"
    "   or: bravinto --help\n"
    "   or: bravinto --version\n"
    "Writes the node list file OutFile from the connection list CONNECT.NET: one\n"
    "node number from characters 2 to 6 of every line after the first, in order.\n"
    "It asks no questions.\n"
    "Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n"
    "See bravinto(1).\n";
const std::string version = "bravinto (boardtools) 1.0\n";
const std::string done = bravintoBanner + ".\r\nDone! 1 Nodes processed\r\n";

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
