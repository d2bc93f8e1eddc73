// SPDX-License-Identifier: MIT
// NODEADD kept safe on its command line: a word with a blank inside, or one that begins with "-", is
// refused before the node list is created, and --help and --version (-h and -V) create nothing;
// standard output that is the node list file is refused, while without a parameter the node list
// goes to standard output, a file or not.
#include <gtest/gtest.h>

#include <string>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::absent;
using testkit::nodeList;
using testkit::TempDir;
using testkit::unknownOption;
using testkit::writeFile;

const std::string tool = NODEADD_PATH;

const std::string blankRefusal = testkit::line(libraryMessages::innerBlank);
const std::string prompt(nodeaddMessages::askNode);
// The console of a run that takes 5, then the empty line.
const std::string fiveThenEnd =
    prompt + testkit::nodeaddError("0") + prompt + testkit::nodeaddError("1") + testkit::line(nodeaddMessages::done);

const std::string help =
    "Usage: nodeadd [LstFile]\n"
    "   or: nodeadd --help\n"
    "   or: nodeadd --version\n"
    "Writes the node list file LstFile (without it, standard output) from node\n"
    "numbers typed at the console, each one as soon as it is accepted.\n"
    "Questions: \"Node Number?\" again and again, one number a line; an empty line\n"
    "ends the list.\n"
    "Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n"
    "A first word -- ends the options: the words after it are file names.\n"
    "See nodeadd(1).\n";
const std::string version = "nodeadd (boardtools) 1.0\n";

void fixture(const TempDir& dir) { writeFile(dir.file("new"), "keep"); }

TEST(NodeaddSafety, AWordWithABlankInsideIsRefusedBeforeTheListIsCreated) {
  testkit::runCases(
      tool,
      {
          {"a quoted name with a space",
           {"new list.lst"},
           "5\n\n",
           1,
           blankRefusal,
           {{"new", "keep"}, {"list.lst", absent}, {"new list.lst", absent}}},
          {"a name with a line feed inside",
           {"new\nlist.lst"},
           "5\n\n",
           1,
           blankRefusal,
           {{"new", "keep"}, {"list.lst", absent}}},
          {"an ignored second word is checked too",
           {"a.lst", "b c"},
           "5\n\n",
           1,
           blankRefusal,
           {{"a.lst", absent}, {"new", "keep"}}},
          {"blanks around the word are dropped", {" a.lst\t"}, "5\n\n", 0, fiveThenEnd, {{"a.lst", nodeList({5})}}},
      },
      fixture);
}

TEST(NodeaddSafety, HelpAndVersionCreateNothing) {
  testkit::runCases(tool,
                    {
                        {"--help", {"--help"}, "5\n\n", 0, help, {{"--help", absent}}},
                        {"-h", {"-h"}, "5\n\n", 0, help, {{"-h", absent}}},
                        {"--version", {"--version"}, "5\n\n", 0, version, {{"--version", absent}}},
                        {"-V", {"-V"}, "5\n\n", 0, version, {{"-V", absent}}},
                        {"a list named --help is reached as ./--help",
                         {"./--help"},
                         "5\n\n",
                         0,
                         fiveThenEnd,
                         {{"--help", nodeList({5})}}},
                    },
                    fixture);
}

// Any other word that begins with "-" is refused before anything else, the tool having no banner:
// the list is not created, no question asked.
TEST(NodeaddSafety, AWordThatBeginsWithADashIsRefusedAtOnce) {
  testkit::runCases(
      tool,
      {
          // Spelled out once, byte for byte, so that a wrong text in the library's list shows.
          {"a list named -l",
           {"-l"},
           "5\n\n",
           1,
           "Unknown option -l: a file whose name begins with - is named ./-l\r\n",
           {{"-l", absent}}},
          {"an ignored second word", {"a.lst", "--force"}, "5\n\n", 1, unknownOption("--force"), {{"a.lst", absent}}},
          {"--version beside another word",
           {"--version", "a.lst"},
           "5\n\n",
           1,
           unknownOption("--version"),
           {{"a.lst", absent}, {"--version", absent}}},
          {"a list named -l is reached as ./-l", {"./-l"}, "5\n\n", 0, fiveThenEnd, {{"-l", nodeList({5})}}},
      },
      fixture);
}

// The dialogue written into the node list file would break it: standard output that is the file
// named is refused at once, nothing written. Without a parameter standard output is the node list.
TEST(NodeaddSafety, StandardOutputThatIsTheNodeListFileIsRefused) {
  using testkit::standardOutputOn;
  testkit::runCases(tool,
                    {
                        {">> new", {"new"}, "5\n\n", 1, "", {{"new", "keep"}}, standardOutputOn("new", true)},
                        {"> new: left as the shell emptied it",
                         {"new"},
                         "5\n\n",
                         1,
                         "",
                         {{"new", ""}},
                         standardOutputOn("new", false)},
                        {">> new without a parameter: the node list is standard output",
                         {},
                         "5\n\n",
                         0,
                         "",
                         {{"new", "keep" + prompt + testkit::nodeaddError("0") + nodeList({5}) + prompt +
                                      testkit::nodeaddError("1") + testkit::line(nodeaddMessages::done)}},
                         standardOutputOn("new", true)},
                    },
                    fixture, [](const TempDir& dir, const testkit::RunResult& r) {
                      if (r.status == 1) {
                        EXPECT_TRUE(testkit::refusedStandardOutput(dir));
                      } else {
                        EXPECT_EQ(testkit::contentOf(dir, "err"), "");
                      }
                    });
}

}  // namespace
