// SPDX-License-Identifier: MIT
// TRELMOKA: a request record (main type 20) addressed to every node of a node list, naming the
// node to which the responses are to be sent; given an existing packet file as well, its records
// are copied and shown first and the request record is appended behind them.
#include <cstdint>
#include <optional>

#include "common/binfile.h"
#include "common/console.h"
#include "common/numbers.h"
#include "common/packet.h"
#include "common/targetkind.h"
#include "common/textinput.h"
#include "common/tool.h"
#include "reqpacket/copy_packet.h"
#include "reqpacket/trelmoka_messages.h"
#include "reqpacket/trelmoka_steps.h"

namespace {

BinaryFile inFile;
BinaryFile outFile;
PacketHeader header;

// Fatal steps, as the report shows them: the list in reqpacket/trelmoka_steps.h.
using namespace trelmokaSteps;
// Its console texts: the list in reqpacket/trelmoka_messages.h.
namespace messages = trelmokaMessages;

// The longest node list name an answer may give.
constexpr std::size_t maxNameLength = 255;

constexpr ToolAbout about = {
    .name = "trelmoka",
    .usage =
        "OutNetFile\n"
        "InNetFile OutNetFile\n",
    .help =
        "Writes a packet file whose last record is a request addressed to every node of\n"
        "a node list; with InNetFile, its records are copied and shown first.\n"
        "Questions: the node list file (an empty answer: standard input), then the node\n"
        "that the responses are to be sent to.\n",
    .steps = trelmokaStepWords,
};

void writeUsage() {
  writeLine(messages::usage);
  writeLine(messages::usageFormat);
  writeLine(messages::usageTwoFiles);
  writeLine(messages::usageOr);
  writeLine(messages::usageOneFile);
}

// Asks until an answer converts to a node other than 0; no message for a refused answer. Ends the
// tool with failure 100 when the console's input ends, as every answer would then be refused.
std::uint16_t askResponseNode() {
  for (;;) {
    writeText(messages::askResponseNode);
    failIfPending(atAskResponseNode);
    const TextLine answer = readLine(5);
    failIfPending(atReadResponseNode);
    const ParsedNumber number = parseNumber(answer);
    auto candidate = static_cast<std::uint16_t>(number.value & 0xFFFF);
    if (number.errorPosition == 0 && candidate != 0) return candidate;
    if (answer.empty() && consoleInputEnded()) {
      noteFailureCause(shortRead, trelmokaCauses::inputEndsAtResponseNode);
      setIoFailure(shortRead);
      failIfPending(atReadResponseNode);
    }
  }
}

void createRequestRecord() {
  writeText(messages::askNodeList);
  failIfPending(atAskNodeList);
  const std::optional<TextLine> nodeListName = checked(readBoundedLine(maxNameLength), atReadNodeListName);
  // A longer answer, cut to fit, would name another file.
  if (!nodeListName) {
    noteFailureCause(pathNotFound, trelmokaCauses::nameTooLong);
    fatalIoReport(pathNotFound, atReadNodeListName);
  }

  openBinaryInput(inFile, *nodeListName);
  failIfPending(atOpenNodeList);
  // Reading the list would read the request record's own bytes, and in one-file mode the list was
  // emptied when the packet file was created.
  if (sameOpenFile(inFile, outFile)) refuse(messages::nodeListIsOutput);

  header.bodyLength = 1;
  writeText(messages::registered);
  writeNumber(header.bodyLength);
  endLine();
  failIfPending(atShowRegistered);

  header.fromUser = 0;
  header.comp = 0;
  header.mainType = 20;
  header.minorType = 0;

  header.fromNode = askResponseNode();
  header.toUser = 0;
  header.toNode = 0;
  // opaqueLong is left as it stands: 0 in one-file mode, the last copied record's in two-file mode.

  // The count is taken once the answers are read, so an answer line on standard input is never
  // counted as list bytes; the record gets the very count tested. listLength has 16 bits: a longer
  // list would silently address only some of its nodes.
  const std::uint64_t entries = checked(nodeEntries(inFile), atSizeNodeList);
  if (entries > maxListLength) refuse(messages::nodeListTooLong);
  header.listLength = static_cast<std::uint16_t>(entries);
  writeText(messages::boards);
  writeNumber(header.listLength);
  endLine();
  failIfPending(atShowBoards);

  writeHeader(outFile, header);
  failIfPending(atWriteHeader);
  for (std::uint32_t i = 0; i < header.listLength; ++i) {
    std::uint16_t number = readNodeNumber(inFile);
    failIfPending(atReadEntry);
    writeParts(messages::listEntry, number);
    failIfPending(atShowEntry);
    writeNodeNumber(outFile, number);
    failIfPending(atWriteEntry);
  }
  const unsigned char body = 0;
  writeBytes(outFile, &body, 1);
  failIfPending(atWriteBody);

  closeFile(inFile);
  failIfPending(atCloseNodeList);
  // "Done!" means the packet is whole under its name, on the disk.
  closeFile(outFile);
  failIfPending(atCloseOutput);
  writeLine(messages::done);
  failIfPending(atShowDone);
}

}  // namespace

int main(int argc, char** argv) {
  // No banner: the checks of the command line.
  const CommandLine parameters = beginTool(argc, argv, about);

  if (parameters.empty() || parameters.size() > 2) {
    writeUsage();
    endTool(exitOwnTest);
  }
  const bool twoFileMode = parameters.size() == 2;

  const std::string_view outName = parameter(parameters, twoFileMode ? 2 : 1);
  if (twoFileMode) {
    openBinaryInput(inFile, parameter(parameters, 1));
    failIfPending(atOpenInput);
    // Swapped names, or a text named as the packet, would be replaced by the packet.
    if (plainlyNotOfKind(outName, OutputKind::packet)) refuse(messages::notAPacket);
    createBinaryOutput(outFile, outName);
    failIfPending(atCreateOutput);
    // Writing the output would overwrite the input before its records are read.
    if (sameOpenFile(inFile, outFile)) refuse(messages::sameFiles);
    copyPacket(inFile, outFile, header);
  } else {
    if (plainlyNotOfKind(outName, OutputKind::packet)) refuse(messages::notAPacket);
    createBinaryOutput(outFile, outName);
    failIfPending(atCreateOutput);
  }

  createRequestRecord();
  endTool(exitSuccess);
}
