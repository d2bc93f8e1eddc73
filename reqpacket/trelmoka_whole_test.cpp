// SPDX-License-Identifier: MIT
// TRELMOKA's packet file reaches its name only whole: a new file beside the target takes the
// target's place, through a symbolic link and with the target's mode, owner and group; and where a
// new file would change what the name means, the file is written in place as it always was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/newfiles.h"
#include "testkit/realcause.h"
#include "testkit/testkit.h"

namespace {

using testkit::absent;
using testkit::TempDir;
using testkit::writeFile;

const std::string tool = TRELMOKA_PATH;
const std::string faulty = TRELMOKA_FAULTY_PATH;

const std::string nodeList = testkit::nodeList({101, 202});
const std::string dialogue =
    "File to Read in Node from? Input File Registered... Size: 1\r\n"
    "What Node should responses be sent to? Number of boards sending to: 2\r\n"
    " @101 @202Done!\r\n";
const std::string packet = testkit::requestRecord(3101, nodeList);
const std::string yesterday = testkit::requestRecord(42, testkit::nodeList({9}));

// A record of main type 2 with the title Hello, copied in two-file mode, and what the copy shows.
const std::string record = testkit::header({.toNode = 7, .mainType = 2, .opaqueLong = 0x01020304, .bodyLength = 6}) +
                           std::string("Hello\0", 6);
const std::string recordShown =
    "First Record:\r\n From: 0@0  To: 0@7\r\n  2.0\r\nSize: 6  Comp: 0\r\n\r\n\r\nMessage:\r\n>HELLO<\r\n>";
const std::string copied = record + testkit::requestRecord(3101, nodeList, 0x01020304);

struct stat statOf(const std::string& path, bool followLinks = true) {
  struct stat st {};
  EXPECT_EQ(followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string linkText(const std::string& path) {
  char text[4096];
  ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n < 0 ? absent : std::string(text, static_cast<std::size_t>(n));
}

TEST(TrelmokaWhole, ASymbolicLinkStaysALinkAndNamesTheNewPacket) {
  struct Case {
    std::string name;
    std::string output;                           // the name given
    std::function<void(const TempDir&)> prepare;  // the links and the file they name
    std::string answers;
    int status;
    std::string target;  // the file the links name, relative to the folder
    std::string after;   // its bytes afterwards
  };
  const auto existing = [](const TempDir& dir) { writeFile(dir.file("spool/real.pkt"), yesterday); };
  const std::vector<Case> cases = {
      {"a relative link to a packet in another folder", "link.pkt",
       [&](const TempDir& dir) {
         existing(dir);
         ASSERT_EQ(symlink("spool/real.pkt", dir.file("link.pkt").c_str()), 0);
       },
       "nodes.lst\n3101\n", 0, "spool/real.pkt", packet},
      {"an absolute link", "link.pkt",
       [&](const TempDir& dir) {
         existing(dir);
         ASSERT_EQ(symlink(dir.file("spool/real.pkt").c_str(), dir.file("link.pkt").c_str()), 0);
       },
       "nodes.lst\n3101\n", 0, "spool/real.pkt", packet},
      {"a link to a link", "outer.pkt",
       [&](const TempDir& dir) {
         existing(dir);
         ASSERT_EQ(symlink("spool/real.pkt", dir.file("link.pkt").c_str()), 0);
         ASSERT_EQ(symlink("link.pkt", dir.file("outer.pkt").c_str()), 0);
       },
       "nodes.lst\n3101\n", 0, "spool/real.pkt", packet},
      {"a link to a packet not written yet", "link.pkt",
       [](const TempDir& dir) { ASSERT_EQ(symlink("spool/real.pkt", dir.file("link.pkt").c_str()), 0); },
       "nodes.lst\n3101\n", 0, "spool/real.pkt", packet},
      {"a failed run through the link", "link.pkt",
       [&](const TempDir& dir) {
         existing(dir);
         ASSERT_EQ(symlink("spool/real.pkt", dir.file("link.pkt").c_str()), 0);
       },
       "missing.lst\n3101\n", 2, "spool/real.pkt", yesterday},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("nodes.lst"), nodeList);
    ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
    c.prepare(dir);
    const std::vector<std::string> top = testkit::entriesOf(dir.path());
    std::vector<std::string> links;
    for (const std::string& name : top) {
      if (S_ISLNK(statOf(dir.file(name), false).st_mode)) links.push_back(name);
    }
    std::vector<std::string> texts;
    texts.reserve(links.size());
    for (const std::string& name : links) texts.push_back(linkText(dir.file(name)));
    const bool existed = testkit::fileExists(dir.file(c.target));
    const ino_t inode = existed ? statOf(dir.file(c.target)).st_ino : 0;

    auto r = testkit::runIn(dir, tool, {c.output}, c.answers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testkit::contentOf(dir, c.target), c.after);
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_TRUE(S_ISLNK(statOf(dir.file(links[i]), false).st_mode)) << links[i] << " is no longer a link";
      EXPECT_EQ(linkText(dir.file(links[i])), texts[i]) << links[i];
    }
    // The new file was made beside the file the link names, and nothing stays behind.
    EXPECT_EQ(testkit::entriesOf(dir.path()), top);
    EXPECT_EQ(testkit::entriesOf(dir.file("spool")),
              c.after == absent ? std::vector<std::string>{} : std::vector<std::string>{"real.pkt"});
    if (existed && c.status == 0) {
      EXPECT_NE(statOf(dir.file(c.target)).st_ino, inode) << "written in place";
    }
  }
}

// Once whole, the new packet is linked under a hidden name beside the packet it replaces, which
// holds the target's whole name, or as much of it as a name of at most 255 bytes leaves room for, so
// that a file left behind tells whose it was. Left behind here on purpose: the rename and the
// removal both fail.
TEST(TrelmokaWhole, TheNewFileKeepsAsMuchOfTheTargetsNameAsFits) {
  for (std::size_t length : {246u, 247u, 248u, 255u}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    TempDir dir;
    const std::string target(length, 'p');
    writeFile(dir.file("nodes.lst"), nodeList);
    writeFile(dir.file(target), "");
    testkit::RunOptions options = testkit::inFolder(dir);
    options.environment = {"BOARDTOOLS_FAULT_KINDS=rename,unlink", "BOARDTOOLS_FAULT_AT=1",
                           "BOARDTOOLS_FAULT_ALWAYS=1"};
    const testkit::RunResult r = testkit::run(faulty, {target}, "nodes.lst\n3101\n", options);
    EXPECT_EQ(r.status, 160) << r.out;
    EXPECT_EQ(testkit::readFile(dir.file(target)), "");
    std::vector<std::string> left;
    for (const std::string& name : testkit::entriesOf(dir.path())) {
      if (name != target && name != "nodes.lst") left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    const std::string kept = target.substr(0, std::min<std::size_t>(length, 247));
    EXPECT_TRUE(trelmokaTesting::isNewFileOf(left[0], kept)) << left[0];
    EXPECT_EQ(testkit::readFile(dir.file(left[0])), packet);
  }
}

// A packet at a name as long as a path may be, 4091 bytes, is still written beside its name: while
// the tool asks, its folder holds nothing, and the packet reaches its name whole.
TEST(TrelmokaWhole, APacketAtAPathAsLongAsMayBeIsStillWrittenBesideIt) {
  TempDir dir;
  writeFile(dir.file("nodes.lst"), nodeList);
  // Sixteen folders of 250 characters and one of 64: 4080 bytes with the slashes between them.
  std::string folder;
  int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i <= 16; ++i) {
    const std::string part(i < 16 ? 250 : 64, static_cast<char>('a' + i));
    ASSERT_EQ(mkdirat(at, part.c_str(), 0755), 0);
    const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
    ASSERT_GE(at, 0);
    folder += (folder.empty() ? "" : "/") + part;
  }
  ASSERT_EQ(folder.size(), 4080u);
  const std::string target = folder + "/packet.pkt";
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an earlier packet" : "a new packet");
    testkit::Child child(tool, {target}, testkit::inFolder(dir));
    ASSERT_TRUE(child.waitFor("File to Read in Node from? ")) << child.out();
    // Written in place, a new packet would show at once.
    EXPECT_EQ(testkit::entriesOf(at), existed ? std::vector<std::string>{"packet.pkt"} : std::vector<std::string>{});
    ASSERT_TRUE(child.type("nodes.lst\n3101\n"));
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(testkit::entriesOf(at), (std::vector<std::string>{"packet.pkt"}));
    std::string got;
    const int packetFd = openat(at, "packet.pkt", O_RDONLY);
    char block[4096];
    for (ssize_t n; packetFd >= 0 && (n = read(packetFd, block, sizeof block)) > 0;) {
      got.append(block, static_cast<std::size_t>(n));
    }
    if (packetFd >= 0) close(packetFd);
    EXPECT_EQ(got, packet);
  }
  close(at);
}

