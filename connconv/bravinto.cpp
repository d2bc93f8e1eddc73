// SPDX-License-Identifier: MIT
// BRAVINTO: the node list file of the network's connection list (CONNECT.NET), one node number
// from characters 2 to 6 of every line after the header, in line order.
#include <cstdint>

#include "common/binfile.h"
#include "common/console.h"
#include "common/numbers.h"
#include "common/packet.h"
#include "common/targetkind.h"
#include "common/textinput.h"
#include "common/tool.h"
#include "connconv/bravinto_messages.h"
#include "connconv/bravinto_steps.h"
#include "connconv/nodetoken.h"

namespace {

TextFile connectionList;
BinaryFile nodeListFile;

// Fatal steps, as the report shows them: the list in connconv/bravinto_steps.h.
using namespace bravintoSteps;
// Its console texts: the list in connconv/bravinto_messages.h.
namespace messages = bravintoMessages;

constexpr ToolAbout about = {
    .name = "bravinto",
    .usage = "CONNECT.NET OutFile\n",
    .help =
        "Writes the node list file OutFile from the connection list CONNECT.NET: one\n"
        "node number from characters 2 to 6 of every line after the first, in order.\n"
        "It asks no questions.\n",
    .steps = bravintoStepWords,
    .banner = messages::banner,
    .bannerAt = atBanner,
};

}  // namespace

int main(int argc, char** argv) {
  // The banner first, then the checks of the command line.
  const CommandLine parameters = beginTool(argc, argv, about);

  if (parameters.size() != 2) {
    writeLineOut(messages::usage, atUsage);
    endTool(exitOwnTest);
  }

  openTextInput(connectionList, parameter(parameters, 1));
  if (takeOpenFailure() != 0) refuseRegardless(messages::invalidInput);

  // Swapped names would replace the connection list with the node list. Both names for one file are
  // refused as such below.
  if (!sameFile(parameter(parameters, 1), parameter(parameters, 2)) &&
      plainlyNotOfKind(parameter(parameters, 2), OutputKind::nodeList)) {
    refuse(messages::notANodeList);
  }
  createBinaryOutput(nodeListFile, parameter(parameters, 2));
  if (takeOpenFailure() != 0) refuseRegardless(messages::invalidOutput);
  // Writing the node list file over the connection list would overwrite it before it is read.
  if (sameOpenFile(connectionList.identity, nodeListFile)) refuseRegardless(messages::invalidOutput);

  // Nodes written. Wider than a node number so that the final line shows the true count of a list
  // of more than 65,535 nodes.
  std::uint64_t processedCount = 0;

  skipLine(connectionList);
  failIfPending(atSkipHeader);

  for (;;) {
    if (checked(atTextEnd(connectionList), atTestTextEnd)) break;

    if (checked(atLineEnd(connectionList), atTestLineEnd)) {
      // Its line end alone: the character after a CR is taken only when it is an LF, so no line
      // loses its first character and a 1Ah there still ends the text.
      skipLine(connectionList);
      failIfPending(atSkipEmptyLine);
      continue;
    }

    readTextChar(connectionList);
    failIfPending(atReadFirstChar);
    writeText(messages::lineMark);
    failIfPending(atWriteMark);
    // Taken where it is read, not passed through checked, which would copy it.
    const TextLine nodeField = readLine(connectionList, 5);
    failIfPending(atReadNodeField);

    const ParsedNumber parsed = parseNumber(cutNodeToken(nodeField));
    const auto nodeNumber = static_cast<std::uint16_t>(parsed.value & 0xFFFF);
    if (parsed.errorPosition == 0 && nodeNumber != 0) {
      ++processedCount;
      writeNodeNumber(nodeListFile, nodeNumber);
      failIfPending(atWriteNode);
    }
  }

  endLine();
  failIfPending(atEndMarks);

  closeTextInput(connectionList);
  failIfPending(atCloseConnectionList);
  closeFile(nodeListFile);
  failIfPending(atCloseNodeList);

  writeText(messages::done);
  writeNumber(static_cast<std::int64_t>(processedCount));
  writeLine(messages::nodesProcessed);
  failIfPending(atShowDone);

  endTool(exitSuccess);
}
