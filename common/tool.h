// SPDX-License-Identifier: MIT
// The frame of a tool: its start (the standard streams and the signals), its command line, and
// every way it ends. The one room of the library that ends a program, but for an interrupt, which
// ends it where it is seen.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/messages.h"
#include "common/status.h"

// What --help and --version tell of a tool, and the words of its steps for its line on standard
// error.
struct ToolAbout {
  std::string_view name;  // the command as typed, in lower case: "trelmoka"
  // The forms of its command line, the parameters alone, one a line, each ended by LF:
  // "OutNetFile\nInNetFile OutNetFile\n". With "NAME --help" and "NAME --version", the synopsis
  // of its manual page.
  std::string_view usage;
  // The rest of the help, lines ended by LF: what the tool does and the questions it asks.
  std::string_view help;
  // Every fatal step of the tool, in the words of its manual page.
  std::span<const StepWords> steps = {};
  // The start of the banner line, which the rights notice follows; empty for a tool without one.
  std::string_view banner = {};
  StepLocation bannerAt = 0;
};

// The rights notice that ends every banner line: the list in common/messages.h.
using libraryMessages::rightsNotice;

// Sets up the process for a tool: the standard streams, the console, the keyboard interrupt
// (SIGINT, SIGTERM, SIGHUP end the tool at once with status 255; a signal inherited as ignored
// stays ignored), SIGPIPE and SIGXFSZ ignored so that their failures arrive as codes. Every tool
// calls it first. Every end with a status other than 0 then also writes one line on standard error
// wherever it is open, standard output included, after the report: the tool's name, what failed
// first, the file (quoted where it holds a blank, a quote or a byte outside printable ASCII), the
// cause and the report or the status, under 160 characters with long names shortened in the
// middle. A broken pipe on standard output writes no line: its reader chose to stop.
void startTool(const ToolAbout& about);

struct CommandLine;

// Can end the program. The opening of every tool, in this order: startTool; the command line split
// into words; --help and --version (answerHelpOrVersion); the banner, a fatal step at bannerAt,
// written out at once; and the refusal of unsafe words (refuseUnsafeWords). Gives the words.
CommandLine beginTool(int argc, char** argv, const ToolAbout& about);

// Can end the program: writes the line and writes it out at once, a fatal step at the location; for
// the lines of a tool before it touches any file, so that a console that fails ends it there.
void writeLineOut(std::string_view line, StepLocation location);

// The words of the command line after the tool's name: runs of characters at or below 20h separate
// them, so no word holds a space. A first word "--" ends the options and is no word itself: the
// words after it are file names, whatever they begin with. The words are read from argv where they
// stand: no memory is taken.
struct CommandLine {
  int argc = 0;
  char** argv = nullptr;
  std::size_t count = 0;      // the number of words
  bool optionsEnded = false;  // the first word was --, which is not counted
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
};
CommandLine splitCommandLine(int argc, char** argv);

// The word at 1-based position i, or the empty text beyond the last. It lives as long as argv does.
std::string_view parameter(const CommandLine& words, std::size_t i);

// True when an argument holds a character at or below 20h between other characters: a quoted name
// with a space in it, which the splitting would turn into the names of other files. Blanks around
// a word, and arguments of blanks only, do not count.
bool commandLineHoldsInnerBlank(int argc, char** argv);

// Can end the program, as an own test, with status 1 and nothing opened or created: every word is
// checked, the ignored ones too. An argument with a blank inside (commandLineHoldsInnerBlank) is
// refused with "Invalid Command Line: a file name cannot hold a space"; then, unless "--" ended the
// options, the first word that begins with "-" with "Unknown option -x: a file whose name begins
// with - is named ./-x".
void refuseUnsafeWords(const CommandLine& words);

// Can end the program: when the command line is exactly one word, --help or -h, --version or -V,
// writes the help or the one line "NAME (boardtools) VERSION" and ends with status 0. The help is
// "Usage: NAME FORM" and "   or: NAME FORM" for each form and for --help and --version, the help
// text, a line on -h, -V and the names that begin with "-", a line on "--", and "See NAME(1).";
// "-- --help" names a file instead. Every line ends
// with LF alone and fits 80 columns. Nothing is opened, created or read.
void answerHelpOrVersion(const CommandLine& words, const ToolAbout& about);

// Ends the program with the given status. Every byte written to an output file that is written in
// place and still open reaches it; a new file that has not been put in its target's place by its
// close is removed. Held-back console output is written out. At a normal end (status 0) console
// output that cannot be written out ends the tool with that failure's code instead, as it does
// after an own test (status 1).
[[noreturn]] void endTool(int status);

// Ends the program: new files not yet in place are removed, held-back output is written out, then
// "Runtime error NNN at XXXX:XXXX." and CR LF, and the code is the exit status. For
// standardOutputIsOwnFile, nothing more is written to standard output, which is one of the tool's
// files; the status is 1.
[[noreturn]] void fatalIoReport(int code, StepLocation location);

// Gives the pending code of a failed open and sets it to 0, as takeIoFailure does; but when the
// open failed because standard output is that very file, ends the tool with that refusal.
int takeOpenFailure();

// Can end the program: when a code is pending, ends the tool with the fatal I/O report for it.
inline void failIfPending(StepLocation location);

// Can end the program, as failIfPending does; otherwise gives the result of the step just made, so
// that a step and its check read as one line. The result is moved or copied once: for a line read
// in a loop, check it on a line of its own.
template <typename Result>
inline Result checked(Result&& result, StepLocation location);

// For a tool that tells each failure on standard error as it meets it, and goes on: one line there,
// the tool's name, ": " and the parts, ended by LF, after the console output held back so far is
// written out (a failure of that is left pending). The line is bounded, as the line of a failed
// end is.
void tellStandardError(std::initializer_list<std::string_view> parts);

// Ends the program with the status for such a tool, which has told its failures itself: held-back
// console output is written out (the caller tests that it went), and no line is added.
[[noreturn]] void endToolTold(int status);

// Ends the program after an own test: the line, then status 1, or the console's code when the
// console fails to take it.
[[noreturn]] void refuse(std::string_view line);
// The same, with the line's write a fatal step at the location.
[[noreturn]] void refuse(std::string_view line, StepLocation location);
// The same, but status 1 whatever becomes of the line's write: for a line written just before the
// end, with no test of its own.
[[noreturn]] void refuseRegardless(std::string_view line);

// ---- Inline bodies --------------------------------------------------------------------------

inline void failIfPending(StepLocation location) {
  if (pendingIoFailure() != 0) fatalIoReport(pendingIoFailure(), location);
}

template <typename Result>
inline Result checked(Result&& result, StepLocation location) {
  failIfPending(location);
  return static_cast<Result&&>(result);
}
