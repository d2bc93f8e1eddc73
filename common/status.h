// SPDX-License-Identifier: MIT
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
  // Not a platform failure: standard output is a regular file that the tool was to read or write,
  // so its console lines would land in that file. The tool refuses it with status 1.
  standardOutputIsOwnFile = 1,
  fileNotFound = 2,
  pathNotFound = 3,
  tooManyOpenFiles = 4,
  accessDenied = 5,
  shortRead = 100,
  shortWrite = 101,
  fileNotOpen = 103,
  textNotOpenForInput = 104,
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

// A fatal step's location and what the tool does there, in the words of its manual page.
struct StepWords {
  StepLocation location;
  std::string_view words;
};

// Sets the pending code, replacing any earlier one. 0 is ignored, so a call with the result of an
// inner step that succeeded changes nothing.
void setIoFailure(int code);

// Gives the pending code and sets it to 0.
int takeIoFailure();

// The pending code, 0 when nothing is pending.
inline int pendingIoFailure();

// What the failure that ends a tool was about, for its line on standard error: the name of the file
// met (which must stay in place to the end of the tool) and the platform's failure number, both
// recorded where a failure is met. The maps below record the number.
enum class FileStep : std::uint8_t { transfer, open, create };
void noteFailedFile(std::string_view name, FileStep step = FileStep::transfer);
std::string_view failedFileName();
FileStep failedFileStep();
// The platform's failure number behind the code, when the code is the last one that such a number
// was mapped to; else 0.
int failedErrno(int code);

// The first failure's own cause, for the line on standard error where the words of the step that
// reports it would not tell it: an answer that is not a number, a record that ends past the end of
// its file, an answer longer than its bound. Noted where the failure is met, with the code it ends
// the tool with; a cause noted while an earlier noted failure is still pending is dropped, and a
// failure taken (takeIoFailure) forgets its cause. The parts are copied: the text before the name,
// the name (quoted on the line where it must be), the text after it. With withFileAndCause the
// parts are the words of a step, after which the failed file and the platform's cause follow as
// they follow a step's own words.
struct FailureCause {
  int code = 0;
  std::string_view before;
  std::string_view name;
  std::string_view after;
  bool withFileAndCause = false;
};
void noteFailureCause(int code, std::string_view before, std::string_view name = {}, std::string_view after = {},
                      bool withFileAndCause = false);
// The cause noted for the code, or a cause with code 0 when none is.
FailureCause failureCause(int code);

// Failure code of a failed open or create of name, from errno: a missing file is 2 when its folder
// exists, else 3; a full disk 101; any number without a code of its own 162.
int openFailureCode(int err, std::string_view name);
// Failure code of a failed read or write, from errno; any number without a code of its own 162.
int readFailureCode(int err);
int writeFailureCode(int err);

// ---- Inline bodies and the state behind them ------------------------------------------------

namespace detail {
extern int pendingCode;
extern int lastErrno;
// Set by the handler of SIGINT, SIGTERM and SIGHUP; the slow paths end the tool when they see it.
extern volatile std::sig_atomic_t interruptRequested;
// Set while the tool blocks waiting for input with every buffer idle: the handler then writes
// everything out and ends the tool itself.
extern volatile std::sig_atomic_t waitingIdle;
}  // namespace detail

inline int pendingIoFailure() { return detail::pendingCode; }
