// SPDX-License-Identifier: MIT
// PKTLIST's texts, each once: the fields of a record's line on standard output, and the words of
// its lines on standard error. Its manual page lists both, and a test compares them.
#pragma once

#include "common/messages.h"

// MESSAGE(name, text) once for each text, in the order of a line: the file's name, then each field
// with its value after the "=". Each line ends with LF alone.
#define PKTLIST_MESSAGES(MESSAGE)     \
  MESSAGE(standardInputName, "-")     \
  MESSAGE(offset, " offset=")         \
  MESSAGE(toNode, " toNode=")         \
  MESSAGE(toUser, " toUser=")         \
  MESSAGE(fromNode, " fromNode=")     \
  MESSAGE(fromUser, " fromUser=")     \
  MESSAGE(mainType, " mainType=")     \
  MESSAGE(minorType, " minorType=")   \
  MESSAGE(listLength, " listLength=") \
  MESSAGE(opaqueLong, " opaqueLong=") \
  MESSAGE(bodyLength, " bodyLength=") \
  MESSAGE(comp, " comp=")

// The words of a line on standard error: "pktlist: FILE: record N at offset M ends K bytes past the
// end of the file", "... at offset M: the file ends inside its header, after K of its 24 bytes",
// "pktlist: FILE: CAUSE", and the refusals of the command line.
#define PKTLIST_ERROR_WORDS(WORDS)                                      \
  WORDS(record, "record ")                                              \
  WORDS(atOffset, " at offset ")                                        \
  WORDS(ends, " ends ")                                                 \
  WORDS(pastTheEnd, " bytes past the end of the file")                  \
  WORDS(insideHeader, ": the file ends inside its header, after ")      \
  WORDS(ofItsBytes, " of its 24 bytes")                                 \
  WORDS(isStandardOutput, "it is standard output, where the list goes") \
  WORDS(unknownOption, "unknown option ")                               \
  WORDS(unknownOptionRule, "; a file whose name begins with - is named ./")

namespace pktlistMessages {
PKTLIST_MESSAGES(BOARDTOOLS_MESSAGE)
}  // namespace pktlistMessages

namespace pktlistErrorWords {
PKTLIST_ERROR_WORDS(BOARDTOOLS_MESSAGE)
}  // namespace pktlistErrorWords
