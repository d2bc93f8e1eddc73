// SPDX-License-Identifier: MIT
// libFuzzer target: fuzzcheck::parseNumber on every input; a broken rule aborts with its description.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = fuzzcheck::parseNumber(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
