// The console and text input: console writes on standard output, text input from the console or a
// text file (readLine, skipLine, readNumber and the character tests), number conversion and the
// command line. Failures report into the pending code (failure.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/bytecopy.h"
#include "common/failure.h"

// ---- Console output -------------------------------------------------------------------------
// While a failure is pending, console writes do nothing. Output is held back in a buffer and
// written out before every wait for console input, at every end, when the buffer is full, and on a
// terminal at the latest about 50 ms after it was written.

namespace detail {
// The console's output buffer. Plain: neither a terminal (whose output is also written out on a
// timer) nor /dev/null (where nothing needs to be formed).
struct ConsoleOutput {
  static constexpr std::size_t capacity = 64 * 1024;
  // The inline writers append n bytes when used + n <= gate: capacity while the output is plain and
  // no failure is pending, else 0. One test then stands for all three.
  std::size_t gate = 0;
  bool plain = true;
  bool terminal = false;
  bool discard = false;
  int brokenCode = 0;
  std::size_t start = 0;  // consoleBuffer[start, used) is held back
  std::size_t used = 0;
};
extern ConsoleOutput consoleOut;
// Apart from the state above, so that the compiler knows a write into the buffer changes none of it.
extern unsigned char consoleBuffer[ConsoleOutput::capacity];
void writeTextSlow(std::string_view text);
// Called whenever the pending code or the kind of output changes.
inline void updateConsoleGate() {
  consoleOut.gate = consoleOut.plain && pendingCode == 0 ? ConsoleOutput::capacity : 0;
}
}  // namespace detail

inline void writeText(std::string_view text) {
  detail::ConsoleOutput& out = detail::consoleOut;
  if (out.used + text.size() <= out.gate) {
    detail::copyRun(detail::consoleBuffer + out.used, text.data(), text.size());
    out.used += text.size();
    return;
  }
  detail::writeTextSlow(text);
}

// The console's line end.
inline constexpr std::string_view lineEnd = "\r\n";

inline void endLine() { writeText(lineEnd); }
inline void writeLine(std::string_view text) {
  writeText(text);
  endLine();
}

