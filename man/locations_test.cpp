// SPDX-License-Identifier: MIT
// Each tool's manual page against the tool's list of fatal steps: its table of runtime error
// locations holds the same locations with the same words, in the same order, nothing missing and
// nothing extra, so that the page cannot drift from what the tool reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/steps.h"
#include "testkit/testkit.h"
#include "testkit/tool_steps.h"

namespace {

struct Step {
  StepLocation location;
  std::string_view words;
};

#define STEP_ROW(name, location, words) Step{(location), (words)},

struct Tool {
  std::string page;
  std::vector<Step> steps;
  // The tool ends through the runtime error report; one that tells its failures on standard error
  // alone has no steps and no table.
  bool reports = true;
};

// Every page and the list of the steps its tool reports, in the order the page shows them.
const std::vector<Tool> tools = {
    {"trelmoka.1", {TRELMOKA_STEPS(STEP_ROW) TRELMOKA_COPY_STEPS(STEP_ROW)}},
    {"quastel.1", {QUASTEL_STEPS(STEP_ROW)}},
    {"bravinto.1", {BRAVINTO_STEPS(STEP_ROW)}},
    {"virdane.1", {VIRDANE_STEPS(STEP_ROW)}},
    {"nodeadd.1", {NODEADD_STEPS(STEP_ROW)}},
    {"pktlist.1", {PKTLIST_STEPS(STEP_ROW)}, false},
};

#undef STEP_ROW

const std::string sectionHeading = ".SH \"RUNTIME ERROR LOCATIONS\"";

// One line "XXXX:XXXX words" per step.
std::string rowsOf(const std::vector<Step>& steps) {
  std::string rows;
  for (const Step& step : steps) rows += testkit::locationText(step.location) + " " + std::string(step.words) + "\n";
  return rows;
}

struct PageTable {
  std::string rows;    // one line "XXXX:XXXX words" per entry, as rowsOf gives them
  std::string faults;  // one line per thing in the section that is not part of a well-formed table
};

bool isLocation(std::string_view tag) {
  if (tag.size() != 9 || tag[4] != ':') return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (i == 4) continue;
    char c = tag[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The text of a source line of words: \(dq stands for a double quote; any other escape, which
// this comparison does not read, is a fault.
std::string wordsOf(std::string_view line, std::string& faults) {
  std::string words;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      words += line[i];
    } else if (line.substr(i, 4) == "\\(dq") {
      words += '"';
      i += 3;
    } else {
      faults += "an escape that is not \\(dq: " + std::string(line) + "\n";
      return words;
    }
  }
  return words;
}

// Reads the table of the RUNTIME ERROR LOCATIONS section of a page's source: after its opening
// text, entries of ".TP" (an indent may follow), ".B XXXX:XXXX" and one or more lines of words,
// joined with single spaces; ".PD" lines only set the spacing.
PageTable readPageTable(const std::string& source) {
  PageTable table;
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < source.size();) {
    std::size_t end = source.find('\n', begin);
    if (end == std::string::npos) end = source.size();
    lines.push_back(source.substr(begin, end - begin));
    begin = end + 1;
  }

  std::size_t sections = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == sectionHeading) {
      ++sections;
      at = i + 1;
    }
  }
  if (sections != 1) {
    table.faults += "the page has " + std::to_string(sections) + " sections " + sectionHeading + "\n";
    return table;
  }

  while (at < lines.size() && lines[at].rfind(".TP", 0) != 0 && lines[at].rfind(".SH", 0) != 0) ++at;
  std::string words;
  bool inEntry = false;
  auto endEntry = [&] {
    if (inEntry && words.empty()) table.faults += "an entry without words\n";
    if (inEntry) table.rows += words + "\n";
    words.clear();
    inEntry = false;
  };
  for (; at < lines.size() && lines[at].rfind(".SH", 0) != 0; ++at) {
    const std::string& line = lines[at];
    if (line == ".TP" || line.rfind(".TP ", 0) == 0) {
      endEntry();
      ++at;
      std::string tag = at < lines.size() && lines[at].rfind(".B ", 0) == 0 ? lines[at].substr(3) : "";
      if (!isLocation(tag)) {
        table.faults += "an entry whose tag is not .B XXXX:XXXX: " + (at < lines.size() ? lines[at] : "") + "\n";
        continue;
      }
      table.rows += tag + " ";
      inEntry = true;
    } else if (line == ".PD" || line.rfind(".PD ", 0) == 0) {
      continue;
    } else if (line.empty() || line[0] == '.' || line[0] == '\'') {
      table.faults += "a line that is not part of an entry: " + line + "\n";
    } else if (!inEntry) {
      table.faults += "words outside an entry: " + line + "\n";
    } else {
      if (!words.empty()) words += ' ';
      words += wordsOf(line, table.faults);
    }
  }
  endEntry();
  if (table.rows.empty()) table.faults += "the section holds no entry\n";
  return table;
}

