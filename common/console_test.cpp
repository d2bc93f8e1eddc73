// Number conversion, the command line, text input over real byte streams and the binary file
// layer over real files.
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

TEST(ParseNumber, ValuesAndErrorPositions) {
  struct Case {
    std::string text;
    std::int32_t value;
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
  EXPECT_EQ(static_cast<std::uint16_t>(parseNumber("70000").value), 4464);
  EXPECT_EQ(static_cast<std::uint16_t>(parseNumber("-1").value), 65535);
}

TEST(CommandLine, WordsAreSplitAtControlCharactersAndSpaces) {
  std::vector<std::string> args = {"tool", "a", " b\tc ", "", std::string("\x01") + "d"};
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (auto& a : args) argv.push_back(a.data());
  auto words = splitCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(parameter(words, 2), "b");
  EXPECT_EQ(parameter(words, 5), "");
  EXPECT_EQ(parameter(words, 0), "");
}

// Text input over a real file holding the bytes, in the file rules or the console rules.
class TextInputTest : public ::testing::Test {
 protected:
  void open(const std::string& bytes, bool consoleRules = false) {
    testkit::writeFile(dir.file("t"), bytes);
    ASSERT_TRUE(openTextInput(text, dir.file("t")));
    text.console = consoleRules;
  }
  void TearDown() override {
    if (text.open) closeTextInput(text);
    takeIoFailure();
  }
  // What readLine(n) gives, line after line, until the text ends.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    for (int guard = 0; guard < 100 && !atTextEnd(text); ++guard) got.push_back(readLine(text, n));
    return got;
  }
  std::string rest() {
    std::string r;
    while (!atTextEnd(text)) r.push_back(static_cast<char>(readTextChar(text)));
    return r;
  }
  testkit::TempDir dir;
  TextFile text;
};

TEST_F(TextInputTest, ReadLineInTheFileRules) {
  struct Case {
    std::string bytes;
    std::size_t n;
    std::vector<std::string> lines;
  } cases[] = {
      {"123456789\r\nnext\r\n", 5, {"12345", "next"}},
      {"\r\n\r\n", 255, {"", ""}},
      {"a\rb\r", 255, {"a", "b"}},
      {"a\nb\r\nc", 255, {"a\nb", "c"}},  // a lone LF is an ordinary character
      {"a\r\r\nb", 255, {"a", "", "b"}},
      {"ab\x1A"
       "cd\r\n",
       255,
       {"ab"}},  // 1Ah ends the text
      {"last", 255, {"last"}},
      {"", 255, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    open(c.bytes);
    EXPECT_EQ(lines(c.n), c.lines);
    closeTextInput(text);
  }
}

TEST_F(TextInputTest, ReadLineInTheConsoleRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},     {"a\r\nb\r\n", {"a", "b"}},     {"a\rb\r", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}}, {"a\r\n\r\nb", {"a", "", "b"}}, {"a\n\r\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    open(c.bytes, true);
    EXPECT_EQ(lines(255), c.lines);
    closeTextInput(text);
  }
}

TEST_F(TextInputTest, EmptyLineAndPhysicalEndGiveTheEmptyText) {
  open("\r\n");
  EXPECT_EQ(readLine(text, 255), "");
  EXPECT_TRUE(atTextEnd(text));
  EXPECT_EQ(readLine(text, 255), "");
  EXPECT_EQ(readTextChar(text), textEndChar);
  EXPECT_EQ(takeIoFailure(), 0);
}

TEST_F(TextInputTest, SkipLineStopsAt1AhAndTakesTheLfAfterCr) {
  open("abc\r\ndef\x1Aghi\r\n");
  skipLine(text);
  EXPECT_EQ(readTextChar(text), 'd');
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
  EXPECT_FALSE(atLineEnd(text));  // a lone LF does not end a line of a text file
  EXPECT_EQ(readTextChar(text), '\n');
  EXPECT_TRUE(atLineEnd(text));
  EXPECT_TRUE(atTextEnd(text));
}

