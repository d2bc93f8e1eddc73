// SPDX-License-Identifier: MIT
// Each tool's manual page against the tool's list of console texts: the tags of its MESSAGES
// section name every text the tool writes, the library's among them, and nothing else; its
// DIAGNOSTICS section holds the words of the line on standard error, the tool's own words of a
// failure's cause among them; and the README shows each
// banner as the tool writes it. A page that drifts from the code is named.
#include "common/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "connconv/bravinto_messages.h"
#include "distpacket/quastel_messages.h"
#include "distpacket/quastel_steps.h"
#include "nodelist/nodeadd_messages.h"
#include "nodelist/virdane_messages.h"
#include "packetlist/pktlist_messages.h"
#include "reqpacket/trelmoka_messages.h"
#include "reqpacket/trelmoka_steps.h"
#include "testkit/testkit.h"

namespace {

struct Message {
  std::string name;
  std::string text;
};

#define TRELMOKA_ROW(name, text) Message{"trelmokaMessages::" #name, text},
#define QUASTEL_ROW(name, text) Message{"quastelMessages::" #name, text},
#define BRAVINTO_ROW(name, text) Message{"bravintoMessages::" #name, text},
#define VIRDANE_ROW(name, text) Message{"virdaneMessages::" #name, text},
#define NODEADD_ROW(name, text) Message{"nodeaddMessages::" #name, text},
#define PKTLIST_ROW(name, text) Message{"pktlistMessages::" #name, text},
#define PKTLIST_WORDS_ROW(name, text) Message{"pktlistErrorWords::" #name, text},
#define LIBRARY_ROW(name, text) Message{"libraryMessages::" #name, text},
#define WORDS_ROW(name, text) Message{"standardErrorWords::" #name, text},
#define TRELMOKA_CAUSE_ROW(name, text) Message{"trelmokaCauses::" #name, text},
#define QUASTEL_CAUSE_ROW(name, text) Message{"quastelCauses::" #name, text},

struct Tool {
  std::string name;
  std::string page;
  std::vector<Message> messages;  // every text it writes on the console
  // The words of the line on standard error that the tool never writes: a tool without a usage
  // text, an output replaced whole, a create or an open, or a file read from standard input.
  std::set<std::string> neverTells = {};
  // The tool's own words of the cause of a failure that a later step reports.
  std::vector<Message> causes = {};
  // The words of the tool's own lines on standard error, which its DIAGNOSTICS section tells too.
  std::vector<Message> ownWords = {};
};

const std::vector<Message> library = {LIBRARY_MESSAGES(LIBRARY_ROW)};
const std::vector<Message> banner = {BANNER_MESSAGES(LIBRARY_ROW)};

std::vector<Message> joined(std::vector<Message> own, const std::vector<std::vector<Message>>& more) {
  for (const auto& part : more) own.insert(own.end(), part.begin(), part.end());
  return own;
}

const std::vector<Tool> tools = {
    {"trelmoka",
     "trelmoka.1",
     joined({TRELMOKA_MESSAGES(TRELMOKA_ROW)}, {library}),
     {},
     {TRELMOKA_CAUSES(TRELMOKA_CAUSE_ROW)}},
    {"quastel",
     "quastel.1",
     joined({QUASTEL_MESSAGES(QUASTEL_ROW)}, {banner, library}),
     {},
     {QUASTEL_CAUSES(QUASTEL_CAUSE_ROW)}},
    {"bravinto", "bravinto.1", joined({BRAVINTO_MESSAGES(BRAVINTO_ROW)}, {banner, library}), {"standardInput"}},
    {"virdane",
     "virdane.1",
     joined({VIRDANE_MESSAGES(VIRDANE_ROW)}, {banner, library}),
     {"cannotCreate", "standardInput", "keepsEarlierContents", "isNotCreated"}},
    {"nodeadd",
     "nodeadd.1",
     joined({NODEADD_MESSAGES(NODEADD_ROW)}, {library}),
     {"cannotOpen", "standardInput", "usageShown", "keepsEarlierContents", "isNotCreated"}},
    // It lists, and tells each failure in a line of its own; no runtime error report, no status.
    {"pktlist",
     "pktlist.1",
     {PKTLIST_MESSAGES(PKTLIST_ROW)},
     {"cannotOpen", "cannotCreate", "standardInput", "standardOutputIs", "ownFileRefused", "usageShown",
      "keepsEarlierContents", "isNotCreated"},
     {},
     {PKTLIST_ERROR_WORDS(PKTLIST_WORDS_ROW)}},
};

// The banner each tool begins with, when it has one.
const std::vector<std::pair<std::string, std::string_view>> banners = {
    {"quastel", quastelMessages::banner},
    {"bravinto", bravintoMessages::banner},
    {"virdane", virdaneMessages::banner},
};

const std::vector<Message> errorWords = {STANDARD_ERROR_WORDS(WORDS_ROW)};

#undef TRELMOKA_ROW
#undef QUASTEL_ROW
#undef BRAVINTO_ROW
#undef VIRDANE_ROW
#undef NODEADD_ROW
#undef PKTLIST_ROW
#undef PKTLIST_WORDS_ROW
#undef LIBRARY_ROW
#undef WORDS_ROW
#undef TRELMOKA_CAUSE_ROW
#undef QUASTEL_CAUSE_ROW

std::vector<std::string> linesOf(const std::string& source) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < source.size();) {
    std::size_t end = source.find('\n', begin);
    if (end == std::string::npos) end = source.size();
    lines.push_back(source.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The lines of the one section of that name, or a fault.
std::vector<std::string> sectionLines(const std::string& source, const std::string& heading, std::string& faults) {
  const std::vector<std::string> lines = linesOf(source);
  std::vector<std::string> section;
  int found = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".SH " + heading) continue;
    ++found;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind(".SH", 0) != 0; ++j) section.push_back(lines[j]);
  }
  if (found != 1) faults += "the page has " + std::to_string(found) + " sections .SH " + heading + "\n";
  return section;
}

