// SPDX-License-Identifier: MIT
// Where an output goes, through binfile's creates: the hidden named file where the file system has
// no anonymous files, names planted at the new file's name, the mode a new target gets, the files
// that stay in place, and the table of places.
#include "common/outputplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/binfile.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/testkit.h"

namespace {

// The seam as a test sets it, put back at every end.
struct Seam {
  explicit Seam(SystemCalls calls) { systemCalls = calls; }
  ~Seam() { systemCalls = posixSystemCalls(); }
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;
};

// How the seam's openAt behaves in a test: the errno that an anonymous create gets, and what is put
// at the name of the first exclusive create before it is made.
int refusedTmpfile = 0;
enum class Plant : std::uint8_t { nothing, file, link };
Plant plant = Plant::nothing;
std::string victim;
std::vector<std::string> excluded;  // the names of the creates by name, in order

int testOpenAt(int folder, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && refusedTmpfile != 0) {
    errno = refusedTmpfile;
    return -1;
  }
  // A create by name: the hidden named file.
  if ((flags & O_CREAT) != 0 && (flags & O_TMPFILE) != O_TMPFILE) {
    excluded.emplace_back(path);
    if (excluded.size() == 1 && plant == Plant::file) {
      const int planted = ::openat(folder, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      EXPECT_EQ(::write(planted, "planted", 7), 7);
      ::close(planted);
    }
    if (excluded.size() == 1 && plant == Plant::link) {
      EXPECT_EQ(::symlinkat(victim.c_str(), folder, path), 0);
    }
  }
  return ::openat(folder, path, flags, mode);
}

class OutputPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    refusedTmpfile = 0;
    plant = Plant::nothing;
    excluded.clear();
  }
  void TearDown() override { takeIoFailure(); }
  testkit::TempDir dir;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Where the file system refuses an anonymous file (each errno Linux gives for that), the new file
// is a hidden file of the folder, the runner's own with mode 0600 while it is written, named over
// the target at the close; with a failure pending it is removed and the target stays.
TEST_F(OutputPlaceTest, WithoutAnonymousFilesTheNewFileIsHiddenAndTheRunnersOwnUntilItsClose) {
  SystemCalls calls = posixSystemCalls();
  calls.openAt = testOpenAt;
  for (int refusal : {EOPNOTSUPP, EISDIR, EINVAL}) {
    for (bool failed : {false, true}) {
      SCOPED_TRACE(std::to_string(refusal) + (failed ? ", a failure pending at the close" : ", a clean close"));
      refusedTmpfile = refusal;
      excluded.clear();
      testkit::writeFile(dir.file("out"), "old bytes");
      ASSERT_EQ(chmod(dir.file("out").c_str(), 0644), 0);
      Seam seam(calls);
      BinaryFile out;
      ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
      ASSERT_EQ(excluded.size(), 1u);
      const std::string hidden = excluded[0];
      EXPECT_EQ(hidden.substr(0, 5), ".out.");
      EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{hidden, "out"}));
      EXPECT_EQ(modeOf(dir.file(hidden)), 0600u);
      ASSERT_TRUE(writeBytes(out, "new", 3));
      flushFile(out);
      EXPECT_EQ(testkit::readFile(dir.file(hidden)), "new");
      EXPECT_EQ(modeOf(dir.file(hidden)), 0600u);
      if (failed) setIoFailure(writeFault);
      closeFile(out);
      EXPECT_EQ(takeIoFailure(), failed ? writeFault : 0);
      EXPECT_EQ(testkit::readFile(dir.file("out")), failed ? "old bytes" : "new");
      EXPECT_EQ(modeOf(dir.file("out")), 0644u);
      EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"out"});
    }
  }
}

