// SPDX-License-Identifier: MIT
// The binary file layer over real files: open failures, transfers of every size, block copies, the
// codes of failed transfers, and outputs that reach their name only whole.
#include "common/binfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/syscalls.h"
#include "common/textinput.h"
#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/testkit.h"

namespace {

// Runs binary inputs and outputs against real files in a temporary directory and checks the bytes
// that arrive as well as the failure code left pending. A test makes a call, then takes the code
// with takeIoFailure, which also clears it, so that the next check sees only its own failure.
// Errors that a real disk seldom gives are produced by swapping entries of the shared systemCalls
// table for a while. The last test needs no files: it asks the maps from system error numbers to
// codes directly.
class BinaryFileTest : public ::testing::Test {
 protected:
  // The pending code belongs to the process, not to this object, so one left behind would reach
  // the next test.
  void TearDown() override { takeIoFailure(); }
  testkit::TempDir dir;
};

TEST_F(BinaryFileTest, OpenFailuresGiveTheirCodes) {
  testkit::writeFile(dir.file("ro"), "xy");
  chmod(dir.file("ro").c_str(), 0444);
  struct Case {
    std::string name;
    // The code expected to be pending after the call, 0 where the call must succeed.
    int input;   // openBinaryInput
    int output;  // createBinaryOutput
  } cases[] = {
      {dir.file("missing"), fileNotFound, 0},
      {dir.file("no/such/file"), pathNotFound, pathNotFound},
      {dir.file("ro"), 0, accessDenied},  // an input is only read; an output must be written
      {dir.path(), accessDenied, accessDenied},
      {dir.file(std::string(5000, 'n')), pathNotFound, pathNotFound},
      {dir.file(std::string("ro\0x", 4)), fileNotFound, pathNotFound},  // never the file "ro"
  };
  for (const Case& c : cases) {
    // Cut to 80 characters, so that the name of 5000 does not fill the trace.
    SCOPED_TRACE(c.name.substr(0, 80));
    BinaryFile f;
    // The input comes first because closing the output puts a file in place: after that, "missing"
    // would exist.
    EXPECT_EQ(openBinaryInput(f, c.name), c.input == 0);
    EXPECT_EQ(takeIoFailure(), c.input);
    // Closing a file that is not open makes fileNotOpen pending, which would spoil the next check.
    if (f.binding != FileBinding::closed) closeFile(f);
    EXPECT_EQ(createBinaryOutput(f, c.name), c.output == 0);
    EXPECT_EQ(takeIoFailure(), c.output);
    if (f.binding != FileBinding::closed) closeFile(f);
  }
  EXPECT_EQ(testkit::readFile(dir.file("ro")), "xy");  // never truncated
  BinaryFile in;
  ASSERT_TRUE(openBinaryInput(in, dir.file("ro")));
  char got[3] = {};
  // Asks for three bytes of a file of two: the two are delivered and the shortage is reported as
  // shortRead. Once that code is taken, the close reports nothing.
  EXPECT_EQ(readBytes(in, got, 3), 2u);
  EXPECT_EQ(std::string(got, 2), "xy");
  EXPECT_EQ(takeIoFailure(), shortRead);
  closeFile(in);
  EXPECT_EQ(takeIoFailure(), 0);
}

// An output is written to a new file beside its target, which has no name until its close puts it
// in place; with a failure pending at the close the new file is gone and the target keeps its bytes.
// While the target does not exist, its name opens the new file.
TEST_F(BinaryFileTest, AnOutputReachesItsNameOnlyWhenClosedWhole) {
  const auto entries = [this] { return testkit::entriesOf(dir.path()); };
  // The new file has no entry in the directory, so it is looked for through the process that holds
  // it open.
  const auto held = [this] { return testkit::newFilesHeldBy(getpid(), dir.path()); };
  testkit::writeFile(dir.file("old"), "old bytes");
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "a failure pending at the close" : "a clean close");
    BinaryFile out;
    ASSERT_TRUE(createBinaryOutput(out, dir.file("old")));
    ASSERT_TRUE(writeBytes(out, "new", 3));
    // Moves the three bytes out of the buffer, so that reading the held file below can see them.
    flushFile(out);
    EXPECT_EQ(testkit::readFile(dir.file("old")), "old bytes");
    EXPECT_EQ(entries(), std::vector<std::string>{"old"});
    ASSERT_EQ(held().size(), 1u);
    EXPECT_EQ(testkit::readFile(held()[0]), "new");
    // The code is set from outside and does not come from this output: a failure pending from
    // elsewhere also keeps the close from replacing the target.
    if (failed) setIoFailure(writeFault);
    closeFile(out);
    EXPECT_EQ(takeIoFailure(), failed ? writeFault : 0);
    EXPECT_EQ(testkit::readFile(dir.file("old")), failed ? "old bytes" : "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"old"});
    EXPECT_TRUE(held().empty());
    // The clean pass has replaced the target, and the second pass needs its old bytes again.
    testkit::writeFile(dir.file("old"), "old bytes");
  }
  BinaryFile out, in;
  ASSERT_TRUE(createBinaryOutput(out, dir.file("missing")));
  ASSERT_TRUE(openBinaryInput(in, dir.file("missing")));
  EXPECT_TRUE(sameOpenFile(in, out));
  closeFile(in);
  closeFile(out);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("missing")), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"missing", "old"}));
  EXPECT_TRUE(held().empty());
}

