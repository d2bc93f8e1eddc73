// The node token of a connection list line.
#include "connconv/nodetoken.h"

std::string cutNodeToken(std::string_view text) {
  std::string_view field = text.substr(0, 5);
  return std::string(field.substr(0, field.find(' ')));
}