// A file or a link planted at the hidden name before its create is never opened: the create is
// exclusive, and a fresh name is tried. The planted file keeps its bytes, the file a link names is
// untouched, and the output reaches its name.
TEST_F(OutputPlaceTest, ANamePlantedAtTheHiddenNameIsNeverOpened) {
  SystemCalls calls = posixSystemCalls();
  calls.openAt = testOpenAt;
  testkit::TempDir elsewhere;
  victim = elsewhere.file("victim");
  for (Plant planted : {Plant::file, Plant::link}) {
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(planted == Plant::file ? "a file" : "a link") +
                   (existed ? " beside an existing target" : " beside a new target"));
      testkit::TempDir folder;
      testkit::writeFile(victim, "the victim's");
      if (existed) testkit::writeFile(folder.file("out"), "old bytes");
      refusedTmpfile = EOPNOTSUPP;
      plant = planted;
      excluded.clear();
      {
        Seam seam(calls);
        BinaryFile out;
        ASSERT_TRUE(createBinaryOutput(out, folder.file("out")));
        ASSERT_TRUE(writeBytes(out, "new", 3));
        closeFile(out);
        EXPECT_EQ(takeIoFailure(), 0);
      }
      ASSERT_EQ(excluded.size(), 2u);
      EXPECT_NE(excluded[0], excluded[1]);
      EXPECT_EQ(testkit::readFile(folder.file("out")), "new");
      EXPECT_EQ(testkit::readFile(victim), "the victim's");
      if (planted == Plant::file) {
        EXPECT_EQ(testkit::readFile(folder.file(excluded[0])), "planted");
      }
      struct stat st {};
      ASSERT_EQ(lstat(folder.file(excluded[0]).c_str(), &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), planted == Plant::link);
      EXPECT_EQ(testkit::entriesOf(folder.path()), (std::vector<std::string>{excluded[0], "out"}));
    }
  }
}

// A set-id target of another owner: a new file without a name is given that owner and group, then
// the mode with its set-id bits, after its last byte; a hidden named one could be written by that
// owner meanwhile, so there the target is written in place, and keeps owner, group and mode.
TEST_F(OutputPlaceTest, ASetIdTargetOfAnotherOwnerIsWrittenInPlaceWhereTheNewFileWouldHaveAName) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file another owner";
  SystemCalls calls = posixSystemCalls();
  calls.openAt = testOpenAt;
  for (int refusal : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal == 0 ? "anonymous" : "a hidden named file");
    refusedTmpfile = refusal;
    testkit::writeFile(dir.file("out"), "old bytes");
    ASSERT_EQ(chown(dir.file("out").c_str(), 65534, 100), 0);
    ASSERT_EQ(chmod(dir.file("out").c_str(), 02755), 0);
    const ino_t before = inodeOf(dir.file("out"));
    {
      Seam seam(calls);
      BinaryFile out;
      ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
      ASSERT_TRUE(writeBytes(out, "new", 3));
      closeFile(out);
    }
    EXPECT_EQ(takeIoFailure(), 0);
    EXPECT_EQ(testkit::readFile(dir.file("out")), "new");
    EXPECT_EQ(inodeOf(dir.file("out")) == before, refusal != 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 02755u);
    EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"out"});
  }
}

// The default ACL of a folder as the system stores it: owner, group, mask and other permissions.
std::string defaultAcl(unsigned owner, unsigned group, unsigned mask, unsigned other) {
  std::string acl("\x02\0\0\0", 4);
  const auto entry = [&](unsigned tag, unsigned permissions) {
    const unsigned char bytes[8] = {
        static_cast<unsigned char>(tag), 0, static_cast<unsigned char>(permissions), 0, 0xFF, 0xFF, 0xFF, 0xFF};
    acl.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  };
  entry(0x01, owner);
  entry(0x04, group);
  entry(0x10, mask);
  entry(0x20, other);
  return acl;
}