TEST_F(TextInputTest, PendingFailureSilencesTextInput) {
  open("abc\r\n");
  setIoFailure(shortWrite);
  EXPECT_EQ(readLine(text, 255), "");
  EXPECT_FALSE(atTextEnd(text));
  EXPECT_FALSE(atLineEnd(text));
  EXPECT_EQ(readTextChar(text), textEndChar);
  EXPECT_EQ(readNumber(text), 0);
  skipLine(text);
  EXPECT_EQ(takeIoFailure(), shortWrite);
  EXPECT_EQ(readLine(text, 255), "abc");
}

TEST_F(TextInputTest, ReadNumber) {
  struct Case {
    std::string bytes;
    std::int32_t value;
    int failure;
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
  EXPECT_FALSE(openTextInput(text, dir.path()));
  EXPECT_EQ(takeIoFailure(), accessDenied);
}

class BinaryFileTest : public ::testing::Test {
 protected:
  void TearDown() override { takeIoFailure(); }
  testkit::TempDir dir;
};

TEST_F(BinaryFileTest, OpenFailuresGiveTheirCodes) {
  testkit::writeFile(dir.file("ro"), "xy");
  chmod(dir.file("ro").c_str(), 0444);
  struct Case {
    std::string name;
    int input;   // openBinaryInput
    int output;  // createBinaryOutput
  } cases[] = {
      {dir.file("missing"), fileNotFound, 0},
      {dir.file("no/such/file"), pathNotFound, pathNotFound},
      {dir.file("ro"), accessDenied, accessDenied},
      {dir.path(), accessDenied, accessDenied},
      {dir.file(std::string(5000, 'n')), pathNotFound, pathNotFound},
      {dir.file(std::string("ro\0x", 4)), fileNotFound, pathNotFound},  // never the file "ro"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 80));
    BinaryFile f;
    EXPECT_EQ(openBinaryInput(f, c.name), c.input == 0);
    EXPECT_EQ(takeIoFailure(), c.input);
    if (f.binding != FileBinding::closed) closeFile(f);
    EXPECT_EQ(createBinaryOutput(f, c.name), c.output == 0);
    EXPECT_EQ(takeIoFailure(), c.output);
    if (f.binding != FileBinding::closed) closeFile(f);
  }
  EXPECT_EQ(testkit::readFile(dir.file("ro")), "xy");  // never truncated
}

TEST_F(BinaryFileTest, ManySmallAndLargeTransfersKeepEveryByteInOrder) {
  std::string want;
  for (int i = 0; i < 300000; ++i) want.push_back(static_cast<char>(i * 7 + i / 256));
  BinaryFile out;
  ASSERT_TRUE(createBinaryOutput(out, dir.file("f")));
  std::size_t at = 0;
  for (std::size_t step = 1; at < want.size(); step = step * 3 % 200003 + 1) {
    std::size_t n = std::min(step, want.size() - at);
    ASSERT_TRUE(writeBytes(out, want.data() + at, n));
    at += n;
    EXPECT_EQ(filePosition(out), at);
  }
  EXPECT_EQ(fileSizeOf(out), want.size());
  closeFile(out);
  ASSERT_EQ(takeIoFailure(), 0);
  ASSERT_EQ(testkit::readFile(dir.file("f")), want);

  BinaryFile in;
  ASSERT_TRUE(openBinaryInput(in, dir.file("f")));
  std::string got(want.size(), '\0');
  at = 0;
  for (std::size_t step = 1; !atFileEnd(in); step = step * 5 % 100003 + 1) {
    std::size_t n = std::min(step, want.size() - at);
    ASSERT_EQ(readBytes(in, got.data() + at, n), n);
    at += n;
  }
  EXPECT_EQ(got, want);
  char extra[4];
  EXPECT_EQ(readBytes(in, extra, 4), 0u);
  EXPECT_EQ(takeIoFailure(), shortRead);
  closeFile(in);
}

TEST_F(BinaryFileTest, CopyBytesMovesExactlyTheBytesAskedFor) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  testkit::writeFile(dir.file("in"), data);
  BinaryFile in, out;
  ASSERT_TRUE(openBinaryInput(in, dir.file("in")));
  ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
  char head[5];
  readBytes(in, head, 5);  // a read-ahead is pending when the copy starts
  writeBytes(out, head, 5);
  EXPECT_EQ(copyBytes(in, out, 2 * 1024 * 1024), 2u * 1024 * 1024);
  char one;
  readBytes(in, &one, 1);
  writeBytes(out, &one, 1);
  EXPECT_EQ(copyBytes(in, out, data.size()), data.size() - 2 * 1024 * 1024 - 6);
  EXPECT_EQ(takeIoFailure(), shortRead);
  closeFile(in);
  closeFile(out);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("out")), data);
}

