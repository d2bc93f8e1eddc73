// SPDX-License-Identifier: MIT
// Number conversion beyond the plain decimal texts of up to nine digits.
#include "common/numbers.h"

namespace {

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Rereads the text from its first character, so an error position counts the leading spaces, sign
// and $ too.
ParsedNumber detail::parseNumberSlow(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  }
  // No digit follows: the position is one past the end, so "-" gives 2 and an empty text 1.
  if (i == n) return {0, n + 1};
  std::uint64_t value = 0;
  if (hex) {
    for (; i < n; ++i) {
      int digit = hexDigit(static_cast<unsigned char>(text[i]));
      if (digit < 0) return {0, i + 1};
      value = value << 4 | static_cast<std::uint64_t>(digit);
      // Tested after each digit, so the 64-bit value cannot overflow; $FFFFFFFF passes and becomes
      // -1.
      if (value > 0xFFFF'FFFFu) return {0, i + 1};
    }
  } else {
    for (; i < n; ++i) {
      unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
      if (digit > 9) return {0, i + 1};
      value = value * 10 + digit;
      // The sign plays no part in this limit: -2147483648 stops at its last digit, position 11.
      if (value > 0x7FFF'FFFFu) return {0, i + 1};
    }
  }
  auto bits = static_cast<std::uint32_t>(value);
  // Negated as unsigned because -$80000000 would overflow a signed value; here it stays 80000000h.
  if (negative) bits = 0u - bits;
  return {static_cast<std::int32_t>(bits), 0};
}
