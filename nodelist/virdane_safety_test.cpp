// VIRDANE kept safe on its command line: a word with a blank inside is refused right after the
// banner, and --help and --version read nothing; standard output that is the list it reads is
// refused, so it never reads its own listing back.
#include <gtest/gtest.h>

#include <string>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::nodeList;
using testkit::TempDir;
using testkit::virdaneBanner;
using testkit::writeFile;

const std::string tool = VIRDANE_PATH;

const std::string blankRefusal = "Invalid Command Line: a file name cannot hold a space\r\n";
const std::string help =
    "Usage: virdane LstFileName\r\n"
    "Lists the node list file LstFileName on the console, one \"@\" line for each entry, in file order.\r\n"
    "It asks no questions.\r\n"
    "See virdane(1).\r\n";

void fixture(const TempDir& dir) {
  writeFile(dir.file("n.lst"), nodeList({5, 7}));
  writeFile(dir.file("n"), nodeList({9}));
  writeFile(dir.file("--help"), nodeList({3}));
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
                        {"--version", {"--version"}, "", 0, "virdane (boardtools) 1.0\r\n"},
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

}  // namespace
