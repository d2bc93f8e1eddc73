// SPDX-License-Identifier: MIT
// Low memory never destroys a file: under every limit of the address space, from one at which the
// loader cannot start a tool (below the start measured here) to one at which it runs in full, each
// run either does not start or ends with its usual status, its files unchanged or complete. A tool
// takes no memory once it has touched a file, so nothing can run out after it has emptied one. Its
// names live off the stack, so each tool runs in full within a stack of 20 KiB.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/records.h"
#include "testkit/testkit.h"

// The sanitizers reserve far more address space than any of these limits, and far more stack, so
// their builds cannot start under them at all.
#if !defined(__SANITIZE_ADDRESS__)

namespace {

using testkit::TempDir;

const std::string nodes = testkit::nodeList({3101, 1201});
// What each output holds before a run: one record of even size, so that it stands for a packet and
// for a node list alike.
const std::string before = testkit::header({.toNode = 1, .bodyLength = 4}) + "keep";

struct Fixture {
  const char* name;
  std::string tool;
  std::string args;  // as the shell reads them
  std::string answers;
  std::map<std::string, std::string> complete;  // each file after a full run; the ones named hold before ahead of it
};

// The limits are tried in steps of this many KiB.
constexpr int stepKiB = 64;

std::string limitedCommand(int limitKiB, const std::string& tool, const std::string& args) {
  return "ulimit -v " + std::to_string(limitKiB) + " && exec " + tool + " " + args;
}

// The least limit of the address space, in KiB and a multiple of stepKiB, under which the tool
// starts and shows its version; 0 when it does not even start under 1 GiB. What a start takes is
// measured rather than assumed: a static build, another C library or another machine moves it.
int measuredStartKiB(const std::string& tool) {
  const auto starts = [&](int steps) {
    return testkit::run("/bin/sh", {"-c", limitedCommand(steps * stepKiB, tool, "--version")}, "").status == 0;
  };
  int fails = 0;
  int runs = (1 << 20) / stepKiB;
  if (!starts(runs)) return 0;
  while (runs - fails > 1) {
    const int mid = fails + (runs - fails) / 2;
    (starts(mid) ? runs : fails) = mid;
  }
  return runs * stepKiB;
}

// Empty when a started tool is the process the limit applies to; else the reason it is not. Under
// an emulator (qemu-user) the process is the emulator, whose own needs the limit would bound.
std::string limitBoundsOtherThanTheTool() {
  TempDir dir;
  // Through the shell, as the runs below start the tools: no wrapper comes between.
  testkit::Child child("/bin/sh", {"-c", "exec " NODEADD_PATH " " + dir.file("out.lst")});
  if (!child.waitFor("Node Number?")) return "NODEADD did not start: " + child.out();
  char running[PATH_MAX] = {};
  const std::string link = "/proc/" + std::to_string(child.pid()) + "/exe";
  const ssize_t n = readlink(link.c_str(), running, sizeof running - 1);
  child.closeInput();
  child.wait();
  char* toolPath = realpath(NODEADD_PATH, nullptr);
  const std::string tool = toolPath != nullptr ? toolPath : NODEADD_PATH;
  std::free(toolPath);
  if (n > 0 && std::string(running, static_cast<std::size_t>(n)) == tool) return {};
  return "the tools run as " + std::string(running, static_cast<std::size_t>(std::max<ssize_t>(n, 0))) +
         " here (an emulator): ulimit -v would bound it, not the tool";
}

std::vector<Fixture> fixtures() {
  return {
      {"NODEADD", NODEADD_PATH, "out.lst", "3101\n1201\n\n", {{"out.lst", nodes}}},
      {"BRAVINTO", BRAVINTO_PATH, "CONNECT.NET out.lst", "", {{"out.lst", nodes}}},
      {"QUASTEL",
       QUASTEL_PATH,
       "out.pkt SUBS.LST",
       "nodes.lst\n42\n",
       {{"out.pkt", testkit::distributionHeader(42, 2, 10) + nodes + "0123456789"}}},
      {"TRELMOKA", TRELMOKA_PATH, "out.pkt", "nodes.lst\n3101\n", {{"out.pkt", testkit::requestRecord(3101, nodes)}}},
      {"VIRDANE", VIRDANE_PATH, "nodes.lst", "", {{"nodes.lst", nodes}}},
  };
}

TEST(LowMemory, EveryLimitLeavesEachFileUnchangedOrComplete) {
  if (std::string reason = limitBoundsOtherThanTheTool(); !reason.empty()) return testkit::skipOrFail(reason);
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const int startKiB = measuredStartKiB(f.tool);
    ASSERT_GT(startKiB, 0) << "the tool does not start under a limit of 1 GiB";
    SCOPED_TRACE("a start takes " + std::to_string(startKiB) + " KiB of address space");
    int notStarted = 0;
    int ran = 0;
    // From 1 MiB below a start to 10 MiB above it.
    for (int limitKiB = std::max(stepKiB, startKiB - 1024); limitKiB <= startKiB + 10240; limitKiB += stepKiB) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limitKiB));
      TempDir dir;
      testkit::writeFile(dir.file("nodes.lst"), nodes);
      testkit::writeFile(dir.file("SUBS.LST"), "0123456789");
      testkit::writeFile(dir.file("CONNECT.NET"), "Connection list\rX3101 a\rX1201 b\r");
      for (const auto& [name, bytes] : f.complete) {
        if (name != "nodes.lst") testkit::writeFile(dir.file(name), before);
      }
      const auto r = testkit::runIn(dir, "/bin/sh", {"-c", limitedCommand(limitKiB, f.tool, f.args)}, f.answers);
      // Nothing written, and 127: the loader could not map a library; or, below a start, SIGSEGV:
      // the kernel could not map the program once the shell's image was gone. The tool never ran.
      const bool started = !(r.out.empty() && (r.status == 127 || (r.status == 128 + SIGSEGV && limitKiB < startKiB)));
      ++(started ? ran : notStarted);
      EXPECT_TRUE(!started || r.status == 0) << "status " << r.status << ": " << r.out;
      for (const auto& [name, bytes] : f.complete) {
        const std::string unchanged = name == "nodes.lst" ? nodes : before;
        const std::string now = testkit::readFile(dir.file(name));
        EXPECT_TRUE(now == (r.status == 0 ? bytes : unchanged)) << name << " holds " << now.size() << " bytes";
      }
    }
    // The limits reach from below what a start needs to a full run, so both kinds were met.
    EXPECT_GT(notStarted, 0);
    EXPECT_GT(ran, 0);
  }
}

TEST(LowMemory, EachToolRunsInFullWithinAStackOf20KiB) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    testkit::writeFile(dir.file("nodes.lst"), nodes);
    testkit::writeFile(dir.file("SUBS.LST"), "0123456789");
    testkit::writeFile(dir.file("CONNECT.NET"), "Connection list\rX3101 a\rX1201 b\r");
    std::vector<std::string> args;
    std::istringstream words(f.args);
    for (std::string word; words >> word;) args.push_back(word);
    testkit::RunOptions options;
    options.stackLimit = 20 * 1024;
    const auto r = testkit::runIn(dir, f.tool, args, f.answers, options);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& [name, bytes] : f.complete) EXPECT_TRUE(testkit::readFile(dir.file(name)) == bytes) << name;
  }
}

}  // namespace

#endif
