// SPDX-License-Identifier: MIT
// VIRDANE under faults and hostile surroundings: every system call of a run made to fail in turn,
// real causes of failure on the built tool, and an interrupt of an open that waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/realcause.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::RunOptions;
using testkit::TempDir;
using testkit::writeFile;

const std::string virdane = VIRDANE_PATH;
// The fault tests run this program; the real causes and the interrupt use the one above.
const std::string virdaneFaulty = VIRDANE_FAULTY_PATH;

const std::string& banner = testkit::virdaneBanner;

// The length 8 is needed because the literal holds 0 bytes: without it the string would end after
// three. The entries, low byte first, are 3101, 1, 65535 and 0, so both ends of the 16-bit range
// are listed.
const std::string list = std::string("\x1D\x0C\x01\x00\xFF\xFF\x00\x00", 8);
const std::string listing = banner + "@3101\r\n@1\r\n@65535\r\n@0\r\n";
// The tool writes its banner before it opens the list, so a refused open shows both.
const std::string readError = banner + testkit::line(virdaneMessages::readError);

void writeList(const TempDir& dir) { writeFile(dir.file("nodes.lst"), list); }

TEST(VirdaneFaults, EveryFailingCall) {
  testkit::FaultFixture fixture;
  fixture.args = {"nodes.lst"};
  fixture.prepare = writeList;
  fixture.inputs = {"nodes.lst"};
  // A failed open ends in this refusal of the tool's own instead of a step report, so the text has
  // to be named here.
  fixture.ownMessages = {testkit::line(virdaneMessages::readError)};
  fixture.mayStayOpen = {{testkit::line(virdaneMessages::readError), {}}};
  int faulted = testkit::expectEveryFaultHandled(virdaneFaulty, fixture);
  // The lower bound keeps the test from passing when hardly any call was made to fail.
  EXPECT_GT(faulted, 10);
}

// A list longer than the read-ahead, whose listing is longer than the console holds back.
TEST(VirdaneFaults, EveryFailingCallOnAListOfFortyThousandEntries) {
  testkit::FaultFixture fixture;
  fixture.args = {"nodes.lst"};
  fixture.prepare = [](const TempDir& dir) {
    std::string entries;
    // Low byte first, as the tool reads them: i = 3101 gives 1D 0C. The largest, 39999, has the
    // high byte 156, so two bytes hold every value. The list is 80000 bytes and its listing,
    // banner aside, 308890.
    for (int i = 0; i < 40000; ++i) entries += std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)};
    writeFile(dir.file("nodes.lst"), entries);
  };
  fixture.inputs = {"nodes.lst"};
  fixture.ownMessages = {testkit::line(virdaneMessages::readError)};
  fixture.mayStayOpen = {{testkit::line(virdaneMessages::readError), {}}};
  int faulted = testkit::expectEveryFaultHandled(virdaneFaulty, fixture);
  EXPECT_GT(faulted, 20);
}

// writeList prepares the directory for all rows, and a row's last member sets up its special
// condition. The limit of four files leaves one beside the three standard streams. With /dev/full
// the expected console is empty, since even the banner cannot be written.
TEST(VirdaneRealCauses, Table) {
  const std::vector<std::string> args = {"nodes.lst"};
  testkit::runCases(virdane,
                    {{"four open files at most: enough for the one file",
                      args,
                      "",
                      0,
                      listing,
                      {{"nodes.lst", list}},
                      [](const TempDir&, RunOptions& o) { o.openFileLimit = 4; }},
                     {"a socket named as the list",
                      {"sock"},
                      "",
                      1,
                      readError,
                      {},
                      [](const TempDir& dir, RunOptions&) { ASSERT_TRUE(testkit::makeSocketFile(dir.file("sock"))); }},
                     {"standard input closed: never read",
                      args,
                      "",
                      0,
                      listing,
                      {{"nodes.lst", list}},
                      [](const TempDir&, RunOptions& o) { o.closeStdin = true; }},
                     {"standard output is /dev/full",
                      args,
                      "",
                      101,
                      "",
                      {{"nodes.lst", list}},
                      [](const TempDir&, RunOptions& o) { o.stdoutPath = "/dev/full"; }}},
                    writeList);
}

// A FIFO with no peer keeps an open waiting; an interrupt ends the wait and the tool.
TEST(VirdaneInterrupts, ASignalEndsAnOpenWaitingForAFifoPeer) {
  // The banner is expected although the list never opens: it is written before the open that
  // waits, so it is already out when the signal comes.
  testkit::expectSignalsEndAWaitForAFifoPeer(virdane, {{"the list, with no writer", {"fifo"}, "", 255, banner}});
}

}  // namespace
