// SPDX-License-Identifier: MIT
// QUASTEL's fatal steps: the location that the runtime error report prints for each, and what the
// tool was doing there, in the words of its manual page. This list is the one source of the
// constants the tool reports with and of the page's table of locations, which a test compares.
#pragma once

#include "common/messages.h"
#include "common/status.h"

// STEP(name, location, words) once for each step, in the order of the locations.
#define QUASTEL_STEPS(STEP)                                                              \
  STEP(atShowBanner, 0x0003'0010, "writing the banner line")                             \
  STEP(atShowUsage, 0x0003'0020, "writing the first line of the usage text")             \
  STEP(atShowUsageFormat, 0x0003'0024, "writing the second line of the usage text")      \
  STEP(atCreateOutput, 0x0003'0030, "creating the output packet file")                   \
  STEP(atAskNodeList, 0x0003'0040, "asking for the node list file")                      \
  STEP(atReadNodeListName, 0x0003'0044, "reading the name of the node list file")        \
  STEP(atWriteHeader, 0x0003'00C0, "writing the record header")                          \
  STEP(atCopyList, 0x0003'00D0, "copying the distribution list from the node list file") \
  STEP(atCloseNodeList, 0x0003'00D8, "closing the node list file")                       \
  STEP(atCopyBody, 0x0003'00E0, "copying the file to send")                              \
  STEP(atCloseSendFile, 0x0003'00E8, "closing the file to send")                         \
  STEP(atCloseOutput, 0x0003'0100, "writing the output packet file through to the disk and putting it in place")

// WORDS(name, text): the words of the line on standard error for a failure that a later step
// reports, met where the tool itself tells it.
#define QUASTEL_CAUSES(WORDS)                                                                   \
  WORDS(nameTooLong, "the answer for the node distribution file is longer than 255 characters") \
  WORDS(subsXAnswer, "the \"SUBS.X\" answer ")                                                  \
  WORDS(isNotANumber, " is not a number")                                                       \
  WORDS(quietSteps, "writing the list length or asking for the \"SUBS.X\" number")

namespace quastelCauses {
QUASTEL_CAUSES(BOARDTOOLS_MESSAGE)
}  // namespace quastelCauses

#define QUASTEL_STEP_CONSTANT(name, location, words) name = (location),

namespace quastelSteps {
enum : StepLocation { QUASTEL_STEPS(QUASTEL_STEP_CONSTANT) };
}

#undef QUASTEL_STEP_CONSTANT

// The words of every step, for the tool's line on standard error.
#define BOARDTOOLS_STEP_WORDS(name, location, words) StepWords{location, words},
inline constexpr StepWords quastelStepWords[] = {QUASTEL_STEPS(BOARDTOOLS_STEP_WORDS)};
#undef BOARDTOOLS_STEP_WORDS
