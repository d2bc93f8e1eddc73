// SPDX-License-Identifier: MIT
// VIRDANE: lists a node list file on the console, one "@" line per entry in file order, from the
// first byte to the end of the file.
#include <cstdint>

#include "common/binfile.h"
#include "common/console.h"
#include "common/packet.h"
#include "common/tool.h"
#include "nodelist/virdane_messages.h"
#include "nodelist/virdane_steps.h"

namespace {

BinaryFile listFile;

// Fatal steps, as the report shows them: the list in nodelist/virdane_steps.h.
using namespace virdaneSteps;
// Its console texts: the list in nodelist/virdane_messages.h.
namespace messages = virdaneMessages;

constexpr ToolAbout about = {
    .name = "virdane",
    .usage = "LstFileName\n",
    .help =
        "Lists the node list file LstFileName on the console, one \"@\" line for each\n"
        "entry, in file order.\n"
        "It asks no questions.\n",
    .steps = virdaneStepWords,
    .banner = messages::banner,
    .bannerAt = atShowBanner,
};

}  // namespace

int main(int argc, char** argv) {
  // The banner first, then the checks of the command line.
  const CommandLine parameters = beginTool(argc, argv, about);

  if (parameters.size() != 1) {
    writeLineOut(messages::commandLineError, atShowCommandLineError);
    writeLineOut(messages::usage, atShowUsage);
    endTool(exitOwnTest);
  }

  openBinaryInput(listFile, parameter(parameters, 1));
  if (takeOpenFailure() != 0) refuse(messages::readError, atShowReadError);

  // The end test compares the position with the size: an odd last byte is a short read here.
  for (;;) {
    if (checked(atFileEnd(listFile), atCheckEnd)) break;
    const std::uint16_t nodeNumber = checked(readNodeNumber(listFile), atReadEntry);
    writeParts(messages::entry, nodeNumber, lineEnd);
    failIfPending(atShowEntry);
  }

  closeFile(listFile);
  failIfPending(atCloseList);
  endTool(exitSuccess);
}
