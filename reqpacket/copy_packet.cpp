// SPDX-License-Identifier: MIT
// TRELMOKA's copy and dump of an existing packet file, record by record, as the operator sees it.
#include "reqpacket/copy_packet.h"

#include <algorithm>
#include <cstdint>

#include "common/console.h"
#include "common/tool.h"
#include "reqpacket/trelmoka_messages.h"
#include "reqpacket/trelmoka_steps.h"

namespace {

// Fatal steps of the copy, as the report shows them: the list in reqpacket/trelmoka_steps.h.
using namespace trelmokaCopySteps;
// Its console texts: the list in reqpacket/trelmoka_messages.h.
namespace messages = trelmokaMessages;

bool hasTitle(const PacketHeader& header) {
  return header.mainType == 2 || header.mainType == 3 || header.mainType == 5;
}

unsigned char upperCase(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

Title extractTitle(BinaryFile& inFile, BinaryFile& outFile, const PacketHeader& header, std::uint64_t& titleByteCount) {
  titleByteCount = 0;
  Title title;
  if (!hasTitle(header)) return title;
  // The title's bytes are read and written in runs that stop at the 0 byte; each run is written
  // only once it was read, so the output holds what one-byte transfers would leave in it.
  for (;;) {
    unsigned char bytes[4096];
    std::size_t got = readBytesThrough(inFile, bytes, sizeof bytes, 0);
    failIfPending(atReadTitleByte);
    writeBytes(outFile, bytes, got);
    failIfPending(atWriteTitleByte);
    titleByteCount += got;
    bool ended = bytes[got - 1] == 0;
    std::size_t shown = std::min(ended ? got - 1 : got, maxTitleLength - title.length);
    for (std::size_t i = 0; i < shown; ++i) title.chars[title.length + i] = static_cast<char>(upperCase(bytes[i]));
    title.length += shown;
    if (ended) break;
  }
  return title;
}

void copyPacket(BinaryFile& inFile, BinaryFile& outFile, PacketHeader& header) {
  // The first record is read without a test: an empty input ends at its header with failure 100.
  for (bool ended = false; !ended;) {
    // The record's header stays a local of its own until the record is done, so the caller's header
    // is written once per record rather than decoded into field by field.
    const PacketHeader record = readHeader(inFile);
    failIfPending(atReadHeader);
    writeHeader(outFile, record);
    failIfPending(atWriteHeader);

    writeLine(messages::firstRecord);
    failIfPending(atShowFirstRecord);
    writeParts(messages::from, record.fromUser, messages::at, record.fromNode, messages::to, record.toUser,
               messages::at, record.toNode, lineEnd);
    failIfPending(atShowFrom);
    writeParts(messages::typesIndent, record.mainType, messages::typesDot, record.minorType, lineEnd);
    failIfPending(atShowTypes);
    writeParts(messages::size, static_cast<std::int32_t>(record.bodyLength), messages::comp, record.comp, lineEnd);
    failIfPending(atShowSize);

    // Any other address has no list, whatever listLength holds: its body follows the header.
    if (hasDistributionList(record)) {
      for (std::uint32_t i = 0; i < record.listLength; ++i) {
        std::uint16_t number = readNodeNumber(inFile);
        failIfPending(atReadEntry);
        writeNodeNumber(outFile, number);
        failIfPending(atWriteEntry);
        writeParts(messages::listEntry, number);
        failIfPending(atShowEntry);
      }
    }
    endLine();
    endLine();
    failIfPending(atShowListEnd);
    writeLine(messages::message);
    failIfPending(atShowMessage);

    std::uint64_t titleByteCount = 0;
    const Title title = extractTitle(inFile, outFile, record, titleByteCount);
    if (!title.empty()) {
      writeParts(messages::titleOpen, std::string_view(title), messages::titleClose, lineEnd);
      failIfPending(atShowTitle);
    }

    // The title may run past bodyLength: then nothing of the body is left to copy.
    if (titleByteCount < record.bodyLength) {
      copyBytes(inFile, outFile, record.bodyLength - titleByteCount);
      failIfPending(atCopyBody);
    }

    writeText(messages::recordClose);
    failIfPending(atShowClose);
    header = record;
    ended = atFileEnd(inFile);
    failIfPending(atTestEnd);
  }

  closeFile(inFile);
  failIfPending(atCloseInput);
}
