// SPDX-License-Identifier: MIT
// TRELMOKA's copy and dump of an existing packet file, record by record, as the operator sees it.
#include "reqpacket/copy_packet.h"

#include <algorithm>
#include <charconv>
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

// Where a record stands in the input: its number, from 1, and its first byte.
struct RecordPlace {
  std::uint64_t number = 0;
  std::uint64_t start = 0;
};

// Appends the decimal value to the text at used.
void appendNumber(char* text, std::size_t size, std::size_t& used, std::uint64_t value) {
  used = static_cast<std::size_t>(std::to_chars(text + used, text + size, value).ptr - text);
}

// When the input ended inside the record, the failure pending is told by where the record ends:
// past the end of the file by so many bytes; or, for a title read to the end of the file within
// the record's length, by its title.
void notePastEnd(const BinaryFile& inFile, const RecordPlace& place, std::uint64_t recordEnd, bool inTitle = false) {
  namespace causes = trelmokaCauses;
  // Every byte of the file was fetched by then, a part of a unit that a short read left behind too.
  std::uint64_t fileEnd = filePosition(inFile);
  if (inFile.mode == BufferMode::reading) fileEnd = std::max(fileEnd, inFile.io.offset + inFile.io.end);
  if (pendingIoFailure() != shortRead || (recordEnd <= fileEnd && !inTitle)) return;
  char text[160];
  std::size_t used = 0;
  auto put = [&](std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text - used);
    std::copy_n(part.data(), n, text + used);
    used += n;
  };
  put(causes::record);
  appendNumber(text, sizeof text, used, place.number);
  put(causes::atByte);
  appendNumber(text, sizeof text, used, place.start);
  if (recordEnd <= fileEnd) {
    put(causes::titleRunsToEnd);
  } else {
    put(causes::ends);
    appendNumber(text, sizeof text, used, recordEnd - fileEnd);
    put(recordEnd - fileEnd == 1 ? causes::bytePastTheEnd : causes::bytesPastTheEnd);
  }
  noteFailureCause(shortRead, {}, failedFileName(), std::string_view(text, used));
}

}  // namespace

namespace {

Title extractTitleAt(BinaryFile& inFile, BinaryFile& outFile, const PacketHeader& header, std::uint64_t& titleByteCount,
                     const RecordPlace& place, std::uint64_t recordEnd) {
  titleByteCount = 0;
  Title title;
  if (!hasTitle(header)) return title;
  // The title's bytes are read and written in runs that stop at the 0 byte; each run is written
  // only once it was read, so the output holds what one-byte transfers would leave in it.
  for (;;) {
    unsigned char bytes[4096];
    std::size_t got = readBytesThrough(inFile, bytes, sizeof bytes, 0);
    notePastEnd(inFile, place, recordEnd, true);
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

}  // namespace

Title extractTitle(BinaryFile& inFile, BinaryFile& outFile, const PacketHeader& header, std::uint64_t& titleByteCount) {
  return extractTitleAt(inFile, outFile, header, titleByteCount, RecordPlace{}, 0);
}

void copyPacket(BinaryFile& inFile, BinaryFile& outFile, PacketHeader& header) {
  // The first record is read without a test: an empty input ends at its header with failure 100.
  RecordPlace place;
  for (bool ended = false; !ended;) {
    place.number += 1;
    place.start = filePosition(inFile);
    // The record's header stays a local of its own until the record is done, so the caller's header
    // is written once per record rather than decoded into field by field.
    const PacketHeader record = readHeader(inFile);
    notePastEnd(inFile, place, place.start + headerSize);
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
    // The body length is unsigned: a body of 4 GiB - 1 shows as 4294967295.
    writeParts(messages::size, record.bodyLength, messages::comp, record.comp, lineEnd);
    failIfPending(atShowSize);

    // Any other address has no list, whatever listLength holds: its body follows the header.
    const std::uint64_t listBytes = hasDistributionList(record) ? std::uint64_t{record.listLength} * nodeNumberSize : 0;
    const std::uint64_t recordEnd = place.start + headerSize + listBytes + record.bodyLength;
    if (hasDistributionList(record)) {
      for (std::uint32_t i = 0; i < record.listLength; ++i) {
        std::uint16_t number = readNodeNumber(inFile);
        notePastEnd(inFile, place, recordEnd);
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
    const Title title = extractTitleAt(inFile, outFile, record, titleByteCount, place, recordEnd);
    if (!title.empty()) {
      writeParts(messages::titleOpen, std::string_view(title), messages::titleClose, lineEnd);
      failIfPending(atShowTitle);
    }

    // The title may run past bodyLength: then nothing of the body is left to copy.
    if (titleByteCount < record.bodyLength) {
      copyBytes(inFile, outFile, record.bodyLength - titleByteCount);
      notePastEnd(inFile, place, recordEnd);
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
