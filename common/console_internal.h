// SPDX-License-Identifier: MIT
// What the rest of the library asks of console output; the tools never include it.
#pragma once

#include <cstddef>

// Sets up console output from standard output: a terminal, /dev/null or plain. Called by startTool.
void startConsoleOutput();

// True when standard output is a terminal.
bool consoleIsTerminal();

// Appends bytes to the console output whether or not a failure is pending (standard output bound as
// a binary file, the fatal report). Returns 0, or the console output's failure.
int writeConsoleBytes(const void* src, std::size_t n);

// The console output's failure that has lost bytes, 0 when none has.
int consoleOutputFailure();

// Writes the held console output out. Returns 0, or the console output's failure, which it does
// not make pending.
int writeOutConsole();

// Drops the held console output and writes none from now on: for a standard output that is one of
// the tool's own files, where console lines would land in that file.
void silenceConsole();

// Called on the slow paths of the file layer: writes terminal output out once it has waited about
// 50 ms. A failure is pending afterwards. Can end the program at an interrupt.
void serviceConsole();
