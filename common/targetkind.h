// SPDX-License-Identifier: MIT
// Whether an existing output is plainly of another kind than the file a tool writes there, so that
// a tool refuses it before it creates or writes anything: swapped names on a command line would
// otherwise replace the connection list with a node list, or SUBS.LST with a packet.
#pragma once

#include <cstdint>
#include <string_view>

enum class OutputKind : std::uint8_t {
  packet,    // records back to back
  nodeList,  // node numbers of 2 bytes
};

// The records walked to decide that a file is a packet; a file whose first this many records are
// whole is taken as one.
inline constexpr std::uint64_t packetRecordsWalked = 4096;
// The bytes at the start of a file that decide whether it is text.
inline constexpr std::size_t textBytesLooked = 4096;
// A shorter file is never taken for text.
inline constexpr std::uint64_t shortestText = 16;

// True when the name gives an existing, non-empty regular file (a link is followed) that is plainly
// not of the kind. For a packet: one whose records, read header by header, do not run exactly to
// its end within the first packetRecordsWalked records. For a node list: one of odd size, or one of
// shortestText bytes or more whose first textBytesLooked bytes hold a line end (CR or LF) and only
// tabs, line ends, 1Ah and 20h-7Eh. An empty name (standard output), a missing or empty file, a
// device, a FIFO, a socket and a file the runner may not read are never refused. Reads only; leaves
// no failure pending.
bool plainlyNotOfKind(std::string_view name, OutputKind kind);
