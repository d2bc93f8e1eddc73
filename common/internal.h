// What the parts of the common library share among themselves: the interrupt state and the mapping
// of the platform's failure numbers onto the failure codes.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace detail {

// Set by the handler of SIGINT, SIGTERM and SIGHUP; the slow paths of the file layer end the tool.
extern volatile std::sig_atomic_t interruptRequested;
// Set while the tool blocks waiting for console input, with every buffer idle: the handler then
// writes everything out and ends the tool itself.
extern volatile std::sig_atomic_t waitingIdle;
// Set by SIGALRM: terminal output has waited long enough.
extern volatile std::sig_atomic_t consoleFlushDue;

// Writes as a blocking write() does, also on a descriptor made non-blocking by someone else. While
// the tool ends at an interrupt it waits for a reader that has stopped reading only until a short
// deadline, then gives up with EAGAIN, so the tool ends at once with its outputs a prefix.
long writeOut(int fd, const void* src, unsigned long n);

// Ends the tool with status 255 after writing out every buffer.
[[noreturn]] void endInterrupted();

inline void checkInterrupt() {
  if (interruptRequested != 0) endInterrupted();
}

// open(), retried while a signal interrupts a wait (a FIFO without a peer); ends the tool at an
// interrupt.
int openRetrying(const std::string& path, int flags, unsigned mode = 0);

// Failure code of a failed open or create of name, from errno.
int openFailureCode(int err, std::string_view name);
// Failure code of a failed read or write, from errno.
int readFailureCode(int err);
int writeFailureCode(int err);

// Arms the one-shot timer after which terminal output is written out.
void armConsoleTimer();

}  // namespace detail
