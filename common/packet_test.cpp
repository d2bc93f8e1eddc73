// SPDX-License-Identifier: MIT
// The header codec against bytes written by hand, and the node list counts of real files.
#include "common/packet.h"

#include <gtest/gtest.h>

#include <string>

#include "common/status.h"
#include "testkit/testkit.h"

namespace {

// Every field holds a value whose bytes differ, so a swapped byte or field shows.
const unsigned char golden[headerSize] = {
    0x02, 0x01,              // toNode 0x0102
    0x00, 0x80,              // toUser 0x8000
    0x1D, 0x0C,              // fromNode 3101
    0xFF, 0xFF,              // fromUser 0xFFFF
    0x14, 0x00,              // mainType 20
    0x34, 0x12,              // minorType 0x1234
    0x03, 0x00,              // listLength 3
    0x04, 0x03, 0x02, 0x01,  // opaqueLong 0x01020304
    0xFF, 0xFF, 0xFF, 0xFF,  // bodyLength 0xFFFFFFFF
    0x01, 0x80,              // comp 0x8001
};

// Gives the same values as the golden bytes above, so the two must change together. For example,
// 3101 is 0x0C1D, which the array holds as 1D 0C.
PacketHeader goldenHeader() {
  PacketHeader h;
  h.toNode = 0x0102;
  h.toUser = 0x8000;
  h.fromNode = 3101;
  h.fromUser = 0xFFFF;
  h.mainType = 20;
  h.minorType = 0x1234;
  h.listLength = 3;
  h.opaqueLong = 0x01020304;
  h.bodyLength = 0xFFFFFFFF;
  h.comp = 0x8001;
  return h;
}

TEST(PacketHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
  unsigned char bytes[headerSize];
  encodeHeader(goldenHeader(), bytes);
  // The explicit length matters: the third golden byte is 0x00, and a string built from the
  // pointer alone would stop there after two bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), headerSize),
            std::string(reinterpret_cast<const char*>(golden), headerSize));
}

TEST(PacketHeader, DecodesWhatItEncodes) {
  // Decodes the handwritten bytes rather than encodeHeader's output, so a mistake mirrored in both
  // directions cannot cancel out.
  PacketHeader h = decodeHeader(golden);
  PacketHeader want = goldenHeader();
  EXPECT_EQ(h.toNode, want.toNode);
  EXPECT_EQ(h.toUser, want.toUser);
  EXPECT_EQ(h.fromNode, want.fromNode);
  EXPECT_EQ(h.fromUser, want.fromUser);
  EXPECT_EQ(h.mainType, want.mainType);
  EXPECT_EQ(h.minorType, want.minorType);
  EXPECT_EQ(h.listLength, want.listLength);
  EXPECT_EQ(h.opaqueLong, want.opaqueLong);
  EXPECT_EQ(h.bodyLength, want.bodyLength);
  EXPECT_EQ(h.comp, want.comp);
}

TEST(PacketHeader, ThroughFilesShortReadLeaves100) {
  testkit::TempDir dir;
  std::string path = dir.file("p");
  BinaryFile out;
  ASSERT_TRUE(createBinaryOutput(out, path));
  writeHeader(out, goldenHeader());
  writeNodeNumber(out, 0xBEEF);
  closeFile(out);
  // Taken after the close, so a code left pending by any step of the writing shows here, before
  // the file is compared.
  ASSERT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(path), std::string(reinterpret_cast<const char*>(golden), headerSize) + "\xEF\xBE");

  BinaryFile in;
  ASSERT_TRUE(openBinaryInput(in, path));
  EXPECT_EQ(readHeader(in).comp, 0x8001);
  EXPECT_EQ(readNodeNumber(in), 0xBEEF);
  // Taking 0 here shows that both reads succeeded, so the code checked at the end comes from the
  // extra read.
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_TRUE(atFileEnd(in));
  // One read past the end; its value is ignored, as only the code it leaves pending matters.
  readNodeNumber(in);
  EXPECT_EQ(takeIoFailure(), shortRead);
  closeFile(in);
}

TEST(NodeList, EntriesAreTheIntegerHalfOfTheSize) {
  struct Case {
    std::size_t size;
    // Odd sizes drop the last byte: 7 gives 3. From 131072 on, the count no longer fits 16 bits,
    // where 65536 would wrap to 0.
    std::uint64_t entries;
  } cases[] = {{0, 0}, {1, 0}, {7, 3}, {131070, 65535}, {131072, 65536}, {131075, 65537}};
  testkit::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string path = dir.file("n");
    // Each round reuses the same name, so the expected counts need this write to replace the
    // previous contents.
    testkit::writeFile(path, std::string(c.size, '\x01'));
    BinaryFile f;
    ASSERT_TRUE(openBinaryInput(f, path));
    EXPECT_EQ(nodeEntries(f), c.entries);
    closeFile(f);
  }
}

}  // namespace
