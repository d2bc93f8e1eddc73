// The failure codes, the one pending I/O failure code that every console and file operation reports
// into, the mapping of the platform's failure numbers onto the codes, and the interrupt flags. The
// bottom of the library: it calls nothing above it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string_view>

// Failure codes: every failure ends a tool with one of these, never with a platform's own number.
enum FailureCode : int {
  noFailure = 0,
  fileNotFound = 2,
  pathNotFound = 3,
  tooManyOpenFiles = 4,
  accessDenied = 5,
  shortRead = 100,
  shortWrite = 101,
  fileNotOpen = 103,
  textNotOpenForInput = 104,
  textNotOpenForOutput = 105,
  invalidNumber = 106,
  writeProtected = 150,
  driveNotReady = 152,
  writeFault = 160,
  readFault = 161,
  generalFailure = 162,
};

// Exit statuses besides the failure codes.
inline constexpr int exitSuccess = 0;
inline constexpr int exitOwnTest = 1;
inline constexpr int exitInterrupted = 255;

// The location printed by the fatal I/O report: "XXXX:XXXX", high and low 16 bits. Each tool gives
// every fatal step a fixed value of its own.
using StepLocation = std::uint32_t;

// Sets the pending code, replacing any earlier one. 0 is ignored, so a call with the result of an
// inner step that succeeded changes nothing.
void setIoFailure(int code);

// Gives the pending code and sets it to 0.
int takeIoFailure();

// The pending code, 0 when nothing is pending.
inline int pendingIoFailure();

// Failure code of a failed open or create of name, from errno: a missing file is 2 when its folder
// exists, else 3; a full disk 101; any number without a code of its own 162.
int openFailureCode(int err, std::string_view name);
// Failure code of a failed read or write, from errno; any number without a code of its own 162.
int readFailureCode(int err);
int writeFailureCode(int err);

// ---- Inline bodies and the state behind them ------------------------------------------------

namespace detail {
extern int pendingCode;
// Set by the handler of SIGINT, SIGTERM and SIGHUP; the slow paths end the tool when they see it.
extern volatile std::sig_atomic_t interruptRequested;
// Set while the tool blocks waiting for input with every buffer idle: the handler then writes
// everything out and ends the tool itself.
extern volatile std::sig_atomic_t waitingIdle;
}  // namespace detail

inline int pendingIoFailure() { return detail::pendingCode; }