// The escapes a quoted text may hold, and what each stands for.
bool decodeEscape(std::string_view tag, std::size_t& i, std::string& text) {
  static const std::vector<std::pair<std::string_view, std::string_view>> escapes = {
      {"\\ ", " "}, {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\&", ""}, {"\\%", ""}};
  for (const auto& [escape, meaning] : escapes) {
    if (tag.substr(i, escape.size()) == escape) {
      text += meaning;
      i += escape.size();
      return true;
    }
  }
  return false;
}

// The texts a tag names. A tag is a row of quoted texts (\(dq...\(dq), placeholders in italics
// (\fI...\fP) for a number or a word written in their place, and the word "backspace" for the
// byte 08h, separated by blanks and commas. A backspace belongs to the text before it, and a quoted
// text right after a backspace goes on with that text: \(dq.\(dq, backspace, \(dq*\(dq, backspace
// is the one text ".", 08h, "*", 08h. Anything else in a tag is a fault.
std::vector<std::string> textsOfTag(std::string_view tag, std::string& faults) {
  std::vector<std::string> texts;
  std::string current;
  bool open = false;   // a text is being read
  bool glued = false;  // the last item was a backspace
  auto flush = [&] {
    if (open) texts.push_back(current);
    current.clear();
    open = glued = false;
  };
  for (std::size_t i = 0; i < tag.size();) {
    if (tag.substr(i, 4) == "\\(dq") {
      if (!glued) flush();
      open = true;
      glued = false;
      i += 4;
      for (;;) {
        if (i >= tag.size()) {
          faults += "a quoted text without its end: " + std::string(tag) + "\n";
          flush();
          return texts;
        }
        if (tag.substr(i, 4) == "\\(dq") {
          i += 4;
          break;
        }
        if (tag[i] != '\\') {
          current += tag[i++];
        } else if (!decodeEscape(tag, i, current)) {
          faults += "an escape this comparison does not read, in: " + std::string(tag) + "\n";
          flush();
          return texts;
        }
      }
    } else if (tag.substr(i, 3) == "\\fI") {
      const std::size_t end = tag.find("\\fP", i);
      if (end == std::string_view::npos) {
        faults += "a placeholder without its end: " + std::string(tag) + "\n";
        break;
      }
      flush();
      i = end + 3;
    } else if (tag.substr(i, 9) == "backspace") {
      if (!open) faults += "a backspace before any text: " + std::string(tag) + "\n";
      current += '\x08';
      glued = true;
      i += 9;
    } else if (tag[i] == ' ' || tag[i] == ',') {
      ++i;
    } else {
      faults += "a tag that is not quoted texts, placeholders and backspaces: " + std::string(tag) + "\n";
      break;
    }
  }
  flush();
  return texts;
}

struct PageMessages {
  std::set<std::string> texts;
  std::string faults;
};

// Every text named by the tags of the page's MESSAGES section: the line after each .TP.
PageMessages readPageMessages(const std::string& source) {
  PageMessages page;
  const std::vector<std::string> lines = sectionLines(source, "MESSAGES", page.faults);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".TP" && lines[i].rfind(".TP ", 0) != 0) continue;
    if (i + 1 >= lines.size() || lines[i + 1].empty() || lines[i + 1][0] == '.') {
      page.faults += "an entry without a tag of texts\n";
      continue;
    }
    const std::vector<std::string> texts = textsOfTag(lines[i + 1], page.faults);
    if (texts.empty()) page.faults += "a tag that names no text: " + lines[i + 1] + "\n";
    page.texts.insert(texts.begin(), texts.end());
  }
  if (page.texts.empty()) page.faults += "the MESSAGES section names no text\n";
  return page;
}

