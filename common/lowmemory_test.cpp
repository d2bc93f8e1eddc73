// Low memory never destroys a file: under every limit of the address space, from one at which the
// loader cannot start a tool to one at which it runs in full, each run either does not start or
// ends with its usual status, its files unchanged or complete. A tool takes no memory once it has
// touched a file, so nothing can run out after it has emptied one. Its names live off the stack, so
// each tool runs in full within a stack of 20 KiB.
#include <gtest/gtest.h>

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
const std::string before = "keep";

struct Fixture {
  const char* name;
  std::string tool;
  std::string args;  // as the shell reads them
  std::string answers;
  std::map<std::string, std::string> complete;  // each file after a full run; the ones named are "keep" before
};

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
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    int notStarted = 0;
    int ran = 0;
    for (int limitKiB = 2048; limitKiB <= 12288; limitKiB += 64) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limitKiB));
      TempDir dir;
      testkit::writeFile(dir.file("nodes.lst"), nodes);
      testkit::writeFile(dir.file("SUBS.LST"), "0123456789");
      testkit::writeFile(dir.file("CONNECT.NET"), "Connection list\rX3101 a\rX1201 b\r");
      for (const auto& [name, bytes] : f.complete) {
        if (name != "nodes.lst") testkit::writeFile(dir.file(name), before);
      }
      const std::string command = "ulimit -v " + std::to_string(limitKiB) + " && exec " + f.tool + " " + f.args;
      const auto r = testkit::runIn(dir, "/bin/sh", {"-c", command}, f.answers);
      // 127 with nothing written: the loader could not map the tool, which never ran.
      const bool started = !(r.status == 127 && r.out.empty());
      ++(started ? ran : notStarted);
      EXPECT_TRUE(!started || r.status == 0) << "status " << r.status << ": " << r.out;
      for (const auto& [name, bytes] : f.complete) {
        const std::string unchanged = name == "nodes.lst" ? nodes : before;
        const std::string now = testkit::readFile(dir.file(name));
        EXPECT_TRUE(now == (r.status == 0 ? bytes : unchanged)) << name << " holds " << now.size() << " bytes";
      }
    }
    // The limits reach from below what the loader needs to a full run, so both kinds were met.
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
