// SPDX-License-Identifier: MIT
// The kind of an existing output, told from its size and its first bytes or records.
#include "common/targetkind.h"

#include <sys/stat.h>

#include "common/binfile.h"
#include "common/fdio.h"
#include "common/recordwalk.h"
#include "common/status.h"
#include "common/syscalls.h"

namespace {

// The name's path, off the stack.
PathName kindPath;

bool isTextByte(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A || (b >= 0x20 && b <= 0x7E);
}

bool notAPacket(BinaryFile& file) {
  RecordWalk walk;
  while (walk.records < packetRecordsWalked) {
    if (!nextRecord(file, walk)) return walk.end == WalkEnd::insideHeader || walk.end == WalkEnd::pastEnd;
  }
  return false;
}

bool looksLikeText(BinaryFile& file, std::uint64_t size) {
  if (size < shortestText) return false;
  unsigned char bytes[textBytesLooked];
  const std::size_t wanted = size < textBytesLooked ? static_cast<std::size_t>(size) : textBytesLooked;
  const std::size_t got = readBytes(file, bytes, wanted);
  bool lineEnd = false;
  for (std::size_t i = 0; i < got; ++i) {
    if (!isTextByte(bytes[i])) return false;
    lineEnd = lineEnd || bytes[i] == 0x0A || bytes[i] == 0x0D;
  }
  return lineEnd;
}

}  // namespace

bool plainlyNotOfKind(std::string_view name, OutputKind kind) {
  if (name.empty() || !toPathName(name, kindPath)) return false;
  struct stat st {};
  if (systemCalls.stat(kindPath.text, &st, true) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (kind == OutputKind::nodeList && size % nodeNumberSize != 0) return true;
  BinaryFile file;
  // A file that does not open for reading cannot be judged: the create decides.
  if (!openBinaryInput(file, name)) {
    takeIoFailure();
    return false;
  }
  // Only a regular file is judged, should the name have come to mean another one meanwhile.
  const bool refused = file.regular && (kind == OutputKind::packet ? notAPacket(file) : looksLikeText(file, size));
  takeIoFailure();
  closeFile(file);
  takeIoFailure();
  return refused;
}
