// SPDX-License-Identifier: MIT
// BRAVINTO over an arbitrary connection list, against a model of the conversion.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connconv/bravinto_messages.h"
#include "fuzz/checks.h"
#include "fuzz/reference.h"
#include "fuzz/toolrun.h"

namespace fuzzcheck {

namespace {

// Runs BRAVINTO on the bytes as a connection list and compares what it leaves with a model's
// prediction. The model walks the same text through the reference text reader and number parser
// and collects the progress marks, the node bytes and their count. The check first rejects
// failures of the run itself, then tests the output for agreement with itself, and last compares
// the node file and console exactly with the model. The first rule broken ends the check with its
// description.
struct Expected {
  std::string marks;
  std::string nodes;
  std::uint64_t count = 0;
};

// The conversion as the rules give it: the header line skipped, then per line an empty line's
// line end taken (the character after a CR only when it is an LF), or a mark and the node field
// of characters 2 to 6.
Expected model(const std::string& text) {
  Expected e;
  fuzzref::TextModel input(text);
  input.skipLine();
  while (!input.atTextEnd()) {
    if (input.atLineEnd()) {
      // The first read must come before the look at the rest: it takes the CR, so that a following
      // LF is then at the front. CR LF thus counts as one line end, while a lone CR leaves the
      // next character for the next line.
      if (input.readTextChar() == '\r' && input.rest().substr(0, 1) == "\n") input.readTextChar();
      continue;
    }
    input.readTextChar();
    e.marks += ".";
    std::string field = input.readLine(5);
    // With no blank in the field, find gives npos and substr keeps the whole field.
    std::string token = field.substr(0, field.find(' '));
    fuzzref::Parsed parsed = fuzzref::parse(token);
    // Only the low 16 bits count: 65541 becomes node 5, stored as bytes 05 00, while 65536 becomes
    // 0 and is left out.
    auto node = static_cast<std::uint16_t>(static_cast<std::uint32_t>(parsed.value) & 0xFFFF);
    if (parsed.errorPosition == 0 && node != 0) {
      ++e.count;
      e.nodes.push_back(static_cast<char>(node & 0xFF));
      e.nodes.push_back(static_cast<char>(node >> 8));
    }
  }
  return e;
}

}  // namespace

std::string connectionList(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string& folder = fuzzrun::scratchFolder(true);
  const std::string listPath = folder + "/CONNECT.NET", nodesPath = folder + "/nodes.lst";
  fuzzrun::writeWhole(listPath, text);
  // An earlier node list: node 0, which no run writes.
  fuzzrun::writeWhole(nodesPath, std::string(2, '\0'));
  const std::vector<std::string> before = fuzzrun::entriesOf(folder);

  fuzzrun::ToolRun run = fuzzrun::runTool(BRAVINTO_PATH, {listPath, nodesPath}, "");
  const std::string nodes = fuzzrun::readWhole(nodesPath);
  const Expected want = model(text);
  const std::string what = " for the connection list " + fuzzref::printable(text);

  if (run.hung) return "BRAVINTO did not end within its time limit" + what;
  if (std::string wrong = fuzzrun::standardErrorProblem(run, "bravinto"); !wrong.empty()) return wrong + what;
  if (run.status != 0) return "exit status " + fuzzref::decimal(run.status) + what;
  if (std::string left = fuzzrun::entryLeft(folder, before); !left.empty()) return "the run left " + left + what;
  constexpr std::string_view banner = bravintoMessages::banner;
  std::size_t bannerEnd = run.out.find("\r\n");
  if (run.out.compare(0, banner.size(), banner) != 0 || bannerEnd == std::string::npos) {
    return "no banner line: " + fuzzref::printable(run.out) + what;
  }
  const std::string console = run.out.substr(bannerEnd + 2);
  // The final line names the count; the node list file holds 2 bytes for each, none of them 0.
  const std::string countLine = "\r\n" + std::string(bravintoMessages::done);
  std::size_t countAt = console.rfind(countLine);
  if (countAt != std::string::npos) {
    std::uint64_t counted = 0;
    for (std::size_t i = countAt + countLine.size(); i < console.size() && console[i] >= '0' && console[i] <= '9';
         ++i) {
      counted = counted * 10 + static_cast<unsigned>(console[i] - '0');
    }
    if (nodes.size() != 2 * counted) {
      return "the node list file holds " + fuzzref::decimal(static_cast<std::int64_t>(nodes.size())) + " bytes for " +
             fuzzref::decimal(static_cast<std::int64_t>(counted)) + " nodes counted" + what;
    }
  }
  for (std::size_t i = 0; i + 1 < nodes.size(); i += 2) {
    if (nodes[i] == 0 && nodes[i + 1] == 0)
      return "the node list file holds a node 0: " + fuzzref::printable(nodes) + what;
  }
  if (nodes != want.nodes) {
    return "the node list file is " + fuzzref::printable(nodes) + ", want " + fuzzref::printable(want.nodes) + what;
  }
  const std::string wantConsole = want.marks + countLine + fuzzref::decimal(static_cast<std::int64_t>(want.count)) +
                                  std::string(bravintoMessages::nodesProcessed) + "\r\n";
  if (console != wantConsole) {
    return "the console shows " + fuzzref::printable(console) + " after the banner, want " +
           fuzzref::printable(wantConsole) + what;
  }
  return {};
}

}  // namespace fuzzcheck