// The faults of the page against the tool's texts, one line each, every line naming the page.
std::string compare(const Tool& tool, const PageMessages& page) {
  std::string faults;
  for (std::string_view line : linesOf(page.faults)) faults += tool.page + ": " + std::string(line) + "\n";
  std::set<std::string> listed;
  for (const Message& m : tool.messages) {
    listed.insert(m.text);
    if (page.texts.count(m.text) == 0) {
      faults += tool.page + ": its MESSAGES section lacks " + ::testing::PrintToString(m.text) + " (" + m.name + ")\n";
    }
  }
  for (const std::string& text : page.texts) {
    if (listed.count(text) == 0) {
      faults += tool.page + ": its MESSAGES section names " + ::testing::PrintToString(text) + ", which " + tool.name +
                " does not write\n";
    }
  }
  return faults;
}

std::string pageSource(const std::string& page) { return testkit::readFile(std::string(MAN_DIR) + "/" + page); }

TEST(Messages, EachPageListsExactlyTheTextsOfItsTool) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.page);
    const std::string faults = compare(tool, readPageMessages(pageSource(tool.page)));
    EXPECT_TRUE(faults.empty()) << faults;
  }
}

// The table above has a row for each tool of the build's list (cmake/tools.cmake), and no other:
// a tool added to the list fails here until its page's texts are compared.
TEST(Messages, EveryToolOfTheListHasItsRow) {
  std::set<std::string> listed;
  std::istringstream names(BOARDTOOLS_TOOL_NAMES);
  for (std::string name; names >> name;) listed.insert(name);
  std::set<std::string> rows;
  for (const Tool& tool : tools) rows.insert(tool.name);
  EXPECT_FALSE(listed.empty());
  for (const std::string& name : listed) EXPECT_EQ(rows.count(name), 1u) << name << " has no row in messages_test";
  for (const std::string& name : rows) EXPECT_EQ(listed.count(name), 1u) << name << " is no tool of cmake/tools.cmake";
}

// A text stands once in its tool's list: two names for one text would let them drift apart.
TEST(Messages, NoToolListsATextTwiceUnderDifferentNamesButTheOneCharacterMarks) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.page);
    std::set<std::string> seen;
    for (const Message& m : tool.messages) {
      EXPECT_FALSE(m.text.empty()) << m.name;
      // A one-character text stands in several places of a line for different things: TRELMOKA's
      // closing ">" and the ">" before a title, the "." between two numbers and at a report's end.
      if (m.text.size() > 1) {
        EXPECT_TRUE(seen.insert(m.text).second) << m.name << " repeats " << m.text;
      }
    }
  }
}

// The line on standard error is told in the DIAGNOSTICS section of every page, in its own words.
TEST(Messages, EachPageTellsTheWordsOfTheLineOnStandardError) {
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.page);
    std::string faults;
    std::string text;
    for (const std::string& line : sectionLines(pageSource(tool.page), "DIAGNOSTICS", faults)) {
      std::string decoded;
      for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i, 4) == "\\(dq") {
          decoded += '"';
          i += 4;
        } else if (line.substr(i, 3) == "\\fI" || line.substr(i, 3) == "\\fB" || line.substr(i, 3) == "\\fP") {
          i += 3;
        } else if (line[i] != '\\' || !decodeEscape(line, i, decoded)) {
          decoded += line[i++];
        }
      }
      text += decoded + "\n";
    }
    EXPECT_EQ(faults, "");
    for (const Message& cause : tool.causes) {
      std::string bare = cause.text;
      while (!bare.empty() && (bare.front() == ' ' || bare.front() == ':')) bare.erase(0, 1);
      while (!bare.empty() && bare.back() == ' ') bare.pop_back();
      EXPECT_NE(text.find(bare), std::string::npos)
          << tool.page << ": its DIAGNOSTICS section lacks \"" << bare << "\" (" << cause.name << ")";
    }
    std::vector<Message> words = errorWords;
    words.insert(words.end(), tool.ownWords.begin(), tool.ownWords.end());
    for (const Message& word : words) {
      if (tool.neverTells.count(word.name.substr(word.name.find("::") + 2)) != 0) continue;
      // The separators are told as the form of the line; every word with letters stands in it.
      bool hasLetter = false;
      for (char c : word.text) hasLetter = hasLetter || (c >= 'a' && c <= 'z');
      if (!hasLetter) continue;
      std::string bare = word.text;
      while (!bare.empty() && (bare.front() == ' ' || bare.front() == '(' || bare.front() == ',')) bare.erase(0, 1);
      while (!bare.empty() && bare.back() == ' ') bare.pop_back();
      EXPECT_NE(text.find(bare), std::string::npos)
          << tool.page << ": its DIAGNOSTICS section lacks \"" << bare << "\" (" << word.name << ")";
    }
  }
}

