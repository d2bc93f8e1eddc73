// BRAVINTO kept safe on its command line: a word with a blank inside is refused right after the
// banner, before the connection list is opened or the node list created; --help and --version
// touch no file.
#include <gtest/gtest.h>

#include <string>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::absent;
using testkit::bravintoBanner;
using testkit::nodeList;
using testkit::TempDir;
using testkit::writeFile;

const std::string tool = BRAVINTO_PATH;

const std::string blankRefusal = "Invalid Command Line: a file name cannot hold a space\r\n";
const std::string connections = "Connection list of the network\r\nX5\r\n";
const std::string help =
    "Usage: bravinto CONNECT.NET OutFile\r\n"
    "Writes the node list file OutFile from the connection list CONNECT.NET: one node number from\r\n"
    "characters 2 to 6 of every line after the first, in line order.\r\n"
    "It asks no questions.\r\n"
    "See bravinto(1).\r\n";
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
                        {"--version", {"--version"}, "", 0, "bravinto (boardtools) 1.0\r\n", {{"--version", absent}}},
                        {"a node list named --help is reached as ./--help",
                         {"CONNECT.NET", "./--help"},
                         "",
                         0,
                         done,
                         {{"--help", nodeList({5})}}},
                    },
                    fixture);
}

}  // namespace
