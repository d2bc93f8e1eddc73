// SPDX-License-Identifier: MIT
// Every kept input of the fuzz targets, the seeds and each input a fuzzer ever found, run through
// the same checks as an ordinary test, without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/checks.h"

namespace {

namespace fs = std::filesystem;

// Runs each check over the files kept for it on disk and expects the empty text, which stands for
// no broken rule. A Target pairs a check with its name, and that name also selects the subfolders
// to read and labels the test. The parameterized test gathers the files, loads each as raw bytes
// and calls the check through its pointer.
struct Target {
  const char* name;
  std::string (*check)(const std::uint8_t*, std::size_t);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

class FuzzReplay : public ::testing::TestWithParam<Target> {};

std::vector<fs::path> keptInputs(const char* target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path folder = fs::path(FUZZ_SOURCE_DIR) / kind / target;
    // Either folder may be absent; the test fails only when both together yield no file.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order, so sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_P(FuzzReplay, EveryKeptInputKeepsTheRules) {
  const Target& target = GetParam();
  std::vector<fs::path> files = keptInputs(target.name);
  ASSERT_FALSE(files.empty()) << "no seed inputs for " << target.name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // EXPECT_EQ lets the remaining files run after a failure, and the trace names the file.
    EXPECT_EQ(target.check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"parse_number", fuzzcheck::parseNumber},
                                           Target{"text_input", fuzzcheck::textInput},
                                           Target{"packet_copy", fuzzcheck::packetCopy},
                                           Target{"connection_list", fuzzcheck::connectionList},
                                           Target{"line_ends", fuzzcheck::lineEnds}),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
