// SPDX-License-Identifier: MIT
// The node token of a connection list line.
#include "connconv/nodetoken.h"

std::string_view cutNodeToken(std::string_view text) {
  std::string_view field = text.substr(0, 5);
  return field.substr(0, field.find(' '));
}
