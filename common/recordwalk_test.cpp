// SPDX-License-Identifier: MIT
// Skipping bytes of an input, the walk over a packet's records, and the kind of an existing output,
// over real files: regular ones (skipped by seeking, sparse ones of 4 GiB among them) and pipes
// (skipped by reading).
#include "common/recordwalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/binfile.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "common/targetkind.h"
#include "testkit/records.h"
#include "testkit/testkit.h"

namespace {

using testkit::bytes;
using testkit::header;

// The bytes given, at position 0 of a regular file, or of a pipe that a writer process fills and
// then closes.
class Input {
 public:
  Input(const testkit::TempDir& dir, const std::string& content, bool pipe) {
    if (!pipe) {
      name_ = dir.file("in");
      testkit::writeFile(name_, content);
      return;
    }
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t test = getpid();
    writer_ = fork();
    if (writer_ == 0) {
      testkit::tieToTest(test);
      close(fds[0]);
      for (std::size_t sent = 0; sent < content.size();) {
        const ssize_t n = write(fds[1], content.data() + sent, content.size() - sent);
        if (n <= 0) _exit(1);
        sent += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    readEnd_ = fds[0];
    name_ = "/proc/self/fd/" + std::to_string(readEnd_);
  }
  ~Input() {
    if (readEnd_ >= 0) close(readEnd_);
    if (writer_ > 0) {
      kill(writer_, SIGKILL);
      waitpid(writer_, nullptr, 0);
    }
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int readEnd_ = -1;
  pid_t writer_ = -1;
};

class RecordWalkTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { takeIoFailure(); }
  testkit::TempDir dir;
};

std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

TEST_P(RecordWalkTest, SkipsAsReadingWould) {
  const std::string content = patterned(200'000);
  struct Case {
    std::uint64_t first;  // skipped from 0
    std::uint64_t second;
    std::uint64_t skipped;  // by the second
    int failure;
  } cases[] = {
      {0, 0, 0, 0},
      {10, 5, 5, 0},                          // within the read-ahead
      {10, 70'000, 70'000, 0},                // past it by less than a buffer: read
      {10, 150'000, 150'000, 0},              // past it by more: sought
      {150'000, 60'000, 49'999, shortRead},   // past the end by a read
      {199'998, 1, 1, 0},                     // to the very end
      {100'000, 100'000, 99'999, shortRead},  // one byte past it
      {0, 1u << 31, 199'999, shortRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Input in(dir, content, GetParam());
    BinaryFile f;
    ASSERT_TRUE(openBinaryInput(f, in.name()));
    unsigned char one = 0;
    ASSERT_EQ(readBytes(f, &one, 1), 1u);  // so that the read-ahead holds bytes
    EXPECT_EQ(skipBytes(f, c.first), c.first);
    EXPECT_EQ(takeIoFailure(), 0);
    EXPECT_EQ(skipBytes(f, c.second), c.skipped);
    EXPECT_EQ(takeIoFailure(), c.failure);
    const std::uint64_t at = 1 + c.first + c.skipped;
    EXPECT_EQ(filePosition(f), at);
    if (at < content.size()) {
      ASSERT_EQ(readBytes(f, &one, 1), 1u);
      EXPECT_EQ(one, static_cast<unsigned char>(content[at]));
    }
    closeFile(f);
    EXPECT_EQ(takeIoFailure(), 0);
  }
}

struct WalkCase {
  const char* name;
  std::string packet;
  std::vector<std::uint64_t> offsets;  // of the whole records
  WalkEnd end;
  std::uint64_t breakAt = 0;  // where the record that breaks begins
  std::uint64_t headerBytes = 0;
  std::uint64_t missing = 0;
};

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::uint64_t> every(std::uint64_t first, std::uint64_t step, std::size_t n) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(first + i * step);
  return out;
}

// The offsets of records of the lengths given, by turns, n times over.
std::vector<std::uint64_t> offsetsOf(const std::vector<std::uint64_t>& lengths, std::size_t n) {
  std::vector<std::uint64_t> out;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint64_t length : lengths) {
      out.push_back(at);
      at += length;
    }
  }
  return out;
}

std::vector<WalkCase> walkCases() {
  const std::string request = header({.fromNode = 3101, .mainType = 20, .listLength = 2, .bodyLength = 1}) +
                              bytes({0x65, 0x00, 0xCA, 0x00, 0x00});
  const std::string distribution =
      header({.fromNode = 3101, .fromUser = 1, .mainType = 9, .minorType = 42, .listLength = 1, .bodyLength = 3}) +
      bytes({0x1D, 0x0C}) + "abc";
  // Addressed to node 5: the list is absent whatever listLength says, and 6 bytes of body follow.
  const std::string addressed =
      header({.toNode = 5, .mainType = 2, .listLength = 300, .bodyLength = 6}) + bytes("Hi\0xyz");
  return {
      {"an empty file", "", {}, WalkEnd::whole},
      {"a request record", request, {0}, WalkEnd::whole},
      {"a distribution record", distribution, {0}, WalkEnd::whole},
      {"a record with a list length but no list", addressed, {0}, WalkEnd::whole},
      {"two records", request + distribution, {0, 29}, WalkEnd::whole},
      {"two records, the other order", distribution + request, {0, 29}, WalkEnd::whole},
      {"a body larger than a file buffer",
       header({.toNode = 1, .bodyLength = 100'000}) + patterned(100'000) + request,
       {0, 100'024},
       WalkEnd::whole},
      {"cut inside the first header", request.substr(0, 10), {}, WalkEnd::insideHeader, 0, 10},
      {"cut inside the second header", request + request.substr(0, 23), {0}, WalkEnd::insideHeader, 29, 23},
      {"cut inside a list", request + request.substr(0, 25), {0}, WalkEnd::pastEnd, 29, 0, 4},
      {"cut inside a body", distribution.substr(0, 28), {}, WalkEnd::pastEnd, 0, 0, 1},
      {"a byte too many", request + "x", {0}, WalkEnd::insideHeader, 29, 1},
      // Many records, so that they run across the ends of what is read ahead at a time.
      {"five thousand alike", repeated(request, 5000), every(0, 29, 5000), WalkEnd::whole},
      {"three kinds by turns", repeated(request + distribution + addressed, 2000), offsetsOf({29, 29, 30}, 2000),
       WalkEnd::whole},
      {"three thousand, then one cut inside its body", repeated(request, 3000) + distribution.substr(0, 28),
       every(0, 29, 3000), WalkEnd::pastEnd, 3000 * 29, 0, 1},
      {"three thousand, then one cut inside its header", repeated(request, 3000) + request.substr(0, 7),
       every(0, 29, 3000), WalkEnd::insideHeader, 3000 * 29, 7},
  };
}

TEST_P(RecordWalkTest, WalksEveryRecordToTheEndOrItsBreak) {
  for (const WalkCase& c : walkCases()) {
    SCOPED_TRACE(c.name);
    Input in(dir, c.packet, GetParam());
    BinaryFile f;
    ASSERT_TRUE(openBinaryInput(f, in.name()));
    RecordWalk walk;
    std::vector<std::uint64_t> offsets;
    while (nextRecord(f, walk)) offsets.push_back(walk.offset);
    EXPECT_EQ(pendingIoFailure(), 0);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(walk.records, c.offsets.size());
    EXPECT_EQ(static_cast<int>(walk.end), static_cast<int>(c.end));
    if (c.end != WalkEnd::whole) {
      EXPECT_EQ(walk.offset, c.breakAt);
      EXPECT_EQ(walk.headerBytes, c.headerBytes);
      EXPECT_EQ(walk.missing, c.missing);
    }
    EXPECT_FALSE(nextRecord(f, walk));  // an ended walk stays ended
    closeFile(f);

    // The walk to the end alone ends where the walk record by record does.
    Input again(dir, c.packet, GetParam());
    ASSERT_TRUE(openBinaryInput(f, again.name()));
    RecordWalk whole;
    walkToEnd(f, whole);
    EXPECT_EQ(pendingIoFailure(), 0);
    EXPECT_EQ(whole.records, walk.records);
    EXPECT_EQ(static_cast<int>(whole.end), static_cast<int>(walk.end));
    EXPECT_EQ(whole.offset, walk.offset);
    EXPECT_EQ(whole.next, walk.next);
    EXPECT_EQ(whole.headerBytes, walk.headerBytes);
    EXPECT_EQ(whole.missing, walk.missing);
    unsigned char wholeHeader[headerSize], walkHeader[headerSize];
    encodeHeader(whole.header, wholeHeader);
    encodeHeader(walk.header, walkHeader);
    EXPECT_EQ(std::string(wholeHeader, wholeHeader + headerSize), std::string(walkHeader, walkHeader + headerSize));
    closeFile(f);
  }
}

INSTANTIATE_TEST_SUITE_P(RegularAndPipe, RecordWalkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "RegularFile"; });

// A system call of the skip or the walk that fails: the skip stops where the call failed, the walk
// ends as failed, and the code and the platform's number are those of the call. Each call is
// swapped in the seam once the file is open. A skip that goes a buffer's length or more past the
// read-ahead seeks, and skips nothing when that fails; a shorter one reads, and stops at the end of
// what was read ahead.
TEST(RecordWalk, AFailingCallEndsTheSkipOrTheWalkWithItsCause) {
  testkit::TempDir dir;
  const std::string packet = header({.toNode = 1, .bodyLength = 300'000}) + patterned(300'000);
  testkit::writeFile(dir.file("p.pkt"), packet);
  const SystemCalls saved = systemCalls;
  const auto failFstat = [] { systemCalls.fstat = [](int, struct stat*) { return errno = ENOMEM, -1; }; };
  const auto failLseek = [] { systemCalls.lseek = [](int, off_t, int) { return errno = ENOMEM, off_t{-1}; }; };
  const auto failRead = [] { systemCalls.read = [](int, void*, std::size_t) { return errno = ENOMEM, ssize_t{-1}; }; };
  struct Case {
    const char* name;
    void (*fail)();
    bool walk;               // the failure is met by the walk's read of a header, not by a skip
    std::uint64_t skip;      // the skip asked for, after one byte read
    std::uint64_t position;  // where the failed skip leaves the file
  } cases[] = {
      {"fstat of a long skip", failFstat, false, 200'000, 1},
      {"lseek of a long skip", failLseek, false, 200'000, 1},
      {"read of a short skip", failRead, false, 90'000, fileBufferSize},
      {"read of the walk", failRead, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryFile f;
    ASSERT_TRUE(openBinaryInput(f, dir.file("p.pkt")));
    if (!c.walk) {
      unsigned char one = 0;
      ASSERT_EQ(readBytes(f, &one, 1), 1u);
      c.fail();
      EXPECT_EQ(skipBytes(f, c.skip), c.position - 1);
      systemCalls = saved;
      EXPECT_EQ(failedErrno(pendingIoFailure()), ENOMEM);
      EXPECT_NE(takeIoFailure(), 0);
      EXPECT_EQ(filePosition(f), c.position);
    } else {
      c.fail();
      RecordWalk walk;
      EXPECT_FALSE(nextRecord(f, walk));
      systemCalls = saved;
      EXPECT_EQ(static_cast<int>(walk.end), static_cast<int>(WalkEnd::failed));
      EXPECT_NE(walk.failure, 0);
      EXPECT_EQ(walk.cause, ENOMEM);
      EXPECT_EQ(pendingIoFailure(), 0);
    }
    closeFile(f);
    takeIoFailure();
  }
  systemCalls = saved;
}

// A skip of nothing, or from the very start, needs no byte read: the position is where it says.
TEST(RecordWalk, ASkipFromTheStartOfAFile) {
  testkit::TempDir dir;
  testkit::writeFile(dir.file("p"), "0123456789");
  BinaryFile f;
  ASSERT_TRUE(openBinaryInput(f, dir.file("p")));
  EXPECT_EQ(skipBytes(f, 0), 0u);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(skipBytes(f, 5), 5u);
  EXPECT_EQ(takeIoFailure(), 0);
  char c = 0;
  ASSERT_EQ(readBytes(f, &c, 1), 1u);
  EXPECT_EQ(c, '5');
  closeFile(f);
  EXPECT_EQ(takeIoFailure(), 0);
}

// A file that grows while it is read, as a packet still being written does: a skip goes as far as
// the file goes now.
TEST(RecordWalk, AFileThatGrowsIsSkippedToItsEndOfNow) {
  testkit::TempDir dir;
  testkit::writeFile(dir.file("p"), "0123456789");
  BinaryFile f;
  ASSERT_TRUE(openBinaryInput(f, dir.file("p")));
  char c = 0;
  ASSERT_EQ(readBytes(f, &c, 1), 1u);
  testkit::writeFile(dir.file("p"), "0123456789" + patterned(200'000));
  EXPECT_EQ(skipBytes(f, 150'000), 150'000u);
  EXPECT_EQ(takeIoFailure(), 0);
  ASSERT_EQ(readBytes(f, &c, 1), 1u);
  EXPECT_EQ(static_cast<unsigned char>(c), static_cast<unsigned char>(patterned(200'000)[150'001 - 10]));
  closeFile(f);
  EXPECT_EQ(takeIoFailure(), 0);
}

// A file just written is skipped from its position, as it would be read there: at its end, nothing
// is left, and every byte written stays.
TEST(RecordWalk, AFileJustWrittenIsSkippedFromItsPosition) {
  testkit::TempDir dir;
  BinaryFile f;
  ASSERT_TRUE(createBinaryOutput(f, dir.file("out")));
  ASSERT_TRUE(writeBytes(f, "abcdef", 6));
  EXPECT_EQ(skipBytes(f, 3), 0u);
  EXPECT_EQ(takeIoFailure(), shortRead);
  EXPECT_EQ(filePosition(f), 6u);
  closeFile(f);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("out")), "abcdef");
}

// A body of 4 GiB - 1 in a sparse file: skipped by one seek, never read.
TEST(RecordWalk, ASparseBodyOfFourGiBIsSkippedBySeeking) {
  testkit::TempDir dir;
  const std::string name = dir.file("big.pkt");
  testkit::writeFile(name, header({.toNode = 1, .mainType = 9, .bodyLength = 0xFFFFFFFF}));
  for (const std::uint64_t extra : {0, 1}) {
    SCOPED_TRACE(extra ? "one byte short" : "whole");
    ASSERT_EQ(truncate(name.c_str(), static_cast<off_t>(24 + 0xFFFFFFFFull - extra)), 0);
    BinaryFile f;
    ASSERT_TRUE(openBinaryInput(f, name));
    RecordWalk walk;
    EXPECT_EQ(nextRecord(f, walk), extra == 0);
    EXPECT_FALSE(nextRecord(f, walk));
    EXPECT_EQ(static_cast<int>(walk.end), static_cast<int>(extra ? WalkEnd::pastEnd : WalkEnd::whole));
    EXPECT_EQ(walk.missing, extra);
    EXPECT_EQ(walk.header.bodyLength, 0xFFFFFFFFu);
    closeFile(f);
    EXPECT_EQ(takeIoFailure(), 0);
  }
}

TEST(TargetKind, PlainlyAnotherKindIsToldFromTheFileAlone) {
  testkit::TempDir dir;
  const std::string request =
      header({.fromNode = 3101, .mainType = 20, .listLength = 1, .bodyLength = 1}) + bytes({0x05, 0x00, 0x00});
  std::string manyRecords;
  for (int i = 0; i < 4096; ++i) manyRecords += header({.toNode = 1});
  struct Case {
    const char* name;
    std::string content;
    bool notAPacket;
    bool notANodeList;
  } cases[] = {
      {"a packet", request + request, false, false},
      {"an empty file", "", false, false},
      {"a node list", testkit::nodeList({3101, 1, 65535, 0}), true, false},
      {"a node list of text-like bytes without a line end", std::string(20, 'A'), true, false},
      {"a connection list", "Connection list\r\nX1234 rest\r\n", true, true},
      {"LF line ends and a tab", "Connection\tlist of the net\nX1\n", true, true},
      {"LF line ends alone", "Connection list\nX1234 rest\nX123\n", true, true},
      {"tabs but no line end", "Connection\tlist\tof the net", true, false},
      {"a text of 14 bytes", "X1234 rest\r\nX\r", true, false},
      {"a text of 16 bytes", "X1234 rest\r\nX12\r", true, true},
      {"a text ending in 1Ah", std::string("X1234 rest\r\nX12\r\n\x1A", 18), true, true},
      {"an odd size", "abc", true, true},
      {"a byte outside text in the first 4 KiB", "X1234 rest\r\n\x01X12\r\n\r\n", true, false},
      {"a line end as the last of the first 4 KiB", std::string(4095, 'a') + "\n", true, true},
      {"a byte outside text after the first 4 KiB", "ab\r\n" + std::string(4092, 'a') + "\x01x", true, true},
      {"a packet cut short", request.substr(0, 26), true, false},
      {"4,096 whole records, then a broken one", manyRecords + "x", false, true},
      {"4,095 whole records, then a broken one", manyRecords.substr(24) + "x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::writeFile(dir.file("t"), c.content);
    EXPECT_EQ(plainlyNotOfKind(dir.file("t"), OutputKind::packet), c.notAPacket);
    EXPECT_EQ(plainlyNotOfKind(dir.file("t"), OutputKind::nodeList), c.notANodeList);
    EXPECT_EQ(pendingIoFailure(), 0);
    EXPECT_EQ(testkit::readFile(dir.file("t")), c.content);
  }
  // Never refused: standard output, a missing file, a device, a FIFO, a file the runner may not read
  // (as root, only a folder cannot be read as a file).
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("t", dir.file("link").c_str()), 0);
  for (const std::string& name :
       {std::string(), dir.file("missing"), std::string("/dev/null"), dir.file("fifo"), dir.path()}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(plainlyNotOfKind(name, OutputKind::packet));
    EXPECT_FALSE(plainlyNotOfKind(name, OutputKind::nodeList));
  }
  // A link is followed to the file it names.
  testkit::writeFile(dir.file("t"), "abc");
  EXPECT_TRUE(plainlyNotOfKind(dir.file("link"), OutputKind::nodeList));
}

}  // namespace
