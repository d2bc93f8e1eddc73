// QUASTEL: a one-record packet file (main type 9, from user 1 at node 3101) that sends a whole file,
// normally a SUBS.LST file, to every node of a node list, under the "SUBS.X" number the operator
// types. Progress marks follow every copied list entry and every copied body byte.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/binfile.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/packet.h"
#include "distpacket/quastel_steps.h"

namespace {

BinaryFile outFile;
BinaryFile nodeListFile;
BinaryFile sendFile;
std::string nodeListName;
PacketHeader header;

// Fatal steps, as the report shows them: the list in distpacket/quastel_steps.h.
using namespace quastelSteps;

// bodyLength has 32 bits.
constexpr std::uint64_t maxBodyLength = 0xFFFF'FFFF;
// The body is copied in blocks of this size, each followed by its marks.
constexpr std::uint64_t bodyBlockSize = 1 << 20;

constexpr std::string_view listMark = ".\x08*\x08";
constexpr std::string_view bodyMark = "/\x08\\\x08";

// Copies n bytes from the file to outFile, then writes the group of marks once for each whole unit
// of unitSize bytes copied. Returns false when a transfer failed: the failure is pending then.
bool copyShowingMarks(BinaryFile& from, std::uint64_t n, std::uint64_t unitSize, std::string_view group) {
  bool shown = pendingIoFailure() == 0;
  std::uint64_t copied = copyBytes(from, outFile, n);
  // The units copied before a failed transfer show their marks, as unit-by-unit transfers would;
  // the failure silences only what comes after it.
  if (shown) {
    int failure = takeIoFailure();
    writeRepeated(group, copied / unitSize);
    setIoFailure(failure);
  }
  return copied == n;
}

// The listLength entries of the node list file, each with its marks. Returns false when a transfer
// failed.
bool copyDistributionList() {
  return copyShowingMarks(nodeListFile, std::uint64_t{header.listLength} * nodeNumberSize, nodeNumberSize, listMark);
}

// The bodyLength bytes of the file to send, each with its marks. Stops at the first failed
// transfer, so the packet stays a prefix of the complete one.
void copyBody() {
  for (std::uint64_t left = header.bodyLength; left > 0;) {
    std::uint64_t block = std::min(left, bodyBlockSize);
    if (!copyShowingMarks(sendFile, block, 1, bodyMark)) return;
    left -= block;
  }
}

}  // namespace

int main(int argc, char** argv) {
  startTool();
  const std::vector<std::string> parameters = splitCommandLine(argc, argv);

  writeLine("SUBS.LST Distribution - Copyright (c) the boardtools project. All rights reserved.");
  failIfPending(atShowBanner);

  if (parameters.size() < 2) {
    writeLine("Invalid Command Line - reqires: ");
    failIfPending(atShowUsage);
    writeLine("  QUASTEL [OutNetStyleFile] [SUBS.LST]");
    failIfPending(atShowUsageFormat);
    endTool(exitOwnTest);
  }
  // Creating the output would empty the file to send.
  if (sameFile(parameter(parameters, 1), parameter(parameters, 2))) {
    writeLine("OutNetStyleFile and SUBS.LST Input File are the Same File");
    endTool(exitOwnTest);
  }

  createBinaryOutput(outFile, parameter(parameters, 1));
  failIfPending(atCreateOutput);

  writeText(" Node Distribution File? ");
  failIfPending(atAskNodeList);
  nodeListName = readLine(255);
  failIfPending(atReadNodeListName);

  if (!openBinaryInput(nodeListFile, nodeListName)) {
    takeIoFailure();
    writeLine("Error Reading Node Distribution File");
    endTool(exitOwnTest);
  }
  // listLength has 16 bits: a longer list would silently address only some of its nodes.
  if (nodeEntries(nodeListFile) > maxListLength) {
    writeLine("Node List File Too Long: at most 65535 Nodes");
    endTool(exitOwnTest);
  }
  header.listLength = nodeCount(nodeListFile);
  writeText("Distribution List Length: ");
  writeNumber(header.listLength);
  endLine();

  if (!openBinaryInput(sendFile, parameter(parameters, 2))) {
    takeIoFailure();
    writeLine("Error Reading SUBS.LST Input File");
    endTool(exitOwnTest);
  }
  // bodyLength has 32 bits: a larger file would be sent cut short.
  if (fileSizeOf(sendFile) > maxBodyLength) {
    writeLine("SUBS.LST Input File Too Long: at most 4294967295 Bytes");
    endTool(exitOwnTest);
  }

  header.toNode = 0;
  header.toUser = 0;
  header.fromNode = 3101;
  header.fromUser = 1;
  header.comp = 0;
  header.mainType = 9;

  writeText("What SUBS.X file do you want it sent as? [0..999] : ");
  header.minorType = static_cast<std::uint16_t>(readNumber() & 0xFFFF);
  skipLine();

  header.opaqueLong = 0;
  header.bodyLength = static_cast<std::uint32_t>(fileSizeOf(sendFile));

  writeHeader(outFile, header);
  failIfPending(atWriteHeader);

  bool listCopied = copyDistributionList();
  closeFile(nodeListFile);
  if (listCopied) copyBody();
  closeFile(sendFile);
  closeFile(outFile);
  // A packet cut short by a failed transfer is not a success.
  failIfPending(atCloseFiles);

  writeLine("Done Writing Net Output File");
  endTool(exitSuccess);
}
