// SPDX-License-Identifier: MIT
// Number conversion: the text of a number, as the operator types it, to a signed 32-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct ParsedNumber {
  std::int32_t value = 0;
  // 0 on success, else the 1-based index of the character where conversion stopped.
  std::size_t errorPosition = 0;
};

// Leading spaces, an optional sign, decimal digits or "$" and hexadecimal digits, nothing else.
// Decimal values above 7FFFFFFFh stop at the digit that passes it; hexadecimal values and the
// negation wrap in 32 bits.
inline ParsedNumber parseNumber(std::string_view text);

// ---- Inline bodies --------------------------------------------------------------------------

namespace detail {
ParsedNumber parseNumberSlow(std::string_view text);
}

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
