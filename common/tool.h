// The frame of a tool: its start (the standard streams and the signals), its command line, and
// every way it ends. The one room of the library that ends a program, but for an interrupt, which
// ends it where it is seen.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/status.h"

// Sets up the process for a tool: the standard streams, the console, the keyboard interrupt
// (SIGINT, SIGTERM, SIGHUP end the tool at once with status 255 and every byte written kept; a
// signal inherited as ignored stays ignored), SIGPIPE and SIGXFSZ ignored so that their failures
// arrive as codes. Every tool calls it first.
void startTool();

// The words of the command line after the tool's name: runs of characters at or below 20h separate
// them, so no word holds a space. The words are read from argv where they stand: no memory is taken.
struct CommandLine {
  int argc = 0;
  char** argv = nullptr;
  std::size_t count = 0;  // the number of words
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
// refused with "Invalid Command Line: a file name cannot hold a space"; then the first word that
// begins with "-" with "Unknown option -x: a file whose name begins with - is named ./-x".
void refuseUnsafeWords(const CommandLine& words);

// What --help and --version tell of a tool.
struct ToolAbout {
  std::string_view name;  // the command as typed, in lower case: "trelmoka"
  // The forms of its command line, the parameters alone, one a line, each ended by LF:
  // "OutNetFile\nInNetFile OutNetFile\n". With "NAME --help" and "NAME --version", the synopsis
  // of its manual page.
  std::string_view usage;
  // The rest of the help, lines ended by LF: what the tool does and the questions it asks.
  std::string_view help;
};

// Can end the program: when the command line is exactly one word, --help or -h, --version or -V,
// writes the help or the one line "NAME (boardtools) VERSION" and ends with status 0. The help is
// "Usage: NAME FORM" and "   or: NAME FORM" for each form and for --help and --version, the help
// text, a line on -h, -V and the names that begin with "-", and "See NAME(1).". Every line ends
// with LF alone and fits 80 columns. Nothing is opened, created or read.
void answerHelpOrVersion(const CommandLine& words, const ToolAbout& about);

// Ends the program with the given status. Every byte written to an output file that is still open
// reaches it, and held-back console output is written out. At a normal end (status 0) console output
// that cannot be written out ends the tool with that failure's code instead.
[[noreturn]] void endTool(int status);

// Ends the program: held-back output is written out, then "Runtime error NNN at XXXX:XXXX." and
// CR LF, and the code is the exit status.
[[noreturn]] void fatalIoReport(int code, StepLocation location);

// Can end the program: when a code is pending, ends the tool with the fatal I/O report for it.
inline void failIfPending(StepLocation location);

// Can end the program, as failIfPending does; otherwise gives the result of the step just made, so
// that a step and its check read as one line. The result is moved or copied once: for a line read
// in a loop, check it on a line of its own.
template <typename Result>
inline Result checked(Result&& result, StepLocation location);

// Ends the program after an own test: the line, then status 1, whatever becomes of the write.
[[noreturn]] void refuse(std::string_view line);
// The same, with the line's write a fatal step at the location.
[[noreturn]] void refuse(std::string_view line, StepLocation location);

// ---- Inline bodies --------------------------------------------------------------------------

inline void failIfPending(StepLocation location) {
  if (pendingIoFailure() != 0) fatalIoReport(pendingIoFailure(), location);
}

template <typename Result>
inline Result checked(Result&& result, StepLocation location) {
  failIfPending(location);
  return static_cast<Result&&>(result);
}
