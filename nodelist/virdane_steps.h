// SPDX-License-Identifier: MIT
// VIRDANE's fatal steps: the location that the runtime error report prints for each, and what the
// tool was doing there, in the words of its manual page. This list is the one source of the
// constants the tool reports with and of the page's table of locations, which a test compares.
#pragma once

#include "common/status.h"

// STEP(name, location, words) once for each step, in the order of the locations.
#define VIRDANE_STEPS(STEP)                                                             \
  STEP(atShowBanner, 0x0005'0010, "writing the banner line")                            \
  STEP(atShowCommandLineError, 0x0005'0020, "writing the line \"Command Line Error.\"") \
  STEP(atShowUsage, 0x0005'0024, "writing the usage line")                              \
  STEP(atShowReadError, 0x0005'0030, "writing the line \"Error Reading File...\"")      \
  STEP(atCheckEnd, 0x0005'0040, "testing for the end of the node list file")            \
  STEP(atReadEntry, 0x0005'0044, "reading an entry of the node list file")              \
  STEP(atShowEntry, 0x0005'0048, "writing the line of an entry")                        \
  STEP(atCloseList, 0x0005'0050, "closing the node list file")

#define VIRDANE_STEP_CONSTANT(name, location, words) name = (location),

namespace virdaneSteps {
enum : StepLocation { VIRDANE_STEPS(VIRDANE_STEP_CONSTANT) };
}

#undef VIRDANE_STEP_CONSTANT

// The words of every step, for the tool's line on standard error.
#define BOARDTOOLS_STEP_WORDS(name, location, words) StepWords{location, words},
inline constexpr StepWords virdaneStepWords[] = {VIRDANE_STEPS(BOARDTOOLS_STEP_WORDS)};
#undef BOARDTOOLS_STEP_WORDS
