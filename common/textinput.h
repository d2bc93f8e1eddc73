// SPDX-License-Identifier: MIT
// Text input from the console (standard input) or a text file: lines, characters and number
// tokens. A line ends at CR LF, at a lone CR or at a lone LF, on the console and in a file alike (an
// LF right after a CR belongs to that line end); 1Ah ends the text just as the physical end does.
// While a failure is pending every operation consumes nothing and gives its empty result; a failed
// read reports into the pending code (status.h). Before the console waits for input, every byte held
// back for the console and the output files is written out; when that fails, the failure is pending
// and the read consumes nothing, as if it had been pending before. The slow paths can end the
// program at an interrupt, and at a read failed by a terminal that went away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/fdio.h"
#include "common/status.h"

inline constexpr unsigned char textEndChar = 0x1A;

struct TextFile {
  int fd = -1;
  bool open = false;
  bool console = false;       // standard input: held output goes out before a read, a terminal's at once
  bool lineEndWasCr = false;  // the last line end consumed was a CR: an LF next belongs to it
  bool ended = false;         // the physical end, or a read failure, was met
  bool mayBlock = false;      // not a regular file: a read may wait for a writer
  bool terminal = false;      // a terminal, whose failed read (EIO) means it went away: a hang-up
  int failure = 0;            // a failure met on the way, not yet made pending
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  unsigned char* buffer = nullptr;
  // The file that the name opened; unknown for standard input.
  FileIdentity identity;
};

// The longest line a read takes: the longest answer, 255 characters, and one more, which tells a
// longer answer from it.
inline constexpr std::size_t maxLineLength = 256;

// A line as read, held in an array of its own bound, so that reading one takes no memory.
struct TextLine {
  std::size_t length = 0;
  char chars[maxLineLength];

  TextLine() = default;
  TextLine(const TextLine& other) : length(other.length) { std::memcpy(chars, other.chars, length); }
  TextLine& operator=(const TextLine& other) {
    if (this != &other) {
      length = other.length;
      std::memcpy(chars, other.chars, length);
    }
    return *this;
  }
  std::string_view text() const { return {chars, length}; }
  operator std::string_view() const { return text(); }
  bool empty() const { return length == 0; }
  std::size_t size() const { return length; }
};

// Standard input as text input.
TextFile& standardInputText();

// Opens an existing file for reading only; the empty name is standard input. Returns false with the
// failure pending.
bool openTextInput(TextFile& file, std::string_view name);
void closeTextInput(TextFile& file);

// At most n characters of the next line (n is at most maxLineLength); the rest of the line is
// discarded with its line end.
TextLine readLine(TextFile& input, std::size_t n);
TextLine readLine(std::size_t n);

// The next line of standard input when it holds at most n characters (n below maxLineLength);
// nothing for a longer line, which is discarded whole, so that a typed name is never cut into the
// name of another file.
std::optional<TextLine> readBoundedLine(std::size_t n);

// Consumes up to and including the next line end; stops without consuming at 1Ah or the end.
void skipLine(TextFile& input);
void skipLine();

// True when the next character is 1Ah or there is none.
inline bool atTextEnd(TextFile& input);
// True when the next character is a line end, 1Ah or there is none.
inline bool atLineEnd(TextFile& input);
// The next character, consumed whatever it is; 1Ah at the physical end (nothing consumed).
inline unsigned char readTextChar(TextFile& input);

// The next number token: blank characters and lines are passed over; 0 at the end of the text. At
// most 32 characters of a token are converted. A token that does not convert gives 0 with failure
// 106 pending. The rest of the line stays unread.
std::int32_t readNumber(TextFile& input);
std::int32_t readNumber();
// The token that the last readNumber converted, at most its first 32 characters; empty when it met
// none.
std::string_view lastNumberToken();

// True when console input read ahead waits unread, so reading the next character will not wait.
bool consoleInputWaiting();

// True when the console's text has ended: its physical end was met with nothing left unread, or
// the next character read ahead is 1Ah. Never waits for input.
bool consoleInputEnded();

// ---- Inline bodies --------------------------------------------------------------------------

namespace detail {
bool atTextEndSlow(TextFile& input);
bool atLineEndSlow(TextFile& input);
unsigned char readTextCharSlow(TextFile& input);
// The next character can be taken straight from the read-ahead.
inline bool textReady(const TextFile& input) {
  return pendingCode == 0 && input.begin != input.end && !input.lineEndWasCr;
}
}  // namespace detail

inline bool atTextEnd(TextFile& input) {
  if (detail::textReady(input)) return input.buffer[input.begin] == textEndChar;
  return detail::atTextEndSlow(input);
}

inline bool atLineEnd(TextFile& input) {
  if (detail::textReady(input)) {
    unsigned char c = input.buffer[input.begin];
    return c == '\r' || c == '\n' || c == textEndChar;
  }
  return detail::atLineEndSlow(input);
}

inline unsigned char readTextChar(TextFile& input) {
  if (detail::textReady(input)) return input.buffer[input.begin++];
  return detail::readTextCharSlow(input);
}
