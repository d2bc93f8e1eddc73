// SPDX-License-Identifier: MIT
#include "common/errorline.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

std::string listed(std::string_view name) {
  std::array<char, 256> out{};
  return {out.data(), ErrorLine::quoteName(name, out.data(), out.size())};
}

std::string onTheLine(std::string_view name) {
  ErrorLine line;
  line.add("tool: ");
  line.addName(name);
  std::array<char, ErrorLine::bound> out{};
  return {out.data(), line.render(out.data())};
}

// A name in a listing is bare only where a shell reads it back as it stands; on the line of a
// failure only a blank, a quote, a control byte or a byte of 80h or more quotes it.
TEST(ErrorLineTest, NamesAreQuotedAsTheSystemsOwnToolsQuoteThem) {
  struct Row {
    std::string_view name;
    std::string_view listing;
    std::string_view line;
  };
  const Row rows[] = {
      {"out.pkt", "out.pkt", "tool: out.pkt\n"},
      {"spool/a-1_b+c%d,e:f=g@h", "spool/a-1_b+c%d,e:f=g@h", "tool: spool/a-1_b+c%d,e:f=g@h\n"},
      {"n.lst ", "'n.lst '", "tool: 'n.lst '\n"},
      {"it's", "\"it's\"", "tool: \"it's\"\n"},
      {"it's $x", "'it'\\''s $x'", "tool: 'it'\\''s $x'\n"},
      {"a*b", "'a*b'", "tool: a*b\n"},
      {"~x", "'~x'", "tool: ~x\n"},
      {"x~#", "x~#", "tool: x~#\n"},
      {"!", "'!'", "tool: !\n"},
      {"x\n", "'x'$'\\n'", "tool: 'x'$'\\n'\n"},
      {"caf\xC3\xA9", "'caf'$'\\303\\251'", "tool: 'caf'$'\\303\\251'\n"},
      {"", "''", "tool: \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(listed(row.name), row.listing);
    EXPECT_EQ(onTheLine(row.name), row.line);
  }
}

// A name too long for the line keeps as many bytes of its start as of its end, the start one more
// where the count is odd, with "..." between. Two lines whose room differs by one byte show both.
TEST(ErrorLineTest, ALongNameKeepsItsStartAndItsEndAlike) {
  const std::string name = std::string(300, 'h') + std::string(300, 't');
  std::size_t keptBefore = 0;
  for (std::string_view prefix : {"tool: ", "tools: "}) {
    SCOPED_TRACE(std::string(prefix));
    ErrorLine line;
    line.add(prefix);
    line.addName(name);
    std::array<char, ErrorLine::bound> out{};
    const std::string text(out.data(), line.render(out.data()));
    const std::size_t cut = text.find("...");
    ASSERT_NE(cut, std::string::npos) << text;
    const std::size_t head = cut - prefix.size();
    const std::size_t tail = text.size() - 1 - (cut + 3);
    EXPECT_EQ(text, std::string(prefix) + std::string(head, 'h') + "..." + std::string(tail, 't') + "\n");
    EXPECT_EQ(head, (head + tail + 1) / 2);
    if (keptBefore != 0) {
      EXPECT_EQ(keptBefore, head + tail + 1);
    }
    keptBefore = head + tail;
  }
}

}  // namespace
