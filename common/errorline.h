// SPDX-License-Identifier: MIT
// The form of the one line on standard error of a failed end: its parts, names quoted where they
// hold a blank, a quote, a control byte or a byte of 80h or more (as the system's own tools quote
// them: 'n.lst ', "it's", 'caf'$'\303\251'), and long names shortened in the middle with "..." so
// that the line, its LF included, stays under 160 characters. It calls nothing but the C library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/messages.h"

// True when the byte makes a name need quotes on the line: a blank, a quote, a control byte or a
// byte outside printable ASCII.
inline bool needsQuotes(unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '\'' || c == '"'; }

// True when a shell takes the byte as it stands in a word: letters, digits and %+,-./:=@_, and
// '#' and '~' after a word's first byte.
inline bool standsBare(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '#' || c == '~') return !first;
  return std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

// The line for standard error, built without memory of its own: its parts, the file names among
// them, shown within the line's bound, each name quoted as the system's own tools quote it.
// Rendering it is async-signal-safe; addCause is not (strerror), and the interrupt's line has no
// cause.
class ErrorLine {
 public:
  // The line, its LF included, stays under 160 characters.
  static constexpr std::size_t bound = 159;

  void clear() {
    count = 0;
    digitsUsed = 0;
  }
  void add(std::string_view part) { push(part, false); }
  // A file's name; standard input and output, which are named by words of the line, stay bare.
  void addName(std::string_view name) {
    const bool stream = name.data() == standardErrorWords::standardOutput.data() ||
                        name.data() == standardErrorWords::standardInput.data();
    push(name, !stream);
  }
  void addCause(int err) {
    if (err == 0) return;
    add(standardErrorWords::separator);
    add(std::strerror(err));
  }
  void addStatus(int status) {
    add(standardErrorWords::statusOpen);
    addNumber(static_cast<unsigned>(status) & 0xFF);
    add(standardErrorWords::closing);
  }
  void addNumber(std::uint64_t value) {
    std::array<char, 20> digits{};
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (digitsUsed + n > numberText.size()) return;
    char* start = numberText.data() + digitsUsed;
    for (std::size_t i = 0; i < n; ++i) start[i] = digits[n - 1 - i];
    digitsUsed += n;
    add(std::string_view(start, n));
  }
  // The line and its LF into out, whose room is at least bound bytes; gives its length. Names are
  // shortened in the middle with "..." until the line fits; the other parts are kept whole.
  std::size_t render(char* out) const {
    std::size_t fixed = 1;  // the LF
    std::size_t names = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (parts[i].name) {
        ++names;
      } else {
        fixed += parts[i].text.size();
      }
    }
    // What each name may take, quotes and "..." included.
    const std::size_t room =
        fixed + names * minimumName < bound ? (bound - fixed) / (names == 0 ? 1 : names) : minimumName;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && used < bound - 1; ++i) {
      if (parts[i].name) {
        used += renderName(parts[i].text, room, out + used, bound - 1 - used);
      } else {
        const std::size_t n = std::min(parts[i].text.size(), bound - 1 - used);
        if (n != 0) std::memcpy(out + used, parts[i].text.data(), n);
        used += n;
      }
    }
    out[used++] = '\n';
    return used;
  }

  // The name alone, quoted as a listing that a script reads back shows it: bare only where every byte
  // is one that a shell takes as it stands ('a b', "it's", $'\n'). Gives its length, at most n.
  static std::size_t quoteName(std::string_view name, char* out, std::size_t n) {
    return quoted(name, {}, false, out, n, true);
  }

 private:
  struct Part {
    std::string_view text;
    bool name = false;
  };
  // The least a shortened name keeps: its quotes, a few bytes of each end and "...".
  static constexpr std::size_t minimumName = 12;
  std::array<Part, 24> parts{};
  std::size_t count = 0;
  std::array<char, 64> numberText{};
  std::size_t digitsUsed = 0;

  void push(std::string_view text, bool name) {
    if (count < parts.size()) parts[count++] = Part{text, name};
  }

  // The name as the line shows it, quoted when it must be; gives its length, at most n. With
  // everyShellByte, every byte that a shell would not take as it stands in a word needs quotes, as
  // a listing that a script reads back shows names.
  static std::size_t quoted(std::string_view head, std::string_view tail, bool cut, char* out, std::size_t n,
                            bool everyShellByte = false) {
    std::size_t used = 0;
    auto put = [&](std::string_view text) {
      for (char c : text) {
        if (used < n) out[used++] = c;
      }
    };
    bool quotes = false;
    bool controls = false;
    bool single = false;
    bool doubleSpecial = false;
    bool first = true;
    for (std::string_view piece : {head, tail}) {
      for (char ch : piece) {
        const auto c = static_cast<unsigned char>(ch);
        quotes = quotes || needsQuotes(c) || (everyShellByte && !standsBare(c, first));
        first = false;
        controls = controls || c < 0x20 || c >= 0x7F;
        single = single || c == '\'';
        doubleSpecial = doubleSpecial || c == '"' || c == '$' || c == '`' || c == '\\' || c == '!';
      }
    }
    // An empty word stands for nothing in a shell.
    if (everyShellByte && head.empty() && tail.empty()) {
      put("''");
      return used;
    }
    if (!quotes) {
      put(head);
      if (cut) put("...");
      put(tail);
      return used;
    }
    if (!controls && single && !doubleSpecial) {
      put("\"");
      put(head);
      if (cut) put("...");
      put(tail);
      put("\"");
      return used;
    }
    // Printable runs between single quotes, a single quote as \', the other bytes as $'\ooo'.
    bool inPlain = false;
    bool inEscaped = false;
    auto putByte = [&](unsigned char c) {
      const bool printable = c >= 0x20 && c < 0x7F;
      if (printable && c != '\'') {
        if (inEscaped) put("'");
        inEscaped = false;
        if (!inPlain) put("'");
        inPlain = true;
        const char text[1] = {static_cast<char>(c)};
        put(std::string_view(text, 1));
        return;
      }
      if (inPlain) put("'");
      inPlain = false;
      if (c == '\'') {
        if (inEscaped) put("'");
        inEscaped = false;
        put("\\'");
        return;
      }
      if (!inEscaped) put("$'");
      inEscaped = true;
      static constexpr std::string_view named = "\a\b\t\n\v\f\r";
      static constexpr std::string_view letters = "abtnvfr";
      if (const std::size_t at = named.find(static_cast<char>(c)); at != std::string_view::npos) {
        const char escape[2] = {'\\', letters[at]};
        put(std::string_view(escape, 2));
        return;
      }
      const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      put(std::string_view(octal, 4));
    };
    for (char c : head) putByte(static_cast<unsigned char>(c));
    if (cut) {
      for (char c : std::string_view("...")) putByte(static_cast<unsigned char>(c));
    }
    for (char c : tail) putByte(static_cast<unsigned char>(c));
    if (inPlain || inEscaped) put("'");
    return used;
  }

  // The name within room bytes, shortened in the middle when it does not fit; written within n.
  static std::size_t renderName(std::string_view name, std::size_t room, char* out, std::size_t n) {
    std::array<char, bound> scratch{};
    std::size_t whole = quoted(name, {}, false, scratch.data(), scratch.size());
    if (whole <= room && whole < scratch.size()) return quoted(name, {}, false, out, std::min(n, room));
    // Keep fewer bytes of each end until the quoted form fits.
    for (std::size_t keep = room > 5 ? room - 5 : 1;; keep = keep > 1 ? keep - 1 : 0) {
      const std::size_t head = (keep + 1) / 2;
      const std::size_t tail = keep - head;
      const std::string_view first(name.data(), head);
      const std::string_view last(name.data() + name.size() - tail, tail);
      const std::size_t length = quoted(first, last, true, scratch.data(), scratch.size());
      if (length <= room || keep == 0) return quoted(first, last, true, out, std::min(n, room));
    }
  }
};
