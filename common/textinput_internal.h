// SPDX-License-Identifier: MIT
// What the file layer asks of the console's input; the tools never include it.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets up standard input as the console's text input. Called by startTool.
void startTextInput();

// Reads up to n raw bytes of the console's byte stream, through its read-ahead, whether or not a
// failure is pending. Returns the count; failure is set to the code of a failed read (else left).
std::size_t readConsoleBytes(void* dest, std::size_t n, int& failure);

// Bytes of standard input left when it is a regular file, else 0; failure is set when the system
// cannot say.
std::uint64_t consoleBytesLeft(int& failure);
