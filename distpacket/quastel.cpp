// SPDX-License-Identifier: MIT
// QUASTEL: a one-record packet file (main type 9, from user 1 at node 3101) that sends a whole file,
// normally a SUBS.LST file, to every node of a node list, under the "SUBS.X" number the operator
// types. A group of progress marks follows the copied list and each copied block of the body.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/binfile.h"
#include "common/console.h"
#include "common/packet.h"
#include "common/targetkind.h"
#include "common/textinput.h"
#include "common/tool.h"
#include "distpacket/quastel_messages.h"
#include "distpacket/quastel_steps.h"

namespace {

BinaryFile outFile;
BinaryFile nodeListFile;
BinaryFile sendFile;
PacketHeader header;

// Fatal steps, as the report shows them: the list in distpacket/quastel_steps.h.
using namespace quastelSteps;
// Its console texts: the list in distpacket/quastel_messages.h.
namespace messages = quastelMessages;

constexpr ToolAbout about = {
    .name = "quastel",
    .usage = "OutNetStyleFile SendFile\n",
    .help =
        "Writes a one-record packet file that sends SendFile, normally a SUBS.LST file,\n"
        "to every node of a node list.\n"
        "Questions: the node distribution file (an empty answer: standard input), then\n"
        "the SUBS.X number, 0 to 999, that the file is sent as.\n",
    .steps = quastelStepWords,
    .banner = messages::banner,
    .bannerAt = atShowBanner,
};

// The longest node list name an answer may give.
constexpr std::size_t maxNameLength = 255;

// bodyLength has 32 bits.
constexpr std::uint64_t maxBodyLength = 0xFFFF'FFFF;
// The body is copied in blocks of this size, each followed by its marks.
constexpr std::uint64_t bodyBlockSize = 1 << 20;

// Copies the block of n bytes from the file to outFile, then writes its group of marks: one group
// for the block, on a terminal, a file or a pipe alike, so that a log holds what a terminal shows.
// A block cut short by a failed transfer shows none. Returns false when a transfer failed: the
// failure is pending then.
bool copyShowingMarks(BinaryFile& from, std::uint64_t n, std::string_view group) {
  const CopyResult copy = copyBytesReturningFailure(from, outFile, n);
  if (copy.failure == 0 && copy.copied != 0) writeText(group);
  setIoFailure(copy.failure);
  return copy.failure == 0;
}

// The listLength entries of the node list file, then their group of marks.
void copyDistributionList() {
  copyShowingMarks(nodeListFile, std::uint64_t{header.listLength} * nodeNumberSize, messages::listMark);
}

// The bodyLength bytes of the file to send, block by block with their marks. Stops at the first failed
// transfer, so the packet stays a prefix of the complete one.
void copyBody() {
  for (std::uint64_t left = header.bodyLength; left > 0;) {
    std::uint64_t block = std::min(left, bodyBlockSize);
    if (!copyShowingMarks(sendFile, block, messages::bodyMark)) return;
    left -= block;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The banner first, then the checks of the command line.
  const CommandLine parameters = beginTool(argc, argv, about);

  if (parameters.size() < 2) {
    writeLineOut(messages::usage, atShowUsage);
    writeLineOut(messages::usageFormat, atShowUsageFormat);
    endTool(exitOwnTest);
  }
  // Refused before the questions; the opened files are compared again once the file to send is open.
  if (sameFile(parameter(parameters, 1), parameter(parameters, 2))) {
    refuse(messages::sameFiles);
  }

  // Swapped names would replace the file to send with the packet.
  if (plainlyNotOfKind(parameter(parameters, 1), OutputKind::packet)) refuse(messages::notAPacket);
  createBinaryOutput(outFile, parameter(parameters, 1));
  failIfPending(atCreateOutput);

  writeText(messages::askNodeList);
  failIfPending(atAskNodeList);
  const std::optional<TextLine> nodeListName = checked(readBoundedLine(maxNameLength), atReadNodeListName);

  // A longer answer, cut to fit, would name another file.
  if (!nodeListName || !openBinaryInput(nodeListFile, *nodeListName)) {
    takeOpenFailure();
    if (!nodeListName) noteFailureCause(exitOwnTest, quastelCauses::nameTooLong);
    refuseRegardless(messages::nodeListError);
  }
  // Reading the list would read the packet's own bytes.
  if (sameOpenFile(nodeListFile, outFile)) refuse(messages::nodeListIsOutput);
  // listLength has 16 bits: a longer list would silently address only some of its nodes. The record
  // gets the very count tested.
  const std::uint64_t entries = nodeEntries(nodeListFile);
  if (entries > maxListLength) refuse(messages::nodeListTooLong);
  header.listLength = static_cast<std::uint16_t>(entries);
  writeText(messages::listLength);
  writeNumber(header.listLength);
  endLine();

  if (!openBinaryInput(sendFile, parameter(parameters, 2))) {
    takeOpenFailure();
    refuseRegardless(messages::sendFileError);
  }
  // The name test above cannot see a file that only the create made, such as a missing name given
  // twice or a link that resolves once the output exists: the open files are compared.
  if (sameOpenFile(sendFile, outFile)) refuse(messages::sameFiles);
  // bodyLength has 32 bits: a larger file would be sent cut short. The record gets the very size
  // tested, even when the file grows while the question below waits.
  const std::uint64_t sendSize = fileSizeOf(sendFile);
  if (sendSize > maxBodyLength) refuse(messages::sendFileTooLong);

  header.toNode = 0;
  header.toUser = 0;
  header.fromNode = 3101;
  header.fromUser = 1;
  header.comp = 0;
  header.mainType = 9;

  writeText(messages::askSubsX);
  header.minorType = static_cast<std::uint16_t>(readNumber() & 0xFFFF);
  if (pendingIoFailure() == invalidNumber) {
    noteFailureCause(invalidNumber, quastelCauses::subsXAnswer, lastNumberToken(), quastelCauses::isNotANumber);
  }
  skipLine();
  // The steps since the node list file was opened report no failure of their own: the header does.
  if (pendingIoFailure() != 0) noteFailureCause(pendingIoFailure(), quastelCauses::quietSteps, {}, {}, true);

  header.opaqueLong = 0;
  header.bodyLength = static_cast<std::uint32_t>(sendSize);

  // The header is written in any case; with a failure already pending, it is written through at
  // once, so that a failure of its own replaces the pending one.
  const bool failureBeforeHeader = pendingIoFailure() != 0;
  writeHeader(outFile, header);
  if (failureBeforeHeader) flushFile(outFile);
  failIfPending(atWriteHeader);

  // A packet cut short by a failed transfer is not a success: the first failure ends the tool.
  copyDistributionList();
  failIfPending(atCopyList);
  closeFile(nodeListFile);
  failIfPending(atCloseNodeList);
  copyBody();
  failIfPending(atCopyBody);
  closeFile(sendFile);
  failIfPending(atCloseSendFile);
  closeFile(outFile);
  failIfPending(atCloseOutput);

  writeLine(messages::done);
  endTool(exitSuccess);
}