// The new packet gets the old one's mode, owner and group, or for a new name the mode that a create
// gives (0666 less the umask).
TEST(TrelmokaWhole, TheNewPacketKeepsTheModeOwnerAndGroupOfTheOld) {
  struct Case {
    std::string name;
    bool existed;
    mode_t mode;  // of the old packet, or the umask of the run for a new one
    uid_t owner;
    gid_t group;
    mode_t wantMode;
  };
  const std::vector<Case> cases = {
      {"0640, owned by another user, with a group", true, 0640, 65534, 100, 0640},
      {"0604, owned by root", true, 0604, 0, 0, 0604},
      {"0666 with a group", true, 0666, 0, 100, 0666},
      // The set-id and sticky bits come back too, after the owner and group that would clear them.
      {"02664, set-group-id, owned by another user, with a group", true, 02664, 65534, 100, 02664},
      {"04755, set-user-id, owned by another user", true, 04755, 65534, 65534, 04755},
      {"01644, sticky, owned by root", true, 01644, 0, 0, 01644},
      {"a new packet under the umask 027", false, 027, 0, 0, 0640},
      {"a new packet under the umask 0", false, 0, 0, 0, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("nodes.lst"), nodeList);
    ino_t inode = 0;
    if (c.existed) {
      writeFile(dir.file("out.pkt"), yesterday);
      ASSERT_EQ(chown(dir.file("out.pkt").c_str(), c.owner, c.group), 0);
      ASSERT_EQ(chmod(dir.file("out.pkt").c_str(), c.mode), 0);
      inode = statOf(dir.file("out.pkt")).st_ino;
    }
    const mode_t mask = umask(c.existed ? 022 : c.mode);
    auto r = testkit::runIn(dir, tool, {"out.pkt"}, "nodes.lst\n3101\n");
    umask(mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testkit::contentOf(dir, "out.pkt"), packet);
    const struct stat st = statOf(dir.file("out.pkt"));
    EXPECT_EQ(st.st_mode & 07777, c.wantMode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    if (c.existed) {
      EXPECT_NE(st.st_ino, inode) << "written in place";
    }
    EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"nodes.lst", "out.pkt"}));
  }
}

