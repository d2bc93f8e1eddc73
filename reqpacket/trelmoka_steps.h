// SPDX-License-Identifier: MIT
// TRELMOKA's fatal steps: the location that the runtime error report prints for each, and what the
// tool was doing there, in the words of its manual page. These lists are the one source of the
// constants the tool reports with and of the page's table of locations, which a test compares.
#pragma once

#include "common/messages.h"
#include "common/status.h"

// STEP(name, location, words) once for each step of the tool's own run, in the order of the
// locations.
#define TRELMOKA_STEPS(STEP)                                                                   \
  STEP(atOpenInput, 0x0001'0008, "opening the input packet file")                              \
  STEP(atCreateOutput, 0x0001'0010, "creating the output packet file")                         \
  STEP(atAskNodeList, 0x0001'0020, "asking for the node list file")                            \
  STEP(atReadNodeListName, 0x0001'0024, "reading the name of the node list file")              \
  STEP(atOpenNodeList, 0x0001'0028, "opening the node list file")                              \
  STEP(atShowRegistered, 0x0001'0030, "writing the line \"Input File Registered... Size: 1\"") \
  STEP(atAskResponseNode, 0x0001'0040, "asking for the node that the responses go to")         \
  STEP(atReadResponseNode, 0x0001'0044, "reading the node that the responses go to")           \
  STEP(atSizeNodeList, 0x0001'0048, "taking the size of the node list file")                   \
  STEP(atShowBoards, 0x0001'0050, "writing the line \"Number of boards sending to:\"")         \
  STEP(atWriteHeader, 0x0001'0060, "writing the header of the request record")                 \
  STEP(atReadEntry, 0x0001'0070, "reading an entry of the node list file")                     \
  STEP(atShowEntry, 0x0001'0074, "showing an entry on the console")                            \
  STEP(atWriteEntry, 0x0001'0078, "writing an entry into the request record")                  \
  STEP(atWriteBody, 0x0001'0080, "writing the body of the request record, its one 0 byte")     \
  STEP(atShowDone, 0x0001'0090, "writing the line \"Done!\"")                                  \
  STEP(atCloseNodeList, 0x0001'00A0, "closing the node list file")                             \
  STEP(atCloseOutput, 0x0001'00A4, "writing the output packet file through to the disk and putting it in place")

// The same for the copy of the input packet file in two-file mode.
#define TRELMOKA_COPY_STEPS(STEP)                                                                        \
  STEP(atReadHeader, 0x0002'0010, "reading the header of a record of the input packet file")             \
  STEP(atWriteHeader, 0x0002'0014, "writing the header of a record to the output packet file")           \
  STEP(atShowFirstRecord, 0x0002'0020, "writing the line \"First Record:\"")                             \
  STEP(atShowFrom, 0x0002'0024, "writing the line of the addresses of a record")                         \
  STEP(atShowTypes, 0x0002'0028, "writing the line of the main and minor type of a record")              \
  STEP(atShowSize, 0x0002'002C, "writing the line of the size and the comp value of a record")           \
  STEP(atReadEntry, 0x0002'0030, "reading an entry of the distribution list of a record")                \
  STEP(atWriteEntry, 0x0002'0034, "writing an entry of the distribution list to the output packet file") \
  STEP(atShowEntry, 0x0002'0038, "showing an entry of the distribution list on the console")             \
  STEP(atShowListEnd, 0x0002'003C, "ending the line of the distribution list")                           \
  STEP(atShowMessage, 0x0002'0040, "writing the line \"Message:\"")                                      \
  STEP(atReadTitleByte, 0x0002'0050, "reading the title text of a record")                               \
  STEP(atWriteTitleByte, 0x0002'0054, "writing the title text to the output packet file")                \
  STEP(atShowTitle, 0x0002'0058, "writing the title line of a record")                                   \
  STEP(atCopyBody, 0x0002'0060, "copying the rest of the body of a record")                              \
  STEP(atShowClose, 0x0002'0070, "writing the closing \">\" of a record")                                \
  STEP(atTestEnd, 0x0002'0074, "testing for the end of the input packet file")                           \
  STEP(atCloseInput, 0x0002'0080, "closing the input packet file")

// WORDS(name, text): the words of the line on standard error for a failure that the tool tells
// itself: an answer longer than its bound, standard input that ends at a question, and an input
// packet file that ends inside a record ("NAME: record 3 at byte 1234 ends 120 bytes past the end of
// the file").
#define TRELMOKA_CAUSES(WORDS)                                                                  \
  WORDS(nameTooLong, "the answer for the node list file is longer than 255 characters")         \
  WORDS(inputEndsAtResponseNode, "standard input ended before a node that the responses go to") \
  WORDS(record, ": record ")                                                                    \
  WORDS(atByte, " at byte ")                                                                    \
  WORDS(ends, " ends ")                                                                         \
  WORDS(bytesPastTheEnd, " bytes past the end of the file")                                     \
  WORDS(bytePastTheEnd, " byte past the end of the file")                                       \
  WORDS(titleRunsToEnd, ": its title runs to the end of the file")

namespace trelmokaCauses {
TRELMOKA_CAUSES(BOARDTOOLS_MESSAGE)
}  // namespace trelmokaCauses

#define TRELMOKA_STEP_CONSTANT(name, location, words) name = (location),

namespace trelmokaSteps {
enum : StepLocation { TRELMOKA_STEPS(TRELMOKA_STEP_CONSTANT) };
}

namespace trelmokaCopySteps {
enum : StepLocation { TRELMOKA_COPY_STEPS(TRELMOKA_STEP_CONSTANT) };
}

#undef TRELMOKA_STEP_CONSTANT

// The words of every step, for the tool's line on standard error.
#define BOARDTOOLS_STEP_WORDS(name, location, words) StepWords{location, words},
inline constexpr StepWords trelmokaStepWords[] = {TRELMOKA_STEPS(BOARDTOOLS_STEP_WORDS)
                                                      TRELMOKA_COPY_STEPS(BOARDTOOLS_STEP_WORDS)};
#undef BOARDTOOLS_STEP_WORDS
