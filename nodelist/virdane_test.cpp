// VIRDANE run as an operator runs it: a node list file in a fresh folder, the exact console bytes
// and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/testkit.h"

namespace {

using testkit::readFile;
using testkit::run;
using testkit::writeFile;

const std::string tool = VIRDANE_PATH;

const std::string banner = "Virdane v1.0 Copyright (c) the boardtools project. All rights reserved.\r\n";
const std::string usage = "Command Line Error. \r\nCorrect Usage:  VIRDANE [LstFileName]\r\n";

TEST(Virdane, ListsEveryEntry) {
  struct Case {
    const char* name;
    std::string list;
    int status;
    std::string console;  // after the banner
  } cases[] = {
      {"empty file", "", 0, ""},
      {"four entries", std::string("\x1D\x0C\x01\x00\xFF\xFF\x00\x00", 8), 0, "@3101\r\n@1\r\n@65535\r\n@0\r\n"},
      {"bytes of the two halves differ", std::string("\x02\x01\x00\x80\x80\x00", 6), 0, "@258\r\n@32768\r\n@128\r\n"},
      {"duplicates kept in file order", std::string("\x07\x00\x07\x00\x03\x00", 6), 0, "@7\r\n@7\r\n@3\r\n"},
      {"five bytes", std::string("\x1D\x0C\x0A\x00\x05", 5), 100, "@3101\r\n@10\r\n" + testkit::anyReport(100)},
      {"one byte", std::string("\x05", 1), 100, testkit::anyReport(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("nodes.lst"), c.list);
    auto r = run(tool, {dir.file("nodes.lst")}, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, banner + c.console));
    EXPECT_EQ(readFile(dir.file("nodes.lst")), c.list);
  }
}

TEST(Virdane, ListsAllEntriesOfALongFile) {
  struct Case {
    const char* name;
    std::size_t entries;
    bool oddByte;
  } cases[] = {
      {"65,537 entries: beyond a 16-bit count", 65537, false},
      {"1,500,001 entries and an odd byte", 1500001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    std::string list;
    std::string listing;
    for (std::size_t i = 0; i < c.entries; ++i) {
      unsigned number = static_cast<unsigned>(i * 40503 % 65536);
      list += static_cast<char>(number & 0xFF);
      list += static_cast<char>(number >> 8);
      listing += "@" + std::to_string(number) + "\r\n";
    }
    if (c.oddByte) {
      list += '\x01';
      listing += testkit::anyReport(100);
    }
    writeFile(dir.file("big.lst"), list);
    testkit::RunOptions options;
    options.stdoutPath = dir.file("out.txt");
    auto r = run(tool, {dir.file("big.lst")}, "", options);
    EXPECT_EQ(r.status, c.oddByte ? 100 : 0);
    std::string out = readFile(dir.file("out.txt"));
    EXPECT_EQ(out.size(), banner.size() + listing.size());
    EXPECT_TRUE(testkit::consoleIs(out, banner + listing));
  }
}

TEST(Virdane, UsageAndOpenErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // names relative to the folder
    int status;
    std::string console;  // after the banner
  } cases[] = {
      {"no parameter", {}, 1, usage},
      {"blank words only", {" ", "\t"}, 1, usage},
      {"two parameters, the first a good file", {"good.lst", "good.lst"}, 1, usage},
      {"three parameters", {"good.lst", "a", "b"}, 1, usage},
      {"missing file", {"missing.lst"}, 1, "Error Reading File...\r\n"},
      {"file in a missing folder", {"nowhere/n.lst"}, 1, "Error Reading File...\r\n"},
      {"read-only file", {"ro.lst"}, 1, "Error Reading File...\r\n"},
      {"a folder", {"sub"}, 1, "Error Reading File...\r\n"},
      {"one good file", {"good.lst"}, 0, "@5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("good.lst"), std::string("\x05\x00", 2));
    writeFile(dir.file("ro.lst"), std::string("\x05\x00", 2));
    chmod(dir.file("ro.lst").c_str(), 0444);
    mkdir(dir.file("sub").c_str(), 0755);
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r = run(tool, c.args, "", options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(testkit::consoleIs(r.out, banner + c.console));
    EXPECT_EQ(readFile(dir.file("ro.lst")), std::string("\x05\x00", 2));
  }
}

TEST(Virdane, ConsoleOutputThatCannotBeWrittenIsNotSuccess) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x05\x00\x06\x00", 4));
  testkit::RunOptions options;
  options.stdoutPath = "/dev/full";
  auto r = run(tool, {dir.file("n")}, "", options);
  EXPECT_EQ(r.status, 101);
}

TEST(Virdane, OnATerminal) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), std::string("\x1D\x0C\x00\x01", 4));
  testkit::Terminal term(tool, {dir.file("n")});
  EXPECT_EQ(term.wait(), 0);
  EXPECT_TRUE(testkit::consoleIs(term.screen(), banner + "@3101\r\n@256\r\n"));
}

}  // namespace
