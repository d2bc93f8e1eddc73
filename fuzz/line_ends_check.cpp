// SPDX-License-Identifier: MIT
// BRAVINTO over one connection list in two forms of its line ends: CR LF, and LF alone, CR alone or
// ends mixed line by line, which must give the same console and node list bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "fuzz/reference.h"
#include "fuzz/toolrun.h"

namespace fuzzcheck {

namespace {

// The read-ahead of a text file, across whose end a filler header moves the later line ends.
constexpr std::size_t readAheadSize = 64 * 1024;

// The lines joined with the ends that endOf gives for each line but the last, which has none.
template <typename EndOf>
std::string joined(const std::vector<std::string>& lines, EndOf endOf) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size()) text += std::string_view(endOf(i));
  }
  return text;
}

struct Converted {
  std::string problem;  // empty when the run ended as a conversion ends
  std::string console;
  std::string nodes;
};

Converted convert(const std::string& text, const std::string& name) {
  const std::string& folder = fuzzrun::scratchFolder(true);
  const std::string listPath = folder + "/CONNECT.NET", nodesPath = folder + "/nodes.lst";
  fuzzrun::writeWhole(listPath, text);
  fuzzrun::ToolRun run = fuzzrun::runTool(BRAVINTO_PATH, {listPath, nodesPath}, "");
  Converted c{{}, run.out, fuzzrun::readWhole(nodesPath)};
  const std::string what = " for the " + name + " form " + fuzzref::printable(text);
  if (run.hung) {
    c.problem = "BRAVINTO did not end within its time limit" + what;
  } else if (run.status != 0) {
    c.problem = "exit status " + fuzzref::decimal(run.status) + what;
  } else if (!run.err.empty()) {
    c.problem = "BRAVINTO wrote on standard error: " + run.err.substr(0, 2000) + what;
  }
  return c;
}

}  // namespace

std::string lineEnds(const std::uint8_t* data, std::size_t size) {
  // Byte 0: bits 0-1 the other form (0: LF alone, 1: CR alone, 2 and 3: the three ends in turn,
  // stepping by 1 or 2 from line to line), bits 2-3 the end the turn starts with, bit 4 a filler
  // header, bits 5-7 how far before the end of the read-ahead that header ends. The rest: the
  // lines, split at LF, with every CR dropped, so that no line holds a line end of its own.
  const unsigned flags = size > 0 ? data[0] : 0u;
  std::vector<std::string> lines(1);
  for (std::size_t i = 1; i < size; ++i) {
    auto c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back().push_back(c);
    }
  }
  if ((flags & 0x10) != 0) lines.front() = std::string(readAheadSize - 2 - (flags >> 5), 'h');

  static constexpr std::string_view ends[] = {"\r\n", "\n", "\r"};
  static constexpr const char* names[] = {"LF", "CR", "mixed", "mixed"};
  const unsigned form = flags & 3, start = flags >> 2 & 3;
  const std::string crLf = joined(lines, [](std::size_t) { return ends[0]; });
  const std::string other =
      joined(lines, [&](std::size_t i) { return form < 2 ? ends[1 + form] : ends[(start + i * (form - 1)) % 3]; });

  const Converted want = convert(crLf, "CR LF");
  if (!want.problem.empty()) return want.problem;
  const Converted got = convert(other, names[form]);
  if (!got.problem.empty()) return got.problem;
  const std::string what = " for the " + std::string(names[form]) + " form " + fuzzref::printable(other) +
                           " of the CR LF form " + fuzzref::printable(crLf);
  if (got.nodes != want.nodes) {
    return "the node list file is " + fuzzref::printable(got.nodes) + ", want " + fuzzref::printable(want.nodes) + what;
  }
  if (got.console != want.console) {
    return "the console shows " + fuzzref::printable(got.console) + ", want " + fuzzref::printable(want.console) + what;
  }
  return {};
}

}  // namespace fuzzcheck
