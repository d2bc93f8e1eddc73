// SPDX-License-Identifier: MIT
// BRAVINTO's console texts, each once: the tool writes them from here, its manual page lists them
// in its MESSAGES section, and a test compares the two.
#pragma once

#include "common/messages.h"

// MESSAGE(name, text) once for each text, in the order of a run; the count of nodes stands between
// "Done! " and " Nodes processed".
#define BRAVINTO_MESSAGES(MESSAGE)                                                        \
  MESSAGE(banner, "CONNECT.NET->SUBS.LSTGEN - ")                                          \
  MESSAGE(usage, "Invalid Command line - Usage:  BRAVINTO [Path]\\CONNECT.NET [OutFile]") \
  MESSAGE(invalidInput, "Invalid Input File")                                             \
  MESSAGE(invalidOutput, "Invalid Output File")                                           \
  MESSAGE(notANodeList, "OutFile is not a Node List File")                                \
  MESSAGE(lineMark, ".")                                                                  \
  MESSAGE(done, "Done! ")                                                                 \
  MESSAGE(nodesProcessed, " Nodes processed")

namespace bravintoMessages {
BRAVINTO_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace bravintoMessages
