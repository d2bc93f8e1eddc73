// SPDX-License-Identifier: MIT
// VIRDANE run as an operator runs it: a node list file in a fresh folder, the exact console bytes
// and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::bytes;
using testkit::run;
using testkit::writeFile;

const std::string tool = VIRDANE_PATH;

// Every console text of this file is spelled out, byte for byte, so that a wrong text in the tool's
// list of messages shows here; the other tests take their texts from that list.
const std::string banner = "Virdane v1.0 Copyright (c) the boardtools project. All rights reserved.\r\n";
const std::string usage = "Command Line Error. \r\nCorrect Usage:  VIRDANE [LstFileName]\r\n";

// A run on nodes.lst holding the bytes, which it leaves as they were.
testkit::ToolCase listing(std::string name, const std::string& list, int status, const std::string& console) {
  return {std::move(name),
          {"nodes.lst"},
          "",
          status,
          banner + console,
          {{"nodes.lst", list}},
          [list](const testkit::TempDir& dir, testkit::RunOptions&) { writeFile(dir.file("nodes.lst"), list); }};
}

TEST(Virdane, ListsEveryEntry) {
  testkit::runCases(
      tool,
      {
          listing("empty file", "", 0, ""),
          listing("four entries", bytes("\x1D\x0C\x01\x00\xFF\xFF\x00\x00"), 0, "@3101\r\n@1\r\n@65535\r\n@0\r\n"),
          listing("bytes of the two halves differ", bytes("\x02\x01\x00\x80\x80\x00"), 0, "@258\r\n@32768\r\n@128\r\n"),
          listing("duplicates kept in file order", bytes("\x07\x00\x07\x00\x03\x00"), 0, "@7\r\n@7\r\n@3\r\n"),
          listing("five bytes", bytes("\x1D\x0C\x0A\x00\x05"), 100,
                  "@3101\r\n@10\r\n" + testkit::report(100, testkit::virdaneAt::readEntry)),
          listing("one byte", bytes("\x05"), 100, testkit::report(100, testkit::virdaneAt::readEntry)),
      });
}

// The console goes to the file console.txt, so that the test holds it once.
testkit::ToolCase longList(std::string name, std::size_t entries, bool oddByte) {
  std::string list;
  std::string shown;
  for (std::size_t i = 0; i < entries; ++i) {
    const auto number = static_cast<std::uint16_t>(i * 40503 % 65536);
    list += testkit::le16(number);
    shown += "@" + std::to_string(number) + "\r\n";
  }
  if (oddByte) {
    list += '\x01';
    shown += testkit::report(100, testkit::virdaneAt::readEntry);
  }
  return {std::move(name),
          {"big.lst"},
          "",
          oddByte ? 100 : 0,
          "",
          {{"console.txt", banner + shown}},
          [list](const testkit::TempDir& dir, testkit::RunOptions& options) {
            writeFile(dir.file("big.lst"), list);
            options.stdoutPath = dir.file("console.txt");
          }};
}

TEST(Virdane, ListsAllEntriesOfALongFile) {
  testkit::runCases(tool, {
                              longList("65,537 entries: beyond a 16-bit count", 65537, false),
                              longList("1,500,001 entries and an odd byte", 1500001, true),
                          });
}

TEST(Virdane, UsageAndOpenErrors) {
  const std::string good = bytes("\x05\x00");
  const std::string unread = "Error Reading File...\r\n";
  // Names are relative to the folder; the read-only file is never changed.
  const std::map<std::string, std::string> kept = {{"ro.lst", good}};
  testkit::runCases(
      tool,
      {
          {"no parameter", {}, "", 1, banner + usage, kept},
          {"blank words only", {" ", "\t"}, "", 1, banner + usage, kept},
          {"two parameters, the first a good file", {"good.lst", "good.lst"}, "", 1, banner + usage, kept},
          {"three parameters", {"good.lst", "a", "b"}, "", 1, banner + usage, kept},
          {"missing file", {"missing.lst"}, "", 1, banner + unread, kept},
          {"file in a missing folder", {"nowhere/n.lst"}, "", 1, banner + unread, kept},
          {"a read-only file is only read, so it is listed", {"ro.lst"}, "", 0, banner + "@5\r\n", kept},
          {"a folder", {"sub"}, "", 1, banner + unread, kept},
          {"one good file", {"good.lst"}, "", 0, banner + "@5\r\n", kept},
      },
      [good](const testkit::TempDir& dir) {
        writeFile(dir.file("good.lst"), good);
        writeFile(dir.file("ro.lst"), good);
        chmod(dir.file("ro.lst").c_str(), 0444);
        mkdir(dir.file("sub").c_str(), 0755);
      });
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
