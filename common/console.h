// SPDX-License-Identifier: MIT
// Console output: texts, numbers and rows of them written to standard output. Output is held back
// in a buffer and written out before every wait for input, at every end, when the buffer is full,
// and on a terminal once it has waited about 50 ms. While a failure is pending, console writes do
// nothing; a write that fails reports into the pending code (status.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common/bytecopy.h"
#include "common/iobuffer.h"
#include "common/status.h"

// The console's line end.
inline constexpr std::string_view lineEnd = "\r\n";

// Appends the text to the console output.
inline void writeText(std::string_view text);
inline void endLine();
inline void writeLine(std::string_view text);

// Decimal, no leading zeros or spaces, "-" before a negative value.
inline void writeNumber(std::int64_t value);

// Each part in turn, a text as writeText and an integer as writeNumber would write it. One test of
// the buffer serves the whole row when it fits.
template <typename... Parts>
inline void writeParts(const Parts&... parts);

// True when standard output is /dev/null: nothing written there is formed, and a tool whose
// output is all there is may spare the work of producing it.
inline bool consoleDiscarded();

// Writes held-back console output out now. A failure of that write is pending afterwards, so is one
// met before. Can end the program at an interrupt.
void flushConsole();

// ---- Inline bodies and the state behind them ------------------------------------------------

namespace detail {

// The console's output buffer. Plain output is neither a terminal (whose output is also written out
// once it has waited) nor /dev/null (where nothing needs to be formed); only plain output takes the
// inline paths, whose limit is the buffer's capacity then, else 0.
struct ConsoleOutput {
  static constexpr std::size_t capacity = 64 * 1024;
  IoBuffer held;
  bool plain = true;
  bool terminal = false;
  bool discard = false;
};
extern ConsoleOutput consoleOut;
// Apart from the state above, so that the compiler knows a write into the buffer changes none of it.
extern unsigned char consoleBuffer[ConsoleOutput::capacity];

// The inline writers may append n bytes.
inline bool consoleRoom(std::size_t n) { return consoleOut.held.end + n <= consoleOut.held.limit && pendingCode == 0; }

void writeTextSlow(std::string_view text);
void writeNumberSlow(std::int64_t value);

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
    // v / 10 as the multiply that a compiler makes of it when it optimises for speed, spelled out:
    // where it judged this block rare it chose a division, which made a listing 1.3 times as slow.
    // Exact for every 32-bit v.
    const auto tenth = static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * 0xCCCCCCCDu) >> 35);
    *--p = static_cast<unsigned char>('0' + (v - tenth * 10));
    v = tenth;
  } while (v != 0);
  return end;
}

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

inline void writeText(std::string_view text) {
  if (detail::consoleRoom(text.size())) {
    detail::ConsoleOutput& out = detail::consoleOut;
    detail::copyRun(detail::consoleBuffer + out.held.end, text.data(), text.size());
    out.held.end += static_cast<std::uint32_t>(text.size());
    return;
  }
  detail::writeTextSlow(text);
}

inline void endLine() { writeText(lineEnd); }

inline void writeLine(std::string_view text) {
  writeText(text);
  endLine();
}

inline void writeNumber(std::int64_t value) {
  if (detail::consoleRoom(detail::maxNumberLength)) {
    detail::ConsoleOutput& out = detail::consoleOut;
    unsigned char* end = detail::formatNumber(detail::consoleBuffer + out.held.end, value);
    out.held.end = static_cast<std::uint32_t>(end - detail::consoleBuffer);
    return;
  }
  detail::writeNumberSlow(value);
}

inline bool consoleDiscarded() { return detail::consoleOut.discard; }

template <typename... Parts>
inline void writeParts(const Parts&... parts) {
  if (detail::consoleRoom((detail::partBound(parts) + ...))) {
    detail::ConsoleOutput& out = detail::consoleOut;
    unsigned char* p = detail::consoleBuffer + out.held.end;
    ((p = detail::putPart(p, parts)), ...);
    out.held.end = static_cast<std::uint32_t>(p - detail::consoleBuffer);
    return;
  }
  // On /dev/null no part needs to be formed.
  if (detail::consoleOut.discard) return;
  (detail::writePart(parts), ...);
}
