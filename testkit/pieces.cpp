// SPDX-License-Identifier: MIT
// Files of megabytes described as pieces, and the peak memory of the tools a test has run.
#include "testkit/pieces.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testkit {

namespace {

// Whole repetitions of the text, about 64 KiB of them at most, and how many they are.
std::string blockOf(const Piece& piece, std::uint64_t& repetitions) {
  // A 100-byte text repeated 1000 times gives 65536 / 100 = 655 to a block; a text over 64 KiB
  // gives 0, raised to 1. The count is never 0, even when times is, as the callers' loops subtract
  // it and would not end.
  repetitions = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(piece.times, 65536 / std::max<std::size_t>(piece.text.size(), 1)));
  std::string block;
  for (std::uint64_t i = 0; i < repetitions; ++i) block += piece.text;
  return block;
}

}  // namespace

void writePieces(const std::string& path, const std::vector<Piece>& pieces) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Piece& piece : pieces) {
    std::uint64_t repetitions = 0;
    const std::string block = blockOf(piece, repetitions);
    std::uint64_t left = piece.times;
    // Of 1000 repetitions with 655 to a block, one block is written here and the 345 left go out
    // singly below.
    for (; left >= repetitions; left -= repetitions)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    for (; left > 0; --left) out.write(piece.text.data(), static_cast<std::streamsize>(piece.text.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool holdsPieces(const std::string& path, const std::vector<Piece>& pieces) {
  std::ifstream in(path, std::ios::binary);
  std::string got;
  // A short read fails the stream, so a file that ends early gives false whatever was read.
  auto next = [&](const std::string& want) {
    got.resize(want.size());
    return in.read(got.data(), static_cast<std::streamsize>(want.size())) && got == want;
  };
  for (const Piece& piece : pieces) {
    std::uint64_t repetitions = 0;
    const std::string block = blockOf(piece, repetitions);
    std::uint64_t left = piece.times;
    for (; left >= repetitions; left -= repetitions) {
      if (!next(block)) return false;
    }
    for (; left > 0; --left) {
      if (!next(piece.text)) return false;
    }
  }
  // Reads of exact sizes do not show whether bytes follow, so one more is looked for.
  return in.peek() == std::ifstream::traits_type::eof();
}

long peakToolKiB() {
  rusage usage{};
  // Counts only children already waited for, and gives the largest of them, not their sum.
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

}  // namespace testkit
