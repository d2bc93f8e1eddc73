// SPDX-License-Identifier: MIT
// The table of the statuses each tool can end with, against the code's failure codes and against
// the README's table of exit statuses, which must name exactly the statuses of all the tools of the list.
// (man/lint-pages holds each page's EXIT STATUS section to the same table.)
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/exit_statuses.h"
#include "common/status.h"
#include "testkit/testkit.h"

namespace {

struct Tool {
  std::string name;
  std::vector<int> statuses;
};

#define TOOL_ROW(name, ...) Tool{#name, {__VA_ARGS__}},
const std::vector<Tool> tools = {EXIT_STATUSES(TOOL_ROW)};
#undef TOOL_ROW

TEST(ExitStatuses, EachIsAStatusOfTheCode) {
  const std::set<int> known = {exitSuccess,      exitOwnTest,   fileNotFound,   pathNotFound,
                               tooManyOpenFiles, accessDenied,  shortRead,      shortWrite,
                               fileNotOpen,      invalidNumber, writeProtected, driveNotReady,
                               writeFault,       readFault,     generalFailure, exitInterrupted};
  ASSERT_FALSE(tools.empty());
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    ASSERT_GE(tool.statuses.size(), 3u);
    EXPECT_EQ(tool.statuses.front(), exitSuccess);
    // 1: an own test; for a lister, a file that is not whole.
    EXPECT_EQ(tool.statuses[1], exitOwnTest);
    EXPECT_EQ(tool.statuses.back(), exitInterrupted);
    for (std::size_t i = 0; i < tool.statuses.size(); ++i) {
      EXPECT_EQ(known.count(tool.statuses[i]), 1u) << tool.statuses[i];
      if (i > 0) {
        EXPECT_LT(tool.statuses[i - 1], tool.statuses[i]);
      }
    }
  }
}

// The table has a row for each tool of the build's list (cmake/tools.cmake), and no other.
TEST(ExitStatuses, EveryToolOfTheListHasItsRow) {
  std::set<std::string> listed;
  std::istringstream names(BOARDTOOLS_TOOL_NAMES);
  for (std::string name; names >> name;) listed.insert(name);
  std::set<std::string> rows;
  for (const Tool& tool : tools) EXPECT_TRUE(rows.insert(tool.name).second) << tool.name << " has two rows";
  EXPECT_FALSE(listed.empty());
  for (const std::string& name : listed)
    EXPECT_EQ(rows.count(name), 1u) << name << " has no row in common/exit_statuses.h";
  for (const std::string& name : rows) EXPECT_EQ(listed.count(name), 1u) << name << " is no tool of cmake/tools.cmake";
}

// The statuses in the first column of the table under "### Exit statuses": "0", "2, 3, 4, 5", ...
std::set<int> readmeStatuses(const std::string& readme) {
  std::set<int> statuses;
  std::istringstream lines(readme.substr(readme.find("\n### Exit statuses\n") + 1));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && (line.empty() || line[0] != '|')) {
  }
  for (int row = 0; !line.empty() && line[0] == '|'; ++row, std::getline(lines, line)) {
    if (row < 2) continue;  // the heading and the rule under it
    std::istringstream cell(line.substr(1, line.find('|', 1) - 1));
    for (std::string word; std::getline(cell, word, ',');) statuses.insert(std::stoi(word));
  }
  return statuses;
}

TEST(ExitStatuses, TheReadmeNamesExactlyTheStatusesOfTheTools) {
  std::set<int> all;
  for (const Tool& tool : tools) all.insert(tool.statuses.begin(), tool.statuses.end());
  const std::string readme = testkit::readFile(README_PATH);
  ASSERT_NE(readme.find("\n### Exit statuses\n"), std::string::npos);
  EXPECT_EQ(readmeStatuses(readme), all);
  // The reading sees a row that is missing or one too many.
  std::string fewer = readme;
  fewer.replace(fewer.find("\n| 106 |"), 8, "\n| 1 |");
  EXPECT_NE(readmeStatuses(fewer), all);
  std::string more = readme;
  more.replace(more.find("\n| 103 |"), 8, "\n| 103, 104 |");
  EXPECT_NE(readmeStatuses(more), all);
}

}  // namespace
