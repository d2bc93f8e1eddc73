// SPDX-License-Identifier: MIT
// NODEADD: a node list file from node numbers typed at the console, one per line, each written as
// soon as it is accepted; an empty line ends the entry.
#include <cstddef>
#include <cstdint>

#include "common/binfile.h"
#include "common/console.h"
#include "common/numbers.h"
#include "common/packet.h"
#include "common/textinput.h"
#include "common/tool.h"
#include "nodelist/nodeadd_messages.h"
#include "nodelist/nodeadd_steps.h"

namespace {

// Characters of an entry line that are converted; the rest of the line is discarded.
constexpr std::size_t maxEntryLength = 255;

BinaryFile outFile;

// Fatal steps, as the report shows them: the list in nodelist/nodeadd_steps.h.
using namespace nodeaddSteps;
// Its console texts: the list in nodelist/nodeadd_messages.h.
namespace messages = nodeaddMessages;

constexpr ToolAbout about = {
    .name = "nodeadd",
    .usage = "[LstFile]\n",
    .help =
        "Writes the node list file LstFile (without it, standard output) from node\n"
        "numbers typed at the console, each one as soon as it is accepted.\n"
        "Questions: \"Node Number?\" again and again, one number a line; an empty line\n"
        "ends the list.\n",
    .steps = nodeaddStepWords,
};

}  // namespace

int main(int argc, char** argv) {
  // No banner: the checks of the command line.
  const CommandLine parameters = beginTool(argc, argv, about);

  // Written beside the old list, which stands until the first number is accepted; from then on
  // the new list holds every number accepted, whatever ends the run.
  createBinaryOutput(outFile, parameter(parameters, 1));
  failIfPending(atCreateOutput);

  bool named = false;
  for (;;) {
    writeText(messages::askNode);
    failIfPending(atAskNode);
    // Taken where it is read, not passed through checked, which would copy it.
    const TextLine entryLine = readLine(maxEntryLength);
    failIfPending(atReadEntry);
    const ParsedNumber entry = parseNumber(entryLine);
    writeParts(messages::errorPosition, entry.errorPosition, lineEnd);
    failIfPending(atShowError);
    if (!entryLine.empty() && entry.errorPosition == 0) {
      writeNodeNumber(outFile, static_cast<std::uint16_t>(entry.value & 0xFFFF));
      // The first number puts the new list in place of the old, synced; someone typing finds each
      // later number in the file before the next prompt, and lines that are already read ahead go
      // out together, when the read-ahead runs dry.
      if (!named) {
        nameOutputNow(outFile);
        named = true;
      }
      if (!consoleInputWaiting()) flushFile(outFile);
      failIfPending(atWriteNode);
    }
    if (entryLine.empty()) break;
  }

  // "Done!" means the list is on the disk.
  closeFile(outFile);
  failIfPending(atCloseOutput);
  writeLine(messages::done);
  failIfPending(atShowDone);
  endTool(exitSuccess);
}
