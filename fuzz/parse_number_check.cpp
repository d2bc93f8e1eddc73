// SPDX-License-Identifier: MIT
// parseNumber against the reference conversion, and the round trip of decimal and hexadecimal forms.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/numbers.h"
#include "fuzz/checks.h"
#include "fuzz/reference.h"

namespace fuzzcheck {

namespace {

std::string describe(const std::string& text, const ParsedNumber& got, const fuzzref::Parsed& want) {
  return "parseNumber(" + fuzzref::printable(text) + ") gave " + fuzzref::decimal(got.value) + " at position " +
         fuzzref::decimal(static_cast<std::int64_t>(got.errorPosition)) + ", want " + fuzzref::decimal(want.value) +
         " at position " + fuzzref::decimal(static_cast<std::int64_t>(want.errorPosition));
}

}  // namespace

std::string parseNumber(const std::uint8_t* data, std::size_t size) {
  // The first 4 bytes are a value for the round trip, the rest is the text.
  unsigned char valueBytes[4] = {0, 0, 0, 0};
  std::size_t taken = size < 4 ? size : 4;
  std::memcpy(valueBytes, data, taken);
  const auto bits = static_cast<std::uint32_t>(valueBytes[0] | valueBytes[1] << 8 | valueBytes[2] << 16 |
                                               static_cast<std::uint32_t>(valueBytes[3]) << 24);
  const auto value = static_cast<std::int32_t>(bits);
  const std::string text(reinterpret_cast<const char*>(data) + taken, size - taken);

  ParsedNumber got = ::parseNumber(text);
  if (got.errorPosition != 0) {
    if (got.errorPosition > text.size() + 1) {
      return "parseNumber(" + fuzzref::printable(text) + "): error position " +
             fuzzref::decimal(static_cast<std::int64_t>(got.errorPosition)) + " beyond the length plus 1";
    }
    if (got.value != 0) return "parseNumber(" + fuzzref::printable(text) + "): an error with a value other than 0";
  }
  fuzzref::Parsed want = fuzzref::parse(text);
  if (got.value != want.value || got.errorPosition != want.errorPosition) return describe(text, got, want);

  // Every form of the value gives it back; the decimal form of -2147483648 alone does not convert,
  // its magnitude being beyond 2147483647.
  std::string forms[] = {
      fuzzref::hex(bits, false),
      fuzzref::hex(bits, true),
      "  $000" + fuzzref::hex(bits, valueBytes[0] % 2 == 0).substr(1),
      "-" + fuzzref::hex(0u - bits, false),
      "+" + fuzzref::hex(bits, true),
      fuzzref::decimal(value),
      "   " + fuzzref::decimal(value),
      value >= 0 ? "+00" + fuzzref::decimal(value) : "-00" + fuzzref::decimal(value).substr(1),
  };
  for (const std::string& form : forms) {
    ParsedNumber back = ::parseNumber(form);
    bool decimalOfMinimum = value == INT32_MIN && form.find('$') == std::string::npos;
    if (decimalOfMinimum) {
      if (back.errorPosition != form.size()) return describe(form, back, fuzzref::parse(form));
      continue;
    }
    if (back.errorPosition != 0 || back.value != value) {
      return describe(form, back, fuzzref::Parsed{value, 0});
    }
  }
  return {};
}

}  // namespace fuzzcheck
