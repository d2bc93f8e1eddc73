// SPDX-License-Identifier: MIT
// What a tool's new file looks like beside the output it is written for, for every test that asks
// whether a run left one behind: the one place that knows its name's form. A new file has no name
// while it is written where the file system gives anonymous files (testkit/heldfiles.h finds it
// then); it stands under a hidden name of this form once linked, or all along where the file system
// gives none, until it takes the target's place.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/cases.h"

namespace testkit {

// The most of the target's name that a new file's name keeps: a name is at most 255 bytes, and the
// form adds 8.
inline constexpr std::size_t newFileKeeps = 247;

// True when the name is that of a new file written for the target (of which it keeps as much as
// fits): "." TARGET "." and 6 letters or digits.
inline bool isNewFileOf(std::string_view name, std::string_view target) {
  target = target.substr(0, std::min(target.size(), newFileKeeps));
  if (name.size() != target.size() + 8 || name[0] != '.' || name.substr(1, target.size()) != target ||
      name[target.size() + 1] != '.') {
    return false;
  }
  const std::string_view letters = name.substr(target.size() + 2);
  return std::all_of(letters.begin(), letters.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// True when the name is that of a new file written for some target.
inline bool isNewFile(std::string_view name) {
  return name.size() > 8 && isNewFileOf(name, name.substr(1, name.size() - 8));
}

// The new files for the target in the folder.
inline std::vector<std::string> newFilesOf(const std::string& folder, std::string_view target) {
  std::vector<std::string> found;
  for (const std::string& name : entriesOf(folder)) {
    if (isNewFileOf(name, target)) found.push_back(name);
  }
  return found;
}

// The names of the folder that were not among those before (sorted, as entriesOf gives them) and
// that are not outputs the run was to make: whatever a run left behind, by any name.
inline std::vector<std::string> leftBehind(const std::string& folder, const std::vector<std::string>& before,
                                           const std::vector<std::string>& outputs = {}) {
  std::vector<std::string> left;
  for (const std::string& name : entriesOf(folder)) {
    if (!std::binary_search(before.begin(), before.end(), name) &&
        std::find(outputs.begin(), outputs.end(), name) == outputs.end()) {
      left.push_back(name);
    }
  }
  return left;
}

}  // namespace testkit
