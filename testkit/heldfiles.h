// SPDX-License-Identifier: MIT
// The new file that a running tool writes beside its target has no name while it is written: the
// tests reach it through the tool's descriptors, as /proc shows them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// The paths (/proc/PID/fd/N) through which the anonymous new files that the running process holds
// in the folder can be read: a file of the folder that has no name ("#INODE (deleted)").
inline std::vector<std::string> newFilesHeldBy(pid_t pid, const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  const std::string real = std::filesystem::canonical(folder, error).string();
  if (error) return found;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  constexpr std::string_view gone = " (deleted)";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    char link[4096];
    const ssize_t length = readlink(entry.path().c_str(), link, sizeof link - 1);
    if (length <= 0) continue;
    const std::string_view told(link, static_cast<std::size_t>(length));
    if (told.size() <= real.size() + 2 + gone.size() || told.substr(0, real.size() + 2) != real + "/#" ||
        told.substr(told.size() - gone.size()) != gone) {
      continue;
    }
    found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace testkit