TEST_F(BinaryFileTest, ManySmallAndLargeTransfersKeepEveryByteInOrder) {
  std::string want;
  // The term i / 256 shifts the pattern by one for each block of 256: byte 0 is 0 and byte 256 is
  // 1793, which is 1 in eight bits. Neighbouring blocks therefore differ, and a repeated or
  // swapped one shows.
  for (int i = 0; i < 300000; ++i) want.push_back(static_cast<char>(i * 7 + i / 256));
  BinaryFile out;
  ASSERT_TRUE(createBinaryOutput(out, dir.file("f")));
  std::size_t at = 0;
  // The steps run 1, 4, 13, 40 and so on up to 88573, then 265719 % 200003 + 1 = 65717. The
  // thirteenth write is cut to the 101429 bytes that are left.
  for (std::size_t step = 1; at < want.size(); step = step * 3 % 200003 + 1) {
    std::size_t n = std::min(step, want.size() - at);
    ASSERT_TRUE(writeBytes(out, want.data() + at, n));
    at += n;
    // Nothing is flushed in between, so the position must count bytes still held back too.
    EXPECT_EQ(filePosition(out), at);
  }
  EXPECT_EQ(fileSizeOf(out), want.size());
  closeFile(out);
  ASSERT_EQ(takeIoFailure(), 0);
  ASSERT_EQ(testkit::readFile(dir.file("f")), want);

  BinaryFile in;
  ASSERT_TRUE(openBinaryInput(in, dir.file("f")));
  std::string got(want.size(), '\0');
  at = 0;
  // These steps run 1, 6, 31, 156 and on, so the reads do not line up with the pieces that were
  // written.
  for (std::size_t step = 1; !atFileEnd(in); step = step * 5 % 100003 + 1) {
    std::size_t n = std::min(step, want.size() - at);
    ASSERT_EQ(readBytes(in, got.data() + at, n), n);
    at += n;
  }
  EXPECT_EQ(got, want);
  char extra[4];
  EXPECT_EQ(readBytes(in, extra, 4), 0u);
  EXPECT_EQ(takeIoFailure(), shortRead);
  closeFile(in);
}

