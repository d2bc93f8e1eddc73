// SPDX-License-Identifier: MIT
// Number conversion, the command line and text input over real byte streams.
#include "common/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/binfile.h"
#include "common/numbers.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "common/textinput.h"
#include "common/tool.h"
#include "testkit/testkit.h"

namespace {

// Checks how numbers are parsed, how a command line is split into words and how text is read by
// line, character and number. Most tests walk a table of inputs and expected results. Numbers and
// command lines are tested in memory, while the text tests write their bytes to a real file and
// read them back through the fixture. A failure stays pending until it is taken and silences text
// input meanwhile, so the order of the checks matters there.
TEST(ParseNumber, ValuesAndErrorPositions) {
  struct Case {
    std::string text;
    // 0 wherever an error is expected. Hexadecimal may fill all 32 bits, so $FFFFFFFF is -1 and
    // its negation 1, but decimal must stay within 2147483647 even after a minus sign.
    std::int32_t value;
    // 0 for a valid number, else the position, counted from 1, of the character that does not fit;
    // for a text that ends too early it is one past the end. "12 " gives 3, and "2147483648" gives
    // 10, the digit that overflows.
    std::size_t errorPosition;
  } cases[] = {
      {"", 0, 1},
      {"   ", 0, 4},
      {"  12", 12, 0},
      {"12 ", 0, 3},
      {"+7", 7, 0},
      {"-1", -1, 0},
      {"$1f", 31, 0},
      {"$1F", 31, 0},
      {"$", 0, 2},
      {"-", 0, 2},
      {"+", 0, 2},
      {"-$", 0, 3},
      {"2147483647", 2147483647, 0},
      {"2147483648", 0, 10},
      {"-2147483648", 0, 11},
      {"99999999999", 0, 10},
      {"$FFFFFFFF", -1, 0},
      {"$000000001", 1, 0},
      {"$100000000", 0, 10},
      {"-$80000000", INT32_MIN, 0},
      {"-$FFFFFFFF", 1, 0},
      {"1x", 0, 2},
      {"\t12", 0, 1},
      {"70000", 70000, 0},
      {"+-5", 0, 2},
      {"$g", 0, 2},
      {"1 2", 0, 2},
      {"007", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    ParsedNumber n = parseNumber(c.text);
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(n.errorPosition, c.errorPosition);
  }
  // Callers may narrow the result to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(static_cast<std::uint16_t>(parseNumber("70000").value), 4464);
  EXPECT_EQ(static_cast<std::uint16_t>(parseNumber("-1").value), 65535);
}

TEST(CommandLine, WordsAreSplitAtControlCharactersAndSpaces) {
  // The last argument is joined from two pieces because "\x01d" would be read as the single
  // character 1Dh.
  std::vector<std::string> args = {"tool", "a", " b\tc ", "", std::string("\x01") + "d"};
  std::vector<char*> argv;
  argv.reserve(args.size());
  // No null entry follows the last argument, so the split has to go by the count.
  for (auto& a : args) argv.push_back(a.data());
  auto words = splitCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(words.size(), 4u);
  std::vector<std::string> got;
  // Words count from 1; 0 and numbers past the last give the empty text.
  for (std::size_t i = 1; i <= words.size(); ++i) got.emplace_back(parameter(words, i));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(parameter(words, 2), "b");
  EXPECT_EQ(parameter(words, 5), "");
  EXPECT_EQ(parameter(words, 0), "");
}

// A first word "--" ends the options: it is no word itself, and the words after it are names; a
// later "--" is a word like any other.
TEST(CommandLine, AFirstDoubleDashEndsTheOptions) {
  // The second case shows that the mark is recognised after splitting: " -- " ends the options in
  // spite of its spaces, and the "--" after it is an ordinary word.
  const struct {
    std::vector<std::string> args;
    bool optionsEnded;
    std::vector<std::string> words;
  } cases[] = {
      {{"tool", "--", "-x.pkt"}, true, {"-x.pkt"}},
      {{"tool", " -- ", "--", "b"}, true, {"--", "b"}},
      {{"tool", "--"}, true, {}},
      {{"tool", "a", "--"}, false, {"a", "--"}},
      {{"tool", "---", "a"}, false, {"---", "a"}},
  };
  // Copied because argv needs writable characters and the table is const.
  for (auto c : cases) {
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(a.data());
    const CommandLine words = splitCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(words.optionsEnded, c.optionsEnded);
    std::vector<std::string> got;
    for (std::size_t i = 1; i <= words.size(); ++i) got.emplace_back(parameter(words, i));
    EXPECT_EQ(got, c.words);
    EXPECT_EQ(parameter(words, words.size() + 1), "");
  }
}

// Text input over a real file holding the bytes, as a file or as the console.
class TextInputTest : public ::testing::Test {
 protected:
  // With consoleRules the open file is marked as the console, which tests those rules without
  // touching standard input. A failed assertion here leaves only this helper, not the calling
  // test.
  void open(const std::string& bytes, bool consoleRules = false) {
    testkit::writeFile(dir.file("t"), bytes);
    ASSERT_TRUE(openTextInput(text, dir.file("t")));
    text.console = consoleRules;
  }
  void TearDown() override {
    // Some tests close the text themselves or never get it open. The close comes before the take,
    // so that a code it leaves is cleared too.
    if (text.open) closeTextInput(text);
    takeIoFailure();
  }
  // What readLine(n) gives, line after line, until the text ends.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    // The guard ends the loop after 100 lines if the reader stops advancing.
    for (int guard = 0; guard < 100 && !atTextEnd(text); ++guard) got.emplace_back(readLine(text, n).text());
    return got;
  }
  // Take a pending failure before calling this: while there is one, atTextEnd gives false and
  // readTextChar consumes nothing, so the loop would not end.
  std::string rest() {
    std::string r;
    while (!atTextEnd(text)) r.push_back(static_cast<char>(readTextChar(text)));
    return r;
  }
  testkit::TempDir dir;
  TextFile text;
};

// A text file and standard input end their lines alike.
TEST_F(TextInputTest, ReadLineInAFileAndOnTheConsole) {
  struct Case {
    std::string bytes;
    // The most characters kept of a line; the rest is dropped and does not become the next line.
    // With 5, "123456789" gives "12345", then "next".
    std::size_t n;
    std::vector<std::string> lines;
  } cases[] = {
      {"123456789\r\nnext\r\n", 5, {"12345", "next"}},
      {"\r\n\r\n", 255, {"", ""}},
      {"a\rb\r", 255, {"a", "b"}},
      {"a\nb\n", 255, {"a", "b"}},
      {"a\nb\r\nc", 255, {"a", "b", "c"}},  // a lone LF ends a line as a CR does
      {"a\n\nb\n", 255, {"a", "", "b"}},
      {"a\r\r\nb", 255, {"a", "", "b"}},
      {"a\n\rb", 255, {"a", "", "b"}},  // LF CR is two line ends
      {"a\n\r\nb", 255, {"a", "", "b"}},
      {"a\r\n\r\nb", 255, {"a", "", "b"}},
      {"ab\x1A"
       "cd\r\n",
       255,
       {"ab"}},  // 1Ah ends the text
      {"a\r\x1A"
       "b\n",
       255,
       {"a"}},
      {"last", 255, {"last"}},
      {"", 255, {}},
  };
  for (bool consoleRules : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.bytes) + (consoleRules ? " as the console" : " as a file"));
      open(c.bytes, consoleRules);
      EXPECT_EQ(lines(c.n), c.lines);
      closeTextInput(text);
    }
  }
}