namespace detail {
inline constexpr std::size_t maxNumberLength = 20;  // -9223372036854775808
unsigned char* formatLongNumber(unsigned char* p, std::int64_t value);
// The decimal form of value at p, as writeNumber shows it; gives its end.
inline unsigned char* formatNumber(unsigned char* p, std::int64_t value) {
  if (static_cast<std::uint64_t>(value) >= 100000) return formatLongNumber(p, value);
  auto v = static_cast<std::uint32_t>(value);
  if (v < 10) {
    *p = static_cast<unsigned char>('0' + v);
    return p + 1;
  }
  unsigned char* end = p + (v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5);
  p = end;
  do {
    *--p = static_cast<unsigned char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}
void writeNumberSlow(std::int64_t value);
}  // namespace detail

// Decimal, no leading zeros or spaces, "-" before a negative value.
inline void writeNumber(std::int64_t value) {
  detail::ConsoleOutput& out = detail::consoleOut;
  if (out.used + detail::maxNumberLength <= out.gate) {
    out.used =
        static_cast<std::size_t>(detail::formatNumber(detail::consoleBuffer + out.used, value) - detail::consoleBuffer);
    return;
  }
  detail::writeNumberSlow(value);
}

namespace detail {
template <typename Part>
inline constexpr bool isNumberPart =
    std::is_integral_v<Part> && !std::is_same_v<Part, bool> && !std::is_same_v<Part, char>;
template <typename Part>
std::size_t partBound(const Part& part) {
  if constexpr (isNumberPart<Part>) {
    return maxNumberLength;
  } else {
    return std::string_view(part).size();
  }
}
template <typename Part>
unsigned char* putPart(unsigned char* p, const Part& part) {
  if constexpr (isNumberPart<Part>) {
    return formatNumber(p, static_cast<std::int64_t>(part));
  } else {
    std::string_view text(part);
    copyRun(p, text.data(), text.size());
    return p + text.size();
  }
}
template <typename Part>
void writePart(const Part& part) {
  if constexpr (isNumberPart<Part>) {
    writeNumber(static_cast<std::int64_t>(part));
  } else {
    writeText(part);
  }
}
}  // namespace detail

// Each part in turn, a text as writeText and an integer as writeNumber would write it. One test
// of the buffer serves the whole row when it fits.
template <typename... Parts>
inline void writeParts(const Parts&... parts) {
  detail::ConsoleOutput& out = detail::consoleOut;
  if (out.used + (detail::partBound(parts) + ...) <= out.gate) {
    unsigned char* p = detail::consoleBuffer + out.used;
    ((p = detail::putPart(p, parts)), ...);
    out.used = static_cast<std::size_t>(p - detail::consoleBuffer);
    return;
  }
  (detail::writePart(parts), ...);
}

// The text written the given number of times over, as that many writeText calls would.
void writeRepeated(std::string_view text, std::uint64_t times);

// Writes held-back console output out now. A failure is pending afterwards.
void flushConsole();

// True when console input read ahead waits unread, so reading the next character will not wait.
bool consoleInputWaiting();

// True when the console's text has ended: its physical end was met with nothing left unread, or
// the next character read ahead is 1Ah. Never waits for input.
bool consoleInputEnded();

// ---- Text input -----------------------------------------------------------------------------
// CR ends a line and an LF right after it belongs to that line end; 1Ah ends the text just as the
// physical end does. On the console a lone LF also ends a line. While a failure is pending every
// operation consumes nothing and gives its empty result.

inline constexpr unsigned char textEndChar = 0x1A;

struct TextFile {
  int fd = -1;
  bool open = false;
  bool console = false;       // standard input: a lone LF also ends a line
  bool lineEndWasCr = false;  // the last line end consumed was a CR: an LF next belongs to it
  bool ended = false;         // the physical end, or a read failure, was met
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  unsigned char* buffer = nullptr;
};

// Standard input as text input.
TextFile& console();

// Opens an existing file for reading only. Returns false with the failure pending.
bool openTextInput(TextFile& file, std::string_view name);
void closeTextInput(TextFile& file);

// At most n characters of the next line; the rest of the line is discarded with its line end.
std::string readLine(TextFile& input, std::size_t n);
inline std::string readLine(std::size_t n) { return readLine(console(), n); }
// Consumes up to and including the next line end; stops without consuming at 1Ah or the end.
void skipLine(TextFile& input);
void skipLine();
namespace detail {
bool atTextEndSlow(TextFile& input);
bool atLineEndSlow(TextFile& input);
unsigned char readTextCharSlow(TextFile& input);
// The next character can be taken straight from the read-ahead.
inline bool textReady(const TextFile& input) {
  return pendingCode == 0 && input.begin != input.end && !input.lineEndWasCr;
}
}  // namespace detail

// True when the next character is 1Ah or there is none.
inline bool atTextEnd(TextFile& input) {
  if (detail::textReady(input)) return input.buffer[input.begin] == textEndChar;
  return detail::atTextEndSlow(input);
}
// True when the next character is a line end, 1Ah or there is none.
inline bool atLineEnd(TextFile& input) {
  if (detail::textReady(input)) {
    unsigned char c = input.buffer[input.begin];
    return c == '\r' || c == textEndChar || (input.console && c == '\n');
  }
  return detail::atLineEndSlow(input);
}
// The next character, consumed whatever it is; 1Ah at the physical end (nothing consumed).
inline unsigned char readTextChar(TextFile& input) {
  if (detail::textReady(input)) return input.buffer[input.begin++];
  return detail::readTextCharSlow(input);
}
// The next number token of the console: blank characters and lines are passed over; 0 at the end
// of the text. A token that does not convert gives 0 with failure 106 pending. The rest of the line
// stays unread.
std::int32_t readNumber(TextFile& input);
std::int32_t readNumber();

// Reads up to n raw bytes of the console's byte stream, through its read-ahead. Returns the count.
std::size_t readConsoleBytes(void* dest, std::size_t n);
// Bytes of standard input left when it is a regular file, else 0; a failure is pending when the
// system cannot say.
std::uint64_t consoleBytesLeft();

// ---- Conversion -----------------------------------------------------------------------------

struct ParsedNumber {
  std::int32_t value = 0;
  // 0 on success, else the 1-based index of the character where conversion stopped.
  std::size_t errorPosition = 0;
};

namespace detail {
ParsedNumber parseNumberSlow(std::string_view text);
}
// Leading spaces, an optional sign, decimal digits or "$" and hexadecimal digits, nothing else.
inline ParsedNumber parseNumber(std::string_view text) {
  // Most texts are one to nine decimal digits, which cannot pass 7FFFFFFFh.
  if (text.size() - 1 < 9) {
    std::uint32_t value = 0;
    for (char c : text) {
      unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
      if (digit > 9) return detail::parseNumberSlow(text);
      value = value * 10 + digit;
    }
    return {static_cast<std::int32_t>(value), 0};
  }
  return detail::parseNumberSlow(text);
}

// ---- Command line ---------------------------------------------------------------------------

// The words of the command line after the tool's name: runs of characters at or below 20h separate
// them, so no word holds a space.
std::vector<std::string> splitCommandLine(int argc, char** argv);

// The word at 1-based position i, or the empty text beyond the last.
std::string parameter(const std::vector<std::string>& words, std::size_t i);

// ---- Internal hooks of the library ----------------------------------------------------------

// Appends bytes to the console output whether or not a failure is pending (standard output bound
// as a binary file). Returns false when the console output has failed.
bool writeConsoleBytes(const void* src, std::size_t n);
// The console output's failure that has lost bytes, 0 when none has.
int consoleOutputFailure();
// Writes console output out ignoring failures; safe in a signal handler while the buffers are idle.
void flushConsoleForExit();
// Called on the slow paths of the file layer: writes terminal output that has waited long enough.
void serviceConsole();
// Set up the console from the standard streams; called by startTool.
void startConsole();
