// SPDX-License-Identifier: MIT
// NODEADD's fatal steps: the location that the runtime error report prints for each, and what the
// tool was doing there, in the words of its manual page. This list is the one source of the
// constants the tool reports with and of the page's table of locations, which a test compares.
#pragma once

#include "common/status.h"

// STEP(name, location, words) once for each step, in the order of the locations.
#define NODEADD_STEPS(STEP)                                                     \
  STEP(atCreateOutput, 0x0006'0010, "creating the node list file")              \
  STEP(atAskNode, 0x0006'0020, "asking for a node number")                      \
  STEP(atReadEntry, 0x0006'0030, "reading a typed line")                        \
  STEP(atShowError, 0x0006'0040, "writing the line \"Error:\" of a typed line") \
  STEP(atWriteNode, 0x0006'0050, "writing a node number to the node list file") \
  STEP(atShowDone, 0x0006'0060, "writing the line \"Done!\"")                   \
  STEP(atCloseOutput, 0x0006'0070, "writing the node list file through to the disk and closing it")

#define NODEADD_STEP_CONSTANT(name, location, words) name = (location),

namespace nodeaddSteps {
enum : StepLocation { NODEADD_STEPS(NODEADD_STEP_CONSTANT) };
}

#undef NODEADD_STEP_CONSTANT

// The words of every step, for the tool's line on standard error.
#define BOARDTOOLS_STEP_WORDS(name, location, words) StepWords{location, words},
inline constexpr StepWords nodeaddStepWords[] = {NODEADD_STEPS(BOARDTOOLS_STEP_WORDS)};
#undef BOARDTOOLS_STEP_WORDS