// An ordinary user who replaces a packet of their own in a folder of their own.
TEST(TrelmokaWhole, AnOrdinaryUserReplacesTheirOwnPacket) {
  if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) return testkit::skipOrFail(why);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("mine").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.file("mine").c_str(), 65534, 65534), 0);
  writeFile(dir.file("mine/nodes.lst"), nodeList);
  writeFile(dir.file("mine/out.pkt"), yesterday);
  for (const char* name : {"mine/nodes.lst", "mine/out.pkt"}) ASSERT_EQ(chown(dir.file(name).c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.file("mine/out.pkt").c_str(), 0604), 0);
  const ino_t inode = statOf(dir.file("mine/out.pkt")).st_ino;
  testkit::RunOptions options;
  options.cwd = dir.file("mine");
  auto r = testkit::run(testkit::setprivPath, testkit::asOrdinaryUser(tool, {"out.pkt"}), "nodes.lst\n3101\n", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testkit::consoleIs(r.out, dialogue));
  EXPECT_EQ(testkit::readFile(dir.file("mine/out.pkt")), packet);
  const struct stat st = statOf(dir.file("mine/out.pkt"));
  EXPECT_NE(st.st_ino, inode) << "written in place";
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(testkit::entriesOf(dir.file("mine")), (std::vector<std::string>{"nodes.lst", "out.pkt"}));
}

