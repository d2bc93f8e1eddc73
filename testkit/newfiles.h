// SPDX-License-Identifier: MIT
// What the tests look for beside an output being written: the new file that holds the
// packet until it is whole, under a hidden name of its own.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/cases.h"

namespace trelmokaTesting {

// True when the name is that of a new file beside the target: "." NAME "." and 6 letters or digits.
inline bool isNewFileOf(std::string_view name, std::string_view target) {
  if (name.size() != target.size() + 8 || name[0] != '.' || name.substr(1, target.size()) != target ||
      name[target.size() + 1] != '.') {
    return false;
  }
  for (char c : name.substr(target.size() + 2)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// The new files beside the target in the folder.
inline std::vector<std::string> newFilesOf(const std::string& folder, std::string_view target) {
  std::vector<std::string> found;
  for (const std::string& name : testkit::entriesOf(folder)) {
    if (isNewFileOf(name, target)) found.push_back(name);
  }
  return found;
}

}  // namespace trelmokaTesting
