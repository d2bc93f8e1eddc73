// SPDX-License-Identifier: MIT
// Names quoted for a shell.
#include "packetlist/quoting.h"

#include <array>
#include <cstddef>

namespace {

// A name of the longest path, each byte as $'\ooo' at worst.
std::array<char, 8 * 4096 + 16> quoted;
std::size_t used = 0;

void put(char c) {
  if (used < quoted.size()) quoted[used++] = c;
}
void put(std::string_view text) {
  for (char c : text) put(c);
}

bool isPrintable(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

// Bytes a shell takes as they stand anywhere in a word; '#' and '~' only after its first byte.
bool standsBare(unsigned char b, bool first) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '@':
    case '_':
      return true;
    case '#':
    case '~':
      return !first;
    default:
      return false;
  }
}

// A control byte or one of 80h and more inside $'...'.
void putEscaped(unsigned char b) {
  switch (b) {
    case '\a':
      put("\\a");
      return;
    case '\b':
      put("\\b");
      return;
    case '\t':
      put("\\t");
      return;
    case '\n':
      put("\\n");
      return;
    case '\v':
      put("\\v");
      return;
    case '\f':
      put("\\f");
      return;
    case '\r':
      put("\\r");
      return;
    default:
      put('\\');
      put(static_cast<char>('0' + (b >> 6)));
      put(static_cast<char>('0' + ((b >> 3) & 7)));
      put(static_cast<char>('0' + (b & 7)));
  }
}

}  // namespace

std::string_view quotedName(std::string_view name) {
  used = 0;
  bool bare = !name.empty();
  bool printable = true;
  bool singleQuote = false;
  bool doubleQuoteSpecial = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    bare = bare && standsBare(b, i == 0);
    printable = printable && isPrintable(b);
    singleQuote = singleQuote || b == '\'';
    doubleQuoteSpecial = doubleQuoteSpecial || b == '"' || b == '$' || b == '`' || b == '\\' || b == '!';
  }
  if (bare) return name;
  if (printable && singleQuote && !doubleQuoteSpecial) {
    put('"');
    put(name);
    put('"');
    return {quoted.data(), used};
  }
  // Runs of printable bytes in '...' (a ' as '\''), other bytes in $'...'.
  bool inQuotes = false;
  bool inEscapes = false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (isPrintable(b)) {
      if (inEscapes) {
        put('\'');
        inEscapes = false;
      }
      if (b == '\'') {
        if (inQuotes) put('\'');
        put("\\'");
        inQuotes = false;
        continue;
      }
      if (!inQuotes) {
        put('\'');
        inQuotes = true;
      }
      put(c);
    } else {
      if (inQuotes) {
        put('\'');
        inQuotes = false;
      }
      if (!inEscapes) {
        put("$'");
        inEscapes = true;
      }
      putEscaped(b);
    }
  }
  if (inQuotes || inEscapes) put('\'');
  if (used == 0) put("''");
  return {quoted.data(), used};
}
