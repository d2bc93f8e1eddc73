// The one pending I/O failure code of a tool, its failure controls, the fatal I/O report and
// every way a tool ends. All console and file operations report into the pending code.
#pragma once

#include <cstdint>

// Failure codes. The platform's own numbers that have no code here are used unchanged.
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

// Sets the pending code, replacing any earlier one. 0 is ignored.
void setIoFailure(int code);

namespace detail {
extern int pendingCode;
}

// The pending code, 0 when nothing is pending.
inline int pendingIoFailure() { return detail::pendingCode; }

// Gives the pending code and sets it to 0.
int takeIoFailure();

// Ends the program: console output still held back is written out, then
// "Runtime error NNN at XXXX:XXXX." and CR LF, and the code is the exit status.
[[noreturn]] void fatalIoReport(int code, StepLocation location);

// Can end the program: when a code is pending, ends the tool with the fatal I/O report for it.
inline void failIfPending(StepLocation location) {
  if (detail::pendingCode != 0) fatalIoReport(detail::pendingCode, location);
}

// Ends the program with the given status. Every byte written to an output file that is still open
// reaches it, and held-back console output is written out. At a normal end (status 0) console output
// that cannot be written out ends the tool with that failure's code instead.
[[noreturn]] void endTool(int status);

// Sets up the process for a tool: the standard streams, the keyboard interrupt (SIGINT, SIGTERM,
// SIGHUP end the tool at once with status 255 and every byte written kept; a signal inherited as
// ignored stays ignored), SIGPIPE and SIGXFSZ ignored so that their failures arrive as codes.
// Every tool calls it first.
void startTool();
