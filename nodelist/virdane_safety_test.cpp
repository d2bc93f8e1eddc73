// SPDX-License-Identifier: MIT
// VIRDANE kept safe on its command line: a word with a blank inside, or one that begins with "-", is
// refused right after the banner, and --help and --version (-h and -V) read nothing; standard
// output that is the list it reads is refused, so it never reads its own listing back.
#include <gtest/gtest.h>

#include <string>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::nodeList;
using testkit::TempDir;
using testkit::unknownOption;
using testkit::virdaneBanner;
using testkit::writeFile;

const std::string tool = VIRDANE_PATH;

const std::string blankRefusal = testkit::line(libraryMessages::innerBlank);
const std::string help =
    "Usage: virdane LstFileName\n"
    "   or: virdane --help\n"
    "   or: virdane --version\n"
    "Lists the node list file LstFileName on the console, one \"@\" line for each\n"
    "entry, in file order.\n"
    "It asks no questions.\n"
    "Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n"
    "A first word -- ends the options: the words after it are file names.\n"
    "See virdane(1).\n";
const std::string version = "virdane (boardtools) 1.0\n";

void fixture(const TempDir& dir) {
  writeFile(dir.file("n.lst"), nodeList({5, 7}));
  writeFile(dir.file("n"), nodeList({9}));
  writeFile(dir.file("--help"), nodeList({3}));
  writeFile(dir.file("-h"), nodeList({4}));
}

TEST(VirdaneSafety, AWordWithABlankInsideIsRefusedRightAfterTheBanner) {
  testkit::runCases(tool,
                    {
                        {"a quoted name with a space", {"n lst"}, "", 1, virdaneBanner + blankRefusal},
                        {"a name with a tab inside", {"n\tn.lst"}, "", 1, virdaneBanner + blankRefusal},
                        {"a second word that makes a usage error is checked first",
                         {"n.lst", "a b"},
                         "",
                         1,
                         virdaneBanner + blankRefusal},
                        {"a blank before the name is dropped",
                         {" n.lst"},
                         "",
                         0,
                         virdaneBanner + "@5\r\n@7\r\n",
                         {{"n.lst", nodeList({5, 7})}}},
                    },
                    fixture);
}

TEST(VirdaneSafety, HelpAndVersionReadNothing) {
  testkit::runCases(tool,
                    {
                        {"--help, with a file of that name", {"--help"}, "", 0, help, {{"--help", nodeList({3})}}},
                        {"-h, with a file of that name", {"-h"}, "", 0, help, {{"-h", nodeList({4})}}},
                        {"--version", {"--version"}, "", 0, version},
                        {"-V", {"-V"}, "", 0, version},
                        {"the file named --help is reached as ./--help", {"./--help"}, "", 0, virdaneBanner + "@3\r\n"},
                    },
                    fixture);
}

// The listing appended to the list itself would be read back and listed again without end: it is
// refused at once, nothing written, the list as it was.
TEST(VirdaneSafety, StandardOutputThatIsTheListIsRefused) {
  using testkit::standardOutputOn;
  testkit::runCases(
      tool,
      {
          {">> n.lst", {"n.lst"}, "", 1, "", {{"n.lst", nodeList({5, 7})}}, standardOutputOn("n.lst", true)},
          {"> n.lst: left as the shell emptied it",
           {"n.lst"},
           "",
           1,
           "",
           {{"n.lst", ""}},
           standardOutputOn("n.lst", false)},
          {">> another file",
           {"n.lst"},
           "",
           0,
           "",
           {{"n.lst", nodeList({5, 7})}, {"n", nodeList({9}) + virdaneBanner + "@5\r\n@7\r\n"}},
           standardOutputOn("n", true)},
      },
      fixture, [](const TempDir& dir, const testkit::RunResult& r) {
        if (r.status == 1) {
          EXPECT_TRUE(testkit::refusedStandardOutput(dir));
        } else {
          EXPECT_EQ(testkit::contentOf(dir, "err"), "");
        }
      });
}

// Any other word that begins with "-" is refused right after the banner, before the usage test.
TEST(VirdaneSafety, AWordThatBeginsWithADashIsRefusedRightAfterTheBanner) {
  testkit::runCases(tool,
                    {
                        {"an unknown option", {"-n"}, "", 1, virdaneBanner + unknownOption("-n")},
                        {"-h beside a name", {"n.lst", "-h"}, "", 1, virdaneBanner + unknownOption("-h")},
                        {"the file named -h is reached as ./-h", {"./-h"}, "", 0, virdaneBanner + "@4\r\n"},
                        {"a first word -- ends the options", {"--", "-h"}, "", 0, virdaneBanner + "@4\r\n"},
                    },
                    fixture);
}

}  // namespace
