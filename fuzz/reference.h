// SPDX-License-Identifier: MIT
// Reference models the fuzz checks hold the tools and the library to: written from the rules of
// the conversion and the text input, independently of the library's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fuzzref {

struct Parsed {
  std::int32_t value = 0;
  std::size_t errorPosition = 0;
};

// Leading spaces (20h only) when skipSpaces, one optional sign, "$" and hexadecimal digits or
// decimal digits, nothing else; a decimal value above 2,147,483,647 or a hexadecimal one beyond 32
// bits is an error at the digit that overflowed; the negation wraps in 32 bits.
Parsed parse(std::string_view text, bool skipSpaces = true);

// The text input rules over bytes held whole, one rule for the console and a text file: CR LF, a
// lone CR and a lone LF each end a line (an LF right after a CR is consumed with it), and 1Ah ends
// the text as the physical end does. While a failure is pending every operation consumes nothing
// and gives its empty result.
class TextModel {
 public:
  explicit TextModel(std::string text) : text_(std::move(text)) {}

  std::string readLine(std::size_t n);
  void skipLine();
  // The value, and failure 106 pending when the token does not convert.
  std::int32_t readNumber();
  bool atTextEnd() const;
  bool atLineEnd() const;
  unsigned char readTextChar();
  // The pending code, cleared.
  int takeFailure();
  // The characters not yet consumed.
  std::string_view rest() const { return std::string_view(text_).substr(at_); }

 private:
  bool more() const { return at_ < text_.size(); }
  unsigned char next() const { return static_cast<unsigned char>(text_[at_]); }
  static bool endsLine(unsigned char c) { return c == '\r' || c == '\n'; }
  std::string text_;
  std::size_t at_ = 0;
  int pending_ = 0;
};

// The bytes as C++ would spell them, printable characters as they are and others as \xNN, cut
// after limit bytes.
std::string printable(std::string_view bytes, std::size_t limit = 200);

// The 32-bit value in decimal ("-" before a negative one) and in hexadecimal after "$".
std::string decimal(std::int64_t value);
std::string hex(std::uint32_t value, bool lowerCase);

}  // namespace fuzzref
