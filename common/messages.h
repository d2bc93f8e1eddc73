// SPDX-License-Identifier: MIT
// The texts the library writes for every tool: its console lines, and the fixed words of the one
// line on standard error at a failed end. Each stands here once; every tool's manual page lists the
// console texts in its MESSAGES section and tells the line on standard error under DIAGNOSTICS,
// and tests compare both with these lists.
#pragma once

#include <string_view>

// MESSAGE(name, text): each fixed text written on the console; a line with a number or a word in it
// is written as its fixed parts with the number or the word between them.
#define BOARDTOOLS_MESSAGE(name, text) inline constexpr std::string_view name = text;

// What every tool may write on the console: the refusals of the command line's words and the fatal
// report "Runtime error NNN at XXXX:XXXX.".
#define LIBRARY_MESSAGES(MESSAGE)                                              \
  MESSAGE(innerBlank, "Invalid Command Line: a file name cannot hold a space") \
  MESSAGE(unknownOption, "Unknown option ")                                    \
  MESSAGE(unknownOptionRule, ": a file whose name begins with - is named ./")  \
  MESSAGE(reportStart, "Runtime error ")                                       \
  MESSAGE(reportAt, " at ")                                                    \
  MESSAGE(reportEnd, ".")

// What a tool with a banner writes after the banner's own start, on the same line.
#define BANNER_MESSAGES(MESSAGE) MESSAGE(rightsNotice, "Copyright (c) the boardtools project. All rights reserved.")

namespace libraryMessages {
LIBRARY_MESSAGES(BOARDTOOLS_MESSAGE)
BANNER_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace libraryMessages

// The fixed words of the line on standard error, "NAME: WHAT[: FILE][: CAUSE] (REPORT)" or
// "... (status N)", in the order they may stand in it.
#define STANDARD_ERROR_WORDS(WORDS)                                              \
  WORDS(separator, ": ")                                                         \
  WORDS(cannotOpen, "cannot open ")                                              \
  WORDS(cannotCreate, "cannot create ")                                          \
  WORDS(standardInput, "standard input")                                         \
  WORDS(standardOutput, "standard output")                                       \
  WORDS(cannotWriteStandardOutput, "cannot write standard output")               \
  WORDS(standardOutputIs, "standard output is ")                                 \
  WORDS(ownFileRefused, ", a file the tool reads or writes: refused")            \
  WORDS(usageShown, "invalid command line; see the usage text above, or --help") \
  WORDS(interrupted, "interrupted")                                              \
  WORDS(nextFile, "; ")                                                          \
  WORDS(keepsEarlierContents, " keeps its earlier contents")                     \
  WORDS(isNotCreated, " is not created")                                         \
  WORDS(reportOpen, " (")                                                        \
  WORDS(statusOpen, " (status ")                                                 \
  WORDS(closing, ")")

namespace standardErrorWords {
STANDARD_ERROR_WORDS(BOARDTOOLS_MESSAGE)
}  // namespace standardErrorWords