std::string pageSource(const std::string& page) { return testkit::readFile(std::string(MAN_DIR) + "/" + page); }

TEST(RuntimeErrorLocations, EachPageListsExactlyTheStepsOfItsTool) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.page);
    if (!tool.reports) {
      EXPECT_EQ(pageSource(tool.page).find(sectionHeading), std::string::npos);
      continue;
    }
    const PageTable table = readPageTable(pageSource(tool.page));
    EXPECT_EQ(table.faults, "");
    EXPECT_EQ(table.rows, rowsOf(tool.steps));
  }
}

// The table above has the page of each tool of the build's list (cmake/tools.cmake), and no other.
TEST(RuntimeErrorLocations, EveryToolOfTheListHasItsRow) {
  std::vector<std::string> listed;
  std::istringstream names(BOARDTOOLS_TOOL_NAMES);
  for (std::string name; names >> name;) listed.push_back(name + ".1");
  std::vector<std::string> pages;
  pages.reserve(tools.size());
  for (const Tool& tool : tools) pages.push_back(tool.page);
  std::sort(listed.begin(), listed.end());
  std::sort(pages.begin(), pages.end());
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(pages, listed);
}

// A report names one step only when no two steps share a location, and the page's order is the
// order of the locations.
TEST(RuntimeErrorLocations, EachToolsLocationsAreAscendingAndItsStepsHaveWords) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.page);
    ASSERT_EQ(tool.steps.empty(), !tool.reports);
    for (std::size_t i = 0; i < tool.steps.size(); ++i) {
      SCOPED_TRACE(testkit::locationText(tool.steps[i].location));
      EXPECT_FALSE(tool.steps[i].words.empty());
      EXPECT_EQ(tool.steps[i].words.find('\\'), std::string_view::npos);
      if (i > 0) {
        EXPECT_LT(tool.steps[i - 1].location, tool.steps[i].location);
      }
    }
  }
}

// The comparison sees every kind of drift: each case changes one thing in a copy of a real page
// and wants the table read from it to differ from the tool's steps, or a fault to be named.
TEST(RuntimeErrorLocations, EveryKindOfDriftIsSeen) {
  const Tool& tool = tools.front();
  const std::string source = pageSource(tool.page);
  const std::string expected = rowsOf(tool.steps);
  ASSERT_EQ(readPageTable(source).rows, expected);

  // The locations as the page prints them, from the tool's list: the two steps of the node list
  // file, places beside the second, and the first location with a letter in it.
  const std::string nameTag = ".B " + testkit::locationText(trelmokaSteps::atReadNodeListName) + "\n";
  const std::string openTag = ".B " + testkit::locationText(trelmokaSteps::atOpenNodeList) + "\n";
  const std::string movedTag = ".B " + testkit::locationText(trelmokaSteps::atOpenNodeList + 2) + "\n";
  const std::string beforeTag = ".B " + testkit::locationText(trelmokaSteps::atOpenNodeList - 2) + "\n";
  std::string lettered;
  for (const Step& step : tool.steps) {
    lettered = testkit::locationText(step.location);
    if (lettered.find_first_of("ABCDEF") != std::string::npos) break;
  }
  ASSERT_NE(lettered.find_first_of("ABCDEF"), std::string::npos);
  std::string lowered = lettered;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    std::string from;
    std::string to;
  };
  const std::vector<Case> cases = {
      {"a location changed", openTag, movedTag},
      {"a word changed", "\nopening the node list file\n", "\nopening the node list\n"},
      {"a quote dropped", "\\(dqDone!\\(dq", "Done!"},
      {"an entry left out", ".TP\n" + openTag + "opening the node list file\n", ""},
      {"an entry added", ".TP\n" + openTag, ".TP\n" + beforeTag + "opening a file\n.TP\n" + openTag},
      {"two entries swapped",
       nameTag + "reading the name of the node list file\n.TP\n" + openTag + "opening the node list file\n",
       openTag + "opening the node list file\n.TP\n" + nameTag + "reading the name of the node list file\n"},
      {"a location in lower case", ".B " + lettered + "\n", ".B " + lowered + "\n"},
      {"an entry without its tag", ".TP\n" + openTag, ".TP\n"},
      {"a macro inside the table", "\nopening the node list file\n", "\n.I opening the node list file\n"},
      {"an unknown escape", "\nopening the node list file\n", "\nopening the node list file\\(em\n"},
      {"the section renamed", sectionHeading, ".SH \"ERROR LOCATIONS\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = source;
    // Only the table is changed: the same texts stand elsewhere on the page.
    std::size_t at = changed.find(c.from, changed.find(sectionHeading));
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    const PageTable table = readPageTable(changed);
    EXPECT_TRUE(table.rows != expected || !table.faults.empty()) << table.rows;
  }
}

}  // namespace
