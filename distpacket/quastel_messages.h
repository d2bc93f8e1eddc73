// SPDX-License-Identifier: MIT
// QUASTEL's console texts, each once: the tool writes them from here, its manual page lists them in
// its MESSAGES section, and a test compares the two.
#pragma once

#include "common/messages.h"

// MESSAGE(name, text) once for each text, in the order of a run; the count of entries follows
// "Distribution List Length: ". Each group of progress marks ends with a backspace, so on a terminal
// every mark falls on one position.
#define QUASTEL_MESSAGES(MESSAGE)                                                    \
  MESSAGE(banner, "SUBS.LST Distribution - ")                                        \
  MESSAGE(usage, "Invalid Command Line - reqires: ")                                 \
  MESSAGE(usageFormat, "  QUASTEL [OutNetStyleFile] [SUBS.LST]")                     \
  MESSAGE(sameFiles, "OutNetStyleFile and SUBS.LST Input File are the Same File")    \
  MESSAGE(notAPacket, "OutNetStyleFile is not a Packet File")                        \
  MESSAGE(askNodeList, " Node Distribution File? ")                                  \
  MESSAGE(nodeListError, "Error Reading Node Distribution File")                     \
  MESSAGE(nodeListIsOutput, "Node List File is the Output Packet File")              \
  MESSAGE(nodeListTooLong, "Node List File Too Long: at most 65535 Nodes")           \
  MESSAGE(listLength, "Distribution List Length: ")                                  \
  MESSAGE(sendFileError, "Error Reading SUBS.LST Input File")                        \
  MESSAGE(sendFileTooLong, "SUBS.LST Input File Too Long: at most 4294967295 Bytes") \
  MESSAGE(askSubsX, "What SUBS.X file do you want it sent as? [0..999] : ")          \
  MESSAGE(listMark, ".\x08*\x08")                                                    \
  MESSAGE(bodyMark, "/\x08\\\x08")                                                   \
  MESSAGE(done, "Done Writing Net Output File")

namespace quastelMessages {
QUASTEL_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace quastelMessages
