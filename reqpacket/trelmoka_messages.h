// SPDX-License-Identifier: MIT
// TRELMOKA's console texts, each once: the tool and its copy of a packet write them from here, its
// manual page lists them in its MESSAGES section, and a test compares the two.
#pragma once

#include "common/messages.h"

// MESSAGE(name, text) once for each text, in the order of a run; numbers and a title stand between
// the parts of a line. The dump of a copied record comes first, then the request's dialogue.
#define TRELMOKA_MESSAGES(MESSAGE)                                         \
  MESSAGE(usage, "Invalid Command Line for TRELMOKA:")                     \
  MESSAGE(usageFormat, "  Correct Format:")                                \
  MESSAGE(usageTwoFiles, "    TRELMOKA  [InNetFile] [OutNetFile] ")        \
  MESSAGE(usageOr, "  or")                                                 \
  MESSAGE(usageOneFile, "    TRELMOKA  [OutNetFile]")                      \
  MESSAGE(notAPacket, "OutNetFile is not a Packet File")                   \
  MESSAGE(sameFiles, "Input and Output Packet Files are the Same File")    \
  MESSAGE(firstRecord, "First Record:")                                    \
  MESSAGE(from, " From: ")                                                 \
  MESSAGE(at, "@")                                                         \
  MESSAGE(to, "  To: ")                                                    \
  MESSAGE(typesIndent, "  ")                                               \
  MESSAGE(typesDot, ".")                                                   \
  MESSAGE(size, "Size: ")                                                  \
  MESSAGE(comp, "  Comp: ")                                                \
  MESSAGE(listEntry, " @")                                                 \
  MESSAGE(message, "Message:")                                             \
  MESSAGE(titleOpen, ">")                                                  \
  MESSAGE(titleClose, "<")                                                 \
  MESSAGE(recordClose, ">")                                                \
  MESSAGE(askNodeList, "File to Read in Node from? ")                      \
  MESSAGE(nodeListIsOutput, "Node List File is the Output Packet File")    \
  MESSAGE(registered, "Input File Registered... Size: ")                   \
  MESSAGE(askResponseNode, "What Node should responses be sent to? ")      \
  MESSAGE(nodeListTooLong, "Node List File Too Long: at most 65535 Nodes") \
  MESSAGE(boards, "Number of boards sending to: ")                         \
  MESSAGE(done, "Done!")

namespace trelmokaMessages {
TRELMOKA_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace trelmokaMessages