TEST_F(BinaryFileTest, FailedWriteBreaksTheFileForGood) {
  BinaryFile out;
  ASSERT_TRUE(createBinaryOutput(out, "/dev/full"));
  EXPECT_TRUE(writeBytes(out, "ab", 2));  // held back
  closeFile(out);
  EXPECT_EQ(takeIoFailure(), shortWrite);

  ASSERT_TRUE(createBinaryOutput(out, "/dev/full"));
  std::string block(fileBufferSize * 2, 'x');
  EXPECT_FALSE(writeBytes(out, block.data(), block.size()));
  EXPECT_EQ(takeIoFailure(), shortWrite);
  EXPECT_FALSE(writeBytes(out, "a", 1));
  EXPECT_EQ(takeIoFailure(), shortWrite);
  closeFile(out);
  takeIoFailure();
}

TEST_F(BinaryFileTest, ClosedFileGives103) {
  BinaryFile f;
  char c;
  EXPECT_EQ(readBytes(f, &c, 1), 0u);
  EXPECT_EQ(takeIoFailure(), fileNotOpen);
  EXPECT_FALSE(writeBytes(f, &c, 1));
  EXPECT_EQ(takeIoFailure(), fileNotOpen);
  closeFile(f);
  EXPECT_EQ(takeIoFailure(), fileNotOpen);
}

}  // namespace

namespace {

// Makes every call of one kind fail with the given errno while it lives.
struct FailingCalls {
  explicit FailingCalls(SystemCalls calls) { systemCalls = calls; }
  ~FailingCalls() { systemCalls = posixSystemCalls(); }
};

int injectedErrno = 0;

TEST_F(BinaryFileTest, PlatformFailuresOfTransfersGiveTheirCodes) {
  struct Case {
    int err;
    int onWrite;
    int onRead;
  } cases[] = {
      {EIO, writeFault, readFault},
      {ENOSPC, shortWrite, generalFailure},
      {EDQUOT, shortWrite, generalFailure},
      {EFBIG, shortWrite, generalFailure},
      {EROFS, writeProtected, generalFailure},
      {EBADF, fileNotOpen, fileNotOpen},
      {ENXIO, driveNotReady, driveNotReady},
      {EINVAL, generalFailure, generalFailure},
  };
  testkit::writeFile(dir.file("in"), "abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    injectedErrno = c.err;
    SystemCalls calls = posixSystemCalls();
    calls.write = [](int, const void*, std::size_t) -> ssize_t {
      errno = injectedErrno;
      return -1;
    };
    calls.read = [](int, void*, std::size_t) -> ssize_t {
      errno = injectedErrno;
      return -1;
    };
    BinaryFile out, in;
    ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
    ASSERT_TRUE(openBinaryInput(in, dir.file("in")));
    {
      FailingCalls failing(calls);
      writeBytes(out, "xy", 2);
      flushFile(out);
      EXPECT_EQ(takeIoFailure(), c.onWrite);
      char buffer[4];
      EXPECT_EQ(readBytes(in, buffer, 4), 0u);
      EXPECT_EQ(takeIoFailure(), c.onRead);
    }
    closeFile(in);
    closeFile(out);
    takeIoFailure();
  }
}

}  // namespace
