// SPDX-License-Identifier: MIT
// The reference conversion, built digit by digit with the limit tested before each step.
#include "fuzz/reference.h"

namespace fuzzref {

// Converts number text, models line and number input over a text held whole, and formats values
// and bytes for messages. The conversion works in unsigned 32 bits and returns at the first
// character it cannot take; error positions count from 1, and 0 means success. TextModel moves a
// single index forward through its text, and its number reader cuts out a token and passes it to
// parse. A token that fails leaves a pending code, and until takeFailure clears it the reading
// methods do not move the index.
Parsed parse(std::string_view text, bool skipSpaces) {
  std::size_t at = 0;
  if (skipSpaces) {
    while (at < text.size() && text[at] == ' ') ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  bool hexadecimal = false;
  if (at < text.size() && text[at] == '$') {
    hexadecimal = true;
    ++at;
  }
  // No digits at all is an error one past the end: "-" gives position 2, the empty text position
  // 1.
  if (at == text.size()) return {0, text.size() + 1};
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hexadecimal && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hexadecimal && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return {0, at + 1};
    }
    if (hexadecimal) {
      // Another digit would shift out a set bit, so "$100000000" fails at its ninth digit,
      // position 10, while leading zeros cost nothing.
      if ((value >> 28) != 0) return {0, at + 1};
      value = value * 16 + digit;
    } else {
      // For digit 8 the bound is 214748363, so 214748364 followed by 8 is refused; for digit 7 it
      // is 214748364, which lets 2147483647 through.
      if (value > (2147483647u - digit) / 10) return {0, at + 1};
      value = value * 10 + digit;
    }
  }
  if (negative) value = ~value + 1;
  return {static_cast<std::int32_t>(value), 0};
}

std::string decimal(std::int64_t value) {
  if (value == 0) return "0";
  std::string digits;
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing.
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  for (; magnitude != 0; magnitude /= 10) digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
  return value < 0 ? "-" + digits : digits;
}

std::string hex(std::uint32_t value, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "$" + text;
}

}  // namespace fuzzref

namespace fuzzref {

namespace {
constexpr unsigned char textEnd = 0x1A;
}

std::string TextModel::readLine(std::size_t n) {
  std::string line;
  if (pending_ != 0) return line;
  while (line.size() < n && more() && next() != textEnd && !endsLine(next())) line.push_back(text_[at_++]);
  // The rest of a longer line is dropped: with n = 5, "abcdefg" gives "abcde" and the next read
  // starts on the following line.
  skipLine();
  return line;
}

void TextModel::skipLine() {
  if (pending_ != 0) return;
  while (more() && next() != textEnd) {
    unsigned char c = next();
    ++at_;
    if (c == '\r') {
      if (more() && next() == '\n') ++at_;
      return;
    }
    if (c == '\n') return;
  }
}

std::int32_t TextModel::readNumber() {
  if (pending_ != 0) return 0;
  for (;;) {
    if (!more() || next() == textEnd) return 0;
    if (next() > 0x20) break;
    ++at_;
  }
  std::string token;
  while (more() && next() > 0x20) {
    // Characters past the 32nd are consumed but not kept, so the index still ends after the whole
    // token.
    if (token.size() < 32) token.push_back(text_[at_]);
    ++at_;
  }
  Parsed parsed = parse(token, false);
  if (parsed.errorPosition != 0) {
    pending_ = 106;
    return 0;
  }
  return parsed.value;
}

// False while a failure is pending, even at the end, so a loop that reads until this is true must
// call takeFailure first.
bool TextModel::atTextEnd() const { return pending_ == 0 && (!more() || next() == textEnd); }

bool TextModel::atLineEnd() const { return pending_ == 0 && (!more() || next() == textEnd || endsLine(next())); }

unsigned char TextModel::readTextChar() {
  if (pending_ != 0 || !more()) return textEnd;
  return static_cast<unsigned char>(text_[at_++]);
}

int TextModel::takeFailure() {
  int code = pending_;
  pending_ = 0;
  return code;
}

std::string printable(std::string_view bytes, std::size_t limit) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string shown = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      shown += "\\x";
      shown.push_back(digits[c >> 4]);
      shown.push_back(digits[c & 0xF]);
    }
  }
  shown += "\"";
  if (bytes.size() > limit) shown += "... (" + decimal(static_cast<std::int64_t>(bytes.size())) + " bytes)";
  return shown;
}

}  // namespace fuzzref
