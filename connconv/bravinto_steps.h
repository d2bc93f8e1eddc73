// SPDX-License-Identifier: MIT
// BRAVINTO's fatal steps: the location that the runtime error report prints for each, and what the
// tool was doing there, in the words of its manual page. This list is the one source of the
// constants the tool reports with and of the page's table of locations, which a test compares.
#pragma once

#include "common/status.h"

// STEP(name, location, words) once for each step, in the order of the locations.
#define BRAVINTO_STEPS(STEP)                                                                              \
  STEP(atBanner, 0x0004'0010, "writing the banner line")                                                  \
  STEP(atUsage, 0x0004'0020, "writing the usage line")                                                    \
  STEP(atSkipHeader, 0x0004'0030, "passing over the header line of the connection list")                  \
  STEP(atTestTextEnd, 0x0004'0040, "testing for the end of the connection list")                          \
  STEP(atTestLineEnd, 0x0004'0044, "testing whether a line of the connection list is empty")              \
  STEP(atSkipEmptyLine, 0x0004'0048, "passing over an empty line")                                        \
  STEP(atReadFirstChar, 0x0004'0050, "reading the first character of a line")                             \
  STEP(atWriteMark, 0x0004'0054, "writing the progress mark of a line")                                   \
  STEP(atReadNodeField, 0x0004'0058, "reading the node number of a line and passing over the rest of it") \
  STEP(atWriteNode, 0x0004'005C, "writing a node number to the node list file")                           \
  STEP(atEndMarks, 0x0004'0060, "ending the line of progress marks")                                      \
  STEP(atCloseConnectionList, 0x0004'0070, "closing the connection list")                                 \
  STEP(atCloseNodeList, 0x0004'0074, "closing the node list file")                                        \
  STEP(atShowDone, 0x0004'0080, "writing the line that begins \"Done!\"")

#define BRAVINTO_STEP_CONSTANT(name, location, words) name = (location),

namespace bravintoSteps {
enum : StepLocation { BRAVINTO_STEPS(BRAVINTO_STEP_CONSTANT) };
}

#undef BRAVINTO_STEP_CONSTANT

// The words of every step, for the tool's line on standard error.
#define BOARDTOOLS_STEP_WORDS(name, location, words) StepWords{location, words},
inline constexpr StepWords bravintoStepWords[] = {BRAVINTO_STEPS(BOARDTOOLS_STEP_WORDS)};
#undef BOARDTOOLS_STEP_WORDS