// Where a new file under the name would change what the name means, the packet file is written in
// place, as it always was: the same file afterwards, emptied at the start, and after a failure
// holding every byte written before it. Two-file mode, so that the copy shows in a failed run.
TEST(TrelmokaWhole, WrittenInPlaceWhereANewFileWouldChangeWhatTheNameMeans) {
  struct Case {
    std::string name;
    // Makes the folder's files, the packet file out.pkt among them; gives why it cannot run here,
    // or the empty text.
    std::function<std::string(const TempDir&)> prepare;
    bool ordinaryUser = false;
    std::vector<std::string> alsoNames = {};  // other names of out.pkt, which show the same bytes
  };
  const auto plain = [](const TempDir& dir) {
    writeFile(dir.file("out.pkt"), yesterday);
    return std::string();
  };
  // For the ordinary user: every file may be read and written, and the folder may be entered.
  const auto forNobody = [](const TempDir& dir, uid_t folderOwner, mode_t folderMode, uid_t packetOwner) {
    writeFile(dir.file("out.pkt"), yesterday);
    for (const char* name : {"in.pkt", "nodes.lst", "out.pkt"}) chmod(dir.file(name).c_str(), 0666);
    chown(dir.file("out.pkt").c_str(), packetOwner, packetOwner);
    chown(dir.path().c_str(), folderOwner, folderOwner);
    chmod(dir.path().c_str(), folderMode);
    return testkit::ordinaryUserRefused();
  };
  const std::vector<Case> cases = {
      {"a file of two names",
       [&](const TempDir& dir) {
         plain(dir);
         EXPECT_EQ(link(dir.file("out.pkt").c_str(), dir.file("keep.pkt").c_str()), 0);
         return std::string();
       },
       false,
       {"keep.pkt"}},
      {"a folder that takes no new file (immutable), the packet file writable",
       [&](const TempDir& dir) {
         plain(dir);
         return testkit::setImmutable(dir.path(), true) ? std::string() : "chattr +i is refused here";
       }},
      {"an ordinary user: a folder of another user, the packet file their own",
       [&](const TempDir& dir) { return forNobody(dir, 0, 0755, 65534); }, true},
      {"an ordinary user: a packet file of another user, which the new file cannot be given",
       [&](const TempDir& dir) { return forNobody(dir, 65534, 0755, 0); }, true},
      {"an ordinary user: a folder of their own that cannot be read, so not synced",
       [&](const TempDir& dir) { return forNobody(dir, 65534, 0333, 65534); }, true},
  };
  struct Run {
    std::string answers;
    int status;
    std::string console;
    std::string after;
  };
  const std::vector<Run> runs = {
      {"nodes.lst\n3101\n", 0, recordShown + dialogue, copied},
      {"missing.lst\n", 2, recordShown + "File to Read in Node from? " + testkit::anyReport(2), record},
  };
  for (const Case& c : cases) {
    for (const Run& run : runs) {
      SCOPED_TRACE(c.name + (run.status == 0 ? ", a whole run" : ", a failed run"));
      TempDir dir;
      writeFile(dir.file("in.pkt"), record);
      writeFile(dir.file("nodes.lst"), nodeList);
      if (std::string why = c.prepare(dir); !why.empty()) return testkit::skipOrFail(why);
      const struct stat before = statOf(dir.file("out.pkt"));
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      const std::vector<std::string> args = {"in.pkt", "out.pkt"};
      testkit::RunOptions options;
      options.cwd = dir.path();
      auto r = c.ordinaryUser
                   ? testkit::run(testkit::setprivPath, testkit::asOrdinaryUser(tool, args), run.answers, options)
                   : testkit::run(tool, args, run.answers, options);
      testkit::setImmutable(dir.path(), false);
      chmod(dir.path().c_str(), 0700);
      EXPECT_EQ(r.status, run.status);
      EXPECT_TRUE(testkit::consoleIs(r.out, run.console));
      EXPECT_EQ(testkit::readFile(dir.file("out.pkt")), run.after);
      for (const std::string& name : c.alsoNames) EXPECT_EQ(testkit::readFile(dir.file(name)), run.after) << name;
      const struct stat after = statOf(dir.file("out.pkt"));
      EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
    }
  }
}

// A device takes the packet in place: /dev/null stays the device, and no new file is made in /dev.
TEST(TrelmokaWhole, DevNullTakesThePacketInPlace) {
  const std::vector<std::string> devBefore = trelmokaTesting::newFilesOf("/dev", "null");
  testkit::runCases(
      tool,
      {
          {"one-file mode", {"/dev/null"}, "nodes.lst\n3101\n", 0, dialogue},
          {"two-file mode, the node list missing",
           {"in.pkt", "/dev/null"},
           "missing.lst\n",
           2,
           recordShown + "File to Read in Node from? " + testkit::anyReport(2)},
      },
      [](const TempDir& dir) {
        writeFile(dir.file("in.pkt"), record);
        writeFile(dir.file("nodes.lst"), nodeList);
      },
      [&](const TempDir&, const testkit::RunResult&) {
        EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
        EXPECT_EQ(trelmokaTesting::newFilesOf("/dev", "null"), devBefore);
      });
}

// A folder that cannot be opened for its sync cannot hold a new entry that survives a crash: a new
// packet file there is refused, not created unsynced.
TEST(TrelmokaWhole, ANewPacketInAFolderThatCannotBeSyncedIsRefused) {
  if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) return testkit::skipOrFail(why);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("mine").c_str(), 0333), 0);
  ASSERT_EQ(chown(dir.file("mine").c_str(), 65534, 65534), 0);
  writeFile(dir.file("nodes.lst"), nodeList);
  ASSERT_EQ(chmod(dir.file("nodes.lst").c_str(), 0666), 0);
  testkit::RunOptions options;
  options.cwd = dir.path();
  auto r =
      testkit::run(testkit::setprivPath, testkit::asOrdinaryUser(tool, {"mine/out.pkt"}), "nodes.lst\n3101\n", options);
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(testkit::consoleIs(r.out, testkit::anyReport(5)));
  ASSERT_EQ(chmod(dir.file("mine").c_str(), 0755), 0);
  EXPECT_EQ(testkit::entriesOf(dir.file("mine")), std::vector<std::string>{});
}

}  // namespace
