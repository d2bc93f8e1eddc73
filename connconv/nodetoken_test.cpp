// SPDX-License-Identifier: MIT
// cutNodeToken on its own: the first five characters, cut before the first space.
#include "connconv/nodetoken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CutNodeToken, KeepsWhatComesBeforeTheFirstSpaceOfFiveCharacters) {
  struct Case {
    // A std::string carries its own length, so the case with a NUL inside keeps all four
    // characters. Its literal is split after the NUL because \023 would be read as one octal
    // escape.
    std::string field;
    std::string token;
  } cases[] = {
      {"", ""},
      {"1234", "1234"},
      {"12345", "12345"},
      {"1234567", "12345"},
      {"12 45", "12"},
      {" 1234", ""},
      {"     ", ""},
      {"1234 ", "1234"},
      {"12345 6", "12345"},
      {"1234\t", "1234\t"},
      {"1,2\n3", "1,2\n3"},
      {std::string("1\0"
                   "23",
                   4),
       std::string("1\0"
                   "23",
                   4)},
      {"$ffff", "$ffff"},
      {"-5 x", "-5"},
  };
  for (const Case& c : cases) {
    // PrintToString quotes the field and escapes its control characters, so a failure shows which
    // of the tab, newline or NUL cases broke.
    SCOPED_TRACE(testing::PrintToString(c.field));
    EXPECT_EQ(cutNodeToken(c.field), c.token);
  }
}

}  // namespace