// A new target gets the mode that an ordinary create in its folder gives: the umask, or the folder's
// default ACL, which overrides it; anonymous or through the hidden named file alike.
TEST_F(OutputPlaceTest, ANewTargetGetsTheModeOfAnOrdinaryCreateInItsFolder) {
  SystemCalls calls = posixSystemCalls();
  calls.openAt = testOpenAt;
  struct Row {
    std::string name;
    mode_t umask;
    std::string acl;  // the folder's default ACL, or none
  };
  const std::vector<Row> rows = {
      {"the umask 022", 022, ""},
      {"the umask 077", 077, ""},
      {"a default ACL rw- r-- mask rw- ---, the umask 077", 077, defaultAcl(6, 4, 6, 0)},
      {"a default ACL rw- rw- mask r-- r--, the umask 022", 022, defaultAcl(6, 6, 4, 4)},
  };
  for (const Row& row : rows) {
    for (int refusal : {0, EOPNOTSUPP}) {
      SCOPED_TRACE(row.name + (refusal == 0 ? ", anonymous" : ", a hidden named file"));
      testkit::TempDir folder;
      if (!row.acl.empty() &&
          setxattr(folder.path().c_str(), "system.posix_acl_default", row.acl.data(), row.acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(errno);
      }
      refusedTmpfile = refusal;
      const mode_t mask = umask(row.umask);
      const int touched = open(folder.file("touched").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      {
        Seam seam(calls);
        BinaryFile out;
        EXPECT_TRUE(createBinaryOutput(out, folder.file("out")));
        closeFile(out);
      }
      umask(mask);
      ASSERT_GE(touched, 0);
      close(touched);
      EXPECT_EQ(takeIoFailure(), 0);
      EXPECT_EQ(modeOf(folder.file("out")), modeOf(folder.file("touched")));
    }
  }
}

// A target that carries extended attributes a new file would not is written in place, and keeps
// them; so does one whose folder is written in place for other reasons (several names).
TEST_F(OutputPlaceTest, ATargetWithAttributesOfItsOwnIsWrittenInPlaceAndKeepsThem) {
  testkit::writeFile(dir.file("out"), "old bytes");
  if (setxattr(dir.file("out").c_str(), "user.origin", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
  }
  const ino_t before = inodeOf(dir.file("out"));
  BinaryFile out;
  ASSERT_TRUE(createBinaryOutput(out, dir.file("out")));
  // In place: emptied at once, and no new file anywhere.
  EXPECT_EQ(testkit::readFile(dir.file("out")), "");
  EXPECT_TRUE(testkit::newFilesHeldBy(getpid(), dir.path()).empty());
  ASSERT_TRUE(writeBytes(out, "new", 3));
  closeFile(out);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(dir.file("out")), "new");
  EXPECT_EQ(inodeOf(dir.file("out")), before);
  char value[8] = {};
  EXPECT_EQ(getxattr(dir.file("out").c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");
}

// Every file the tools may hold open at once can be an output with a place of its own; one more is
// refused with 4 before anything is made, and none is dropped from the list of new files.
TEST_F(OutputPlaceTest, AsManyOutputsAsOpenFilesHaveAPlaceAndOneMoreIsRefusedWhole) {
  BinaryFile outs[maxOpenFiles];
  for (std::size_t i = 0; i < maxOpenFiles; ++i) {
    ASSERT_TRUE(createBinaryOutput(outs[i], dir.file("out" + std::to_string(i)))) << i;
    ASSERT_TRUE(writeBytes(outs[i], "x", 1));
  }
  BinaryFile extra;
  EXPECT_FALSE(createBinaryOutput(extra, dir.file("extra")));
  EXPECT_EQ(takeIoFailure(), tooManyOpenFiles);
  EXPECT_EQ(testkit::newFilesHeldBy(getpid(), dir.path()).size(), maxOpenFiles);
  EXPECT_TRUE(testkit::entriesOf(dir.path()).empty());
  for (auto& out : outs) closeFile(out);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::entriesOf(dir.path()).size(), maxOpenFiles);
  EXPECT_FALSE(testkit::fileExists(dir.file("extra")));
}

// A target at a path as long as the system opens, whose own name fills a folder's entry: its new
// file's hidden name stays within the entry's bound, and no byte goes outside its buffer.
TEST_F(OutputPlaceTest, TheHiddenNameOfATargetOfTheLongestNameFitsItsEntry) {
  SystemCalls calls = posixSystemCalls();
  calls.openAt = testOpenAt;
  refusedTmpfile = EOPNOTSUPP;
  const std::string base(255, 'n');
  testkit::writeFile(dir.file(base), "old");
  {
    Seam seam(calls);
    BinaryFile out;
    ASSERT_TRUE(createBinaryOutput(out, dir.file(base)));
    ASSERT_EQ(excluded.size(), 1u);
    EXPECT_EQ(excluded[0].size(), 255u);
    EXPECT_EQ(excluded[0].substr(0, 248), "." + base.substr(0, 247));
    ASSERT_TRUE(writeBytes(out, "new", 3));
    closeFile(out);
  }
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(testkit::readFile(dir.file(base)), "new");
}

}  // namespace