TEST_F(TextInputTest, EmptyLineAndPhysicalEndGiveTheEmptyText) {
  open("\r\n");
  EXPECT_EQ(readLine(text, 255).text(), "");
  EXPECT_TRUE(atTextEnd(text));
  // At the end readLine gives the same empty text as for an empty line and reports no failure;
  // only atTextEnd tells the two apart.
  EXPECT_EQ(readLine(text, 255).text(), "");
  EXPECT_EQ(readTextChar(text), textEndChar);
  EXPECT_EQ(takeIoFailure(), 0);
}

TEST_F(TextInputTest, SkipLineStopsAt1AhAndTakesTheLfAfterCr) {
  open("abc\r\ndef\x1Aghi\r\n");
  skipLine(text);
  EXPECT_EQ(readTextChar(text), 'd');
  // Stops in front of the 1Ah without consuming it, so the text is at its end although more bytes
  // follow.
  skipLine(text);
  EXPECT_TRUE(atTextEnd(text));
  EXPECT_EQ(readTextChar(text), 0x1A);  // a stored 1Ah is consumed like any other character
  EXPECT_EQ(rest(), "ghi\r\n");
}

TEST_F(TextInputTest, CharacterTests) {
  open("\rX\n\x1A");
  EXPECT_TRUE(atLineEnd(text));
  EXPECT_FALSE(atTextEnd(text));
  EXPECT_EQ(readTextChar(text), '\r');
  EXPECT_FALSE(atLineEnd(text));
  EXPECT_EQ(readTextChar(text), 'X');
  EXPECT_TRUE(atLineEnd(text));  // a lone LF ends a line of a text file too
  EXPECT_EQ(readTextChar(text), '\n');
  // The 1Ah counts as the end of a line and of the text at once.
  EXPECT_TRUE(atLineEnd(text));
  EXPECT_TRUE(atTextEnd(text));
}

