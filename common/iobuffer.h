// SPDX-License-Identifier: MIT
// The buffer that a descriptor's owner holds output back in, as the descriptor layer (fdio.h)
// writes it out. Apart from fdio.h so that the owners' inline paths need nothing more of that layer.
#pragma once

#include <cstdint>
#include <string_view>

// A descriptor's buffer. While it holds output, data[begin, end) waits to be written at the
// descriptor's offset; its owner may also use it as read-ahead, with holding false.
struct IoBuffer {
  int fd = -1;
  unsigned char* data = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  // The owner's inline writers append while end + n stays within limit; 0 sends every write to
  // the owner's slow path. A failed drain sets it to 0.
  std::uint32_t limit = 0;
  bool holding = false;
  // Set once a write has failed: nothing more is written, so the output stays a prefix of what the
  // tool produced, and the owner reports this code again for every later write.
  int brokenCode = 0;
  // Where data[0] lies in the descriptor's stream; a drain advances it by the bytes written.
  std::uint64_t offset = 0;
  // The file's name as the tool was given it, for the line on standard error when a drain of the
  // buffer fails; empty for the console.
  std::string_view shown;
};
