// SPDX-License-Identifier: MIT
// Files of megabytes described as pieces, so that a test never holds them whole, and the peak memory
// of the tools a test has run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// A text repeated some times.
struct Piece {
  std::string text;
  std::uint64_t times = 1;
};

// Writes the pieces in order, in blocks of about 64 KiB.
void writePieces(const std::string& path, const std::vector<Piece>& pieces);

// True when the file holds exactly the pieces, in order, and nothing more.
bool holdsPieces(const std::string& path, const std::vector<Piece>& pieces);

// The largest resident set of any tool this process has run so far, in KiB. It counts from the fork
// that starts the tool, so it is never below the test's own few MiB, and takes in whatever the test
// holds at that moment (under the address sanitizer, freed blocks too); a tool that held an input of
// tens of MiB would still show.
long peakToolKiB();

}  // namespace testkit