TEST_F(TextInputTest, PendingFailureSilencesTextInput) {
  open("abc\r\n");
  setIoFailure(shortWrite);
  EXPECT_EQ(readLine(text, 255).text(), "");
  EXPECT_FALSE(atTextEnd(text));
  EXPECT_FALSE(atLineEnd(text));
  EXPECT_EQ(readTextChar(text), textEndChar);
  EXPECT_EQ(readNumber(text), 0);
  skipLine(text);
  // The calls above neither replaced the code nor consumed input: the next line is still whole.
  EXPECT_EQ(takeIoFailure(), shortWrite);
  EXPECT_EQ(readLine(text, 255).text(), "abc");
}

TEST_F(TextInputTest, ReadNumber) {
  struct Case {
    std::string bytes;
    std::int32_t value;
    int failure;
    // A bad word is consumed in full, but its line end stays. Leading blanks, tabs and line ends
    // are skipped. With 31 zeros, "9" and "abc", the first 32 characters give 9 and "abc" is
    // consumed without being checked.
    std::string left;  // what stays unread
  } cases[] = {
      {"  42  \r\nnext", 42, 0, "  \r\nnext"},
      {"abc\r\n", 0, invalidNumber, "\r\n"},
      {"\r\n\r\n  7 x\r\n", 7, 0, " x\r\n"},
      {"\n\t$3E7\n", 999, 0, "\n"},
      {"", 0, 0, ""},
      {"  \r\n\x1A"
       "5",
       0, 0, ""},
      {"12a", 0, invalidNumber, ""},
      {"+", 0, invalidNumber, ""},
      {std::string(40, '0') + "12", 0, 0, ""},  // only the first 32 characters are converted
      {std::string(31, '0') + "9" + "abc", 9, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    open(c.bytes, true);
    EXPECT_EQ(readNumber(text), c.value);
    // Taken before rest(), which needs no failure to be pending.
    EXPECT_EQ(takeIoFailure(), c.failure);
    EXPECT_EQ(rest(), c.left);
    closeTextInput(text);
  }
}

TEST_F(TextInputTest, MissingFileAndDirectory) {
  EXPECT_FALSE(openTextInput(text, dir.file("none")));
  EXPECT_EQ(takeIoFailure(), fileNotFound);
  EXPECT_FALSE(openTextInput(text, dir.file("no/such")));
  EXPECT_EQ(takeIoFailure(), pathNotFound);
  // The system lets a directory be opened for reading, so the refusal has to come from
  // openTextInput itself.
  EXPECT_FALSE(openTextInput(text, dir.path()));
  EXPECT_EQ(takeIoFailure(), accessDenied);
}

}  // namespace
