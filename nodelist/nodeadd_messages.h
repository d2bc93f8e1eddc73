// SPDX-License-Identifier: MIT
// NODEADD's console texts, each once: the tool writes them from here, its manual page lists them in
// its MESSAGES section, and a test compares the two.
#pragma once

#include "common/messages.h"

// MESSAGE(name, text) once for each text, in the order of a run; "Error: " is followed by the
// position where the conversion stopped.
#define NODEADD_MESSAGES(MESSAGE)                          \
  MESSAGE(notANodeList, "LstFile is not a Node List File") \
  MESSAGE(askNode, "Node Number?  > ")                     \
  MESSAGE(errorPosition, "Error: ")                        \
  MESSAGE(done, "Done!")

namespace nodeaddMessages {
NODEADD_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace nodeaddMessages
