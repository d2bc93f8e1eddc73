// SPDX-License-Identifier: MIT
// VIRDANE's console texts, each once: the tool writes them from here, its manual page lists them in
// its MESSAGES section, and a test compares the two.
#pragma once

#include "common/messages.h"

// MESSAGE(name, text) once for each text, in the order of a run; "@" is followed by a node number.
#define VIRDANE_MESSAGES(MESSAGE)                         \
  MESSAGE(banner, "Virdane v1.0 ")                        \
  MESSAGE(commandLineError, "Command Line Error. ")       \
  MESSAGE(usage, "Correct Usage:  VIRDANE [LstFileName]") \
  MESSAGE(readError, "Error Reading File...")             \
  MESSAGE(entry, "@")

namespace virdaneMessages {
VIRDANE_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace virdaneMessages