TEST_F(BinaryFileTest, CopyBytesMovesExactlyTheBytesAskedFor) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // 251 does not divide a power of two: 65536 % 251 is 25, so a block of that size put in the
  // wrong place changes the bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  testkit::writeFile(dir.file("in"), data);
  BinaryFile in, out;
  ASSERT_TRUE(openBinaryInput(in, dir.file("in")));
  ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
  char head[5];
  readBytes(in, head, 5);  // a read-ahead is pending when the copy starts
  writeBytes(out, head, 5);
  EXPECT_EQ(copyBytes(in, out, 2 * 1024 * 1024), 2u * 1024 * 1024);
  char one;
  // A single byte between two block copies checks that both files stand where the first copy
  // should have left them.
  readBytes(in, &one, 1);
  writeBytes(out, &one, 1);
  // Asks for more than is left. Of 3145745 bytes, 2097152 were copied and 5 + 1 read singly, so
  // 1048587 remain.
  EXPECT_EQ(copyBytes(in, out, data.size()), data.size() - 2 * 1024 * 1024 - 6);
  // Has to be taken before out is closed: with a failure pending, the close would discard the new
  // file.
  EXPECT_EQ(takeIoFailure(), shortRead);
  closeFile(in);
  closeFile(out);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("out")), data);
}

TEST_F(BinaryFileTest, FailedWriteBreaksTheFileForGood) {
  BinaryFile out;
  ASSERT_TRUE(createBinaryOutput(out, "/dev/full"));
  // Writes to /dev/full fail as on a full disk. Two bytes fit in the buffer, so the failure
  // appears only when the close writes them out.
  writeBytes(out, "ab", 2);
  closeFile(out);
  EXPECT_EQ(takeIoFailure(), shortWrite);

  ASSERT_TRUE(createBinaryOutput(out, "/dev/full"));
  std::string block(fileBufferSize * 2, 'x');
  // Twice the buffer's size cannot be held back, so this call itself meets the failure.
  EXPECT_FALSE(writeBytes(out, block.data(), block.size()));
  EXPECT_EQ(takeIoFailure(), shortWrite);
  // One byte would fit in a buffer, yet it is refused with the same code, although the first
  // report was already taken.
  EXPECT_FALSE(writeBytes(out, "a", 1));
  EXPECT_EQ(takeIoFailure(), shortWrite);
  closeFile(out);
  takeIoFailure();
}

TEST_F(BinaryFileTest, ClosedFileGives103) {
  BinaryFile f;
  char c;
  EXPECT_EQ(readBytes(f, &c, 1), 0u);
  EXPECT_EQ(takeIoFailure(), fileNotOpen);
  EXPECT_FALSE(writeBytes(f, &c, 1));
  EXPECT_EQ(takeIoFailure(), fileNotOpen);
  closeFile(f);
  EXPECT_EQ(takeIoFailure(), fileNotOpen);
}

// Makes every call of one kind fail with the given errno while it lives.
struct FailingCalls {
  explicit FailingCalls(SystemCalls calls) { systemCalls = calls; }
  // Puts back the plain table, not the one found at the start, so these objects must not be
  // nested: the end of an inner one would end the outer one's effect.
  ~FailingCalls() { systemCalls = posixSystemCalls(); }
};

// At namespace scope so that the replacement calls can read it without a capture. They read it
// when called, so it is set before each round.
int injectedErrno = 0;

TEST_F(BinaryFileTest, PlatformFailuresOfTransfersGiveTheirCodes) {
  struct Case {
    int err;
    int onWrite;
    int onRead;
  } cases[] = {
      {EIO, writeFault, readFault},
      {ENOSPC, shortWrite, generalFailure},
      {EDQUOT, shortWrite, generalFailure},
      {EFBIG, shortWrite, generalFailure},
      {EROFS, writeProtected, generalFailure},
      {EBADF, fileNotOpen, fileNotOpen},
      {ENXIO, driveNotReady, driveNotReady},
      {EINVAL, generalFailure, generalFailure},
  };
  testkit::writeFile(dir.file("in"), "abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    injectedErrno = c.err;
    SystemCalls calls = posixSystemCalls();
    calls.write = [](int, const void*, std::size_t) -> ssize_t {
      errno = injectedErrno;
      return -1;
    };
    calls.read = [](int, void*, std::size_t) -> ssize_t {
      errno = injectedErrno;
      return -1;
    };
    // Opened while the real calls are in place, so that only the transfers fail.
    BinaryFile out, in;
    ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
    ASSERT_TRUE(openBinaryInput(in, dir.file("in")));
    {
      FailingCalls failing(calls);
      writeBytes(out, "xy", 2);
      // The two bytes may still be held back; the flush forces the write that fails.
      flushFile(out);
      EXPECT_EQ(takeIoFailure(), c.onWrite);
      char buffer[4];
      EXPECT_EQ(readBytes(in, buffer, 4), 0u);
      EXPECT_EQ(takeIoFailure(), c.onRead);
    }
    closeFile(in);
    closeFile(out);
    // The closes run with the real calls again; what they report is not checked, only cleared for
    // the next case.
    takeIoFailure();
  }
}

