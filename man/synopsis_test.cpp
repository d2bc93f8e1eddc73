// SPDX-License-Identifier: MIT
// Each tool's help against its manual page: the synopsis lines of --help are the page's SYNOPSIS,
// line for line; -h and -V give what --help and --version give; every line ends with LF alone and
// fits 80 columns.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

struct Tool {
  std::string name;
  std::string exe;
};

// Every tool of the build's list (cmake/tools.cmake), from the folder the build puts them in.
const std::vector<Tool> tools = [] {
  std::vector<Tool> all;
  std::istringstream names(BOARDTOOLS_TOOL_NAMES);
  for (std::string name; names >> name;) all.push_back({name, std::string(BOARDTOOLS_BIN_DIR) + "/" + name});
  return all;
}();

TEST(Synopsis, TheListOfToolsIsRead) {
  EXPECT_FALSE(tools.empty());
  for (const Tool& tool : tools) EXPECT_TRUE(testkit::fileExists(tool.exe)) << tool.exe;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The words of a request line after its macro; a double-quoted argument is one word.
std::vector<std::string> argumentsOf(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    std::size_t end = line[at] == '"' ? line.find('"', at + 1) : line.find(' ', at);
    if (line[at] == '"') {
      words.push_back(line.substr(at + 1, end - at - 1));
      at = end == std::string::npos ? end : end + 1;
    } else {
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

// The SYNOPSIS section as it reads: .br ends a line; .B and .I set their words apart, the
// alternating macros (.RI, .BR, ...) join theirs; "\-" is a hyphen.
std::vector<std::string> pageSynopsis(const std::string& source) {
  std::vector<std::string> synopsis;
  std::string current;
  bool inside = false;
  for (const std::string& line : linesOf(source)) {
    if (line.rfind(".SH", 0) == 0) {
      if (inside) break;
      inside = line == ".SH SYNOPSIS";
      continue;
    }
    if (!inside) continue;
    if (line == ".br") {
      synopsis.push_back(current);
      current.clear();
      continue;
    }
    std::string text;
    const std::string macro = line.substr(0, line.find(' '));
    const std::vector<std::string> words = argumentsOf(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0 && (macro == ".B" || macro == ".I")) text += ' ';
      text += words[i];
    }
    if (macro[0] != '.') text = line;
    if (!current.empty() && !text.empty()) current += ' ';
    current += text;
  }
  if (!current.empty()) synopsis.push_back(current);
  for (std::string& line : synopsis) {
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
  }
  return synopsis;
}

// The lines of the help that begin with "Usage: " or "   or: ", without that.
std::vector<std::string> helpSynopsis(const std::string& help) {
  std::vector<std::string> synopsis;
  for (const std::string& line : linesOf(help)) {
    if (line.rfind("Usage: ", 0) == 0 || line.rfind("   or: ", 0) == 0) synopsis.push_back(line.substr(7));
  }
  return synopsis;
}

TEST(Synopsis, TheHelpShowsThePagesSynopsis) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    const auto help = testkit::run(tool.exe, {"--help"}, "");
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> page =
        pageSynopsis(testkit::readFile(std::string(MAN_DIR) + "/" + tool.name + ".1"));
    ASSERT_GE(page.size(), 3u);
    EXPECT_EQ(helpSynopsis(help.out), page);
    EXPECT_EQ(page[page.size() - 2], tool.name + " --help");
    EXPECT_EQ(page.back(), tool.name + " --version");
  }
}

TEST(Synopsis, ShortOptionsAndLineEnds) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    const auto help = testkit::run(tool.exe, {"--help"}, "");
    const auto shortHelp = testkit::run(tool.exe, {"-h"}, "");
    const auto version = testkit::run(tool.exe, {"--version"}, "");
    const auto shortVersion = testkit::run(tool.exe, {"-V"}, "");
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
    EXPECT_EQ(shortVersion.status, 0);
    EXPECT_EQ(shortVersion.out, version.out);
    EXPECT_EQ(version.out, tool.name + " (boardtools) 1.0\n");
    for (const std::string* text : {&help.out, &version.out}) {
      ASSERT_FALSE(text->empty());
      EXPECT_EQ(text->back(), '\n');
      EXPECT_EQ(text->find('\r'), std::string::npos);
      for (const std::string& line : linesOf(*text)) EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_NE(help.out.find("See " + tool.name + "(1).\n"), std::string::npos);
  }
}

// The reading of the page sees a synopsis that drifts.
TEST(Synopsis, APageThatDriftsIsSeen) {
  const std::string source = testkit::readFile(std::string(MAN_DIR) + "/nodeadd.1");
  const std::vector<std::string> synopsis = pageSynopsis(source);
  EXPECT_EQ(synopsis, (std::vector<std::string>{"nodeadd [LstFile]", "nodeadd --help", "nodeadd --version"}));
  std::string changed = source;
  changed.replace(changed.find(".RI [ LstFile ]"), 15, ".I LstFileName");
  EXPECT_EQ(pageSynopsis(changed)[0], "nodeadd LstFileName");
}

}  // namespace
