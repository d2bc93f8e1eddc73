// SPDX-License-Identifier: MIT
// TRELMOKA's packet file beside its target while it is written: the new file's name keeps as much
// of the target's as fits, for a name of the longest and a path of the longest. How the output
// takes the target's place, for every tool that writes one, is the table of
// testkit/wholeoutput_test.cpp.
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
    EXPECT_TRUE(testkit::isNewFileOf(left[0], kept)) << left[0];
    EXPECT_EQ(testkit::readFile(dir.file(left[0])), packet);
  }
}

// A packet at a name as long as a path may be, 4091 bytes, is still written beside its name: while
// the tool asks, its folder holds nothing, and the packet reaches its name whole.
TEST(TrelmokaWhole, APacketAtAPathAsLongAsMayBeIsStillWrittenBesideIt) {
  TempDir dir;
  writeFile(dir.file("nodes.lst"), nodeList);
  // Sixteen folders of 250 characters and one of 64: 4080 bytes with the slashes between them.
  const testkit::DeepFolder deep = testkit::makeDeepFolder(dir.path(), 64);
  const std::string& folder = deep.path;
  const int at = deep.fd;
  ASSERT_GE(at, 0);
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

}  // namespace