// The operator's guide that the package installs (debian/README.Debian) shows each tool at work by
// the name the operator types, the statuses of the tools' table, and no word of the build, the
// tests or the source tree, none of which is installed.
TEST(Messages, TheOperatorsGuideTellsTheToolsAndNothingOfTheBuild) {
  const std::string guide = testkit::readFile(MAN_DIR "/../debian/README.Debian");
  ASSERT_FALSE(guide.empty());
  for (const Tool& tool : tools) {
    EXPECT_NE(guide.find("\n" + tool.name + " "), std::string::npos) << "the guide shows no line of " << tool.name;
  }
  for (const std::string status : {"0 ", "1 ", "2, 3", "100 ", "101 ", "106 ", "255 "}) {
    EXPECT_NE(guide.find("\n" + status), std::string::npos) << "the guide tells no status " << status;
  }
  for (const std::string word : {"cmake", "CMake", "ctest", "preset", "build/", "./demo", "CI", "mutant", "GoogleTest",
                                 "scripts/", "samples/", "common/"}) {
    EXPECT_EQ(guide.find(word), std::string::npos) << "the guide speaks of " << word;
  }
}

// The README's course of work shows each banner line as the tool writes it, and its operator's
// guide quotes each banner.
TEST(Messages, TheReadmeShowsEachBannerAsTheToolWritesIt) {
  const std::string readme = testkit::readFile(README_PATH);
  for (const auto& [tool, start] : banners) {
    SCOPED_TRACE(tool);
    const std::string line = std::string(start) + std::string(libraryMessages::rightsNotice);
    EXPECT_NE(readme.find("\n" + line + "\n"), std::string::npos) << "README.md does not show the banner line " << line;
    EXPECT_NE(readme.find("\"" + std::string(start) + "\""), std::string::npos)
        << "README.md does not quote the banner \"" << start << "\"";
  }
}

// The comparison sees every kind of drift: each case changes one thing in a copy of a real page
// and wants a fault that names the page.
TEST(Messages, EveryKindOfDriftIsSeen) {
  const Tool& tool = tools[1];  // QUASTEL: a banner, marks with backspaces and texts with numbers
  const std::string source = pageSource(tool.page);
  ASSERT_EQ(compare(tool, readPageMessages(source)), "");
  const std::string section = ".SH MESSAGES";
  struct Case {
    std::string name;
    std::string from;
    std::string to;
  };
  const std::vector<Case> cases = {
      {"a text changed", "\\(dqDone Writing Net Output File\\(dq", "\\(dqDone Writing Output File\\(dq"},
      {"a space dropped at the end of a prompt", "\\(dq\\ Node Distribution File?\\ \\(dq",
       "\\(dq\\ Node Distribution File?\\(dq"},
      {"a backspace dropped from the marks", "\\(dq.\\(dq, backspace, \\(dq*\\(dq, backspace",
       "\\(dq.\\(dq, \\(dq*\\(dq, backspace"},
      {"an entry left out", ".TP\n\\(dqDone Writing Net Output File\\(dq\n", ""},
      {"an entry added", ".TP\n\\(dqDone Writing Net Output File\\(dq\n",
       ".TP\n\\(dqDone Writing Net Output File\\(dq\n.TP\n\\(dqAll done\\(dq\nA line of no tool.\n"},
      {"a library text left out", ".TP\n\\(dqInvalid Command Line: a file name cannot hold a space\\(dq\n", ""},
      {"a quote left open", "\\(dqDone Writing Net Output File\\(dq", "\\(dqDone Writing Net Output File"},
      {"an unknown escape", "\\(dqDone Writing Net Output File\\(dq", "\\(dqDone Writing Net Output File\\(em\\(dq"},
      {"a tag that is prose", "\\(dqDone Writing Net Output File\\(dq", "The closing line"},
      {"the section renamed", section + "\n", ".SH CONSOLE TEXTS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = source;
    const std::size_t at = changed.find(c.from, changed.find(section));
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    const std::string faults = compare(tool, readPageMessages(changed));
    EXPECT_NE(faults, "");
    EXPECT_EQ(faults.rfind(tool.page + ": ", 0), 0u) << faults;
  }
}

}  // namespace