// Every open and create, whatever the system's number: the disk full 101, and a device failure or
// any number without a code of its own 162, never the number itself.
TEST_F(BinaryFileTest, PlatformFailuresOfOpensGiveTheirCodes) {
  // One code serves all three openers, whether they read or write. EROFS is accessDenied here,
  // while a failed write gives writeProtected for it.
  struct Case {
    int err;
    int code;
  } cases[] = {
      {ENOSPC, shortWrite},     {EDQUOT, shortWrite},        {EFBIG, shortWrite},        {EIO, generalFailure},
      {EINVAL, generalFailure}, {EOVERFLOW, generalFailure}, {EMFILE, tooManyOpenFiles}, {ENFILE, tooManyOpenFiles},
      {EACCES, accessDenied},   {EROFS, accessDenied},       {ELOOP, pathNotFound},      {ENXIO, driveNotReady},
  };
  testkit::writeFile(dir.file("in"), "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    injectedErrno = c.err;
    SystemCalls calls = posixSystemCalls();
    calls.open = [](const char*, int, mode_t) -> int {
      errno = injectedErrno;
      return -1;
    };
    FailingCalls failing(calls);
    BinaryFile out, in;
    TextFile text;
    EXPECT_FALSE(createBinaryOutput(out, dir.file("new")));
    EXPECT_EQ(takeIoFailure(), c.code) << "createBinaryOutput";
    EXPECT_FALSE(openBinaryInput(in, dir.file("in")));
    EXPECT_EQ(takeIoFailure(), c.code) << "openBinaryInput";
    EXPECT_FALSE(openTextInput(text, dir.file("in")));
    EXPECT_EQ(takeIoFailure(), c.code) << "openTextInput";
  }
  // A create that failed must leave no file under its name.
  EXPECT_FALSE(testkit::fileExists(dir.file("new")));
}

// No number the system can give becomes an exit status of its own: each map gives only the codes
// that the tools document.
TEST(FailureCodes, EveryErrorNumberGivesADocumentedCode) {
  const std::set<int> onOpen = {fileNotFound, pathNotFound,  tooManyOpenFiles, accessDenied,
                                shortWrite,   driveNotReady, generalFailure};
  const std::set<int> onRead = {fileNotOpen, driveNotReady, readFault, generalFailure};
  const std::set<int> onWrite = {shortWrite, fileNotOpen, writeProtected, driveNotReady, writeFault, generalFailure};
  // Linux returns errors from system calls as -1 to -4095, so this covers the whole range,
  // including numbers that have no name.
  for (int err = 1; err < 4096; ++err) {
    SCOPED_TRACE(err);
    // The map takes the name as well: a missing file and a missing directory both give ENOENT, but
    // have different codes.
    EXPECT_EQ(onOpen.count(openFailureCode(err, "/nowhere/x")), 1u) << openFailureCode(err, "/nowhere/x");
    EXPECT_EQ(onRead.count(readFailureCode(err)), 1u) << readFailureCode(err);
    EXPECT_EQ(onWrite.count(writeFailureCode(err)), 1u) << writeFailureCode(err);
  }
}

}  // namespace
