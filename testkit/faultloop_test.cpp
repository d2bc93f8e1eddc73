// SPDX-License-Identifier: MIT
// The fault loop's own rule for the calls a run must make: a written file is synced after its last
// write (a new file before it takes its output's name), and a created or renamed output's folder
// after that, or the loop fails, naming the missing call.
#include "testkit/faultloop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

testkit::FaultFixture writingNodes() {
  testkit::FaultFixture fixture;
  fixture.outputs = {"nodes.lst"};
  return fixture;
}

testkit::FaultedRun runOf(std::vector<testkit::SeamCall> calls, bool existedBefore = false) {
  testkit::FaultedRun run;
  run.calls = std::move(calls);
  if (existedBefore) run.outputsBefore.insert("nodes.lst");
  return run;
}

TEST(FaultLoop, AWrittenOutputSyncedWithItsNewFolderPasses) {
  testkit::expectOutputsSynced(writingNodes(), runOf({{"open", "nodes.lst"},
                                                      {"write", "nodes.lst"},
                                                      {"sync", "nodes.lst"},
                                                      {"sync", "."},
                                                      {"close", "nodes.lst"},
                                                      {"write", "standard output"}}));
  // An output that was there before keeps its folder entry: no folder sync is owed.
  testkit::expectOutputsSynced(writingNodes(), runOf({{"write", "nodes.lst"}, {"sync", "nodes.lst"}}, true));
  // An output never written is owed no sync.
  testkit::expectOutputsSynced(writingNodes(), runOf({{"open", "nodes.lst"}, {"close", "nodes.lst"}}));
}

TEST(FaultLoop, AnOutputNotSyncedAfterItsLastWriteFailsTheLoop) {
  EXPECT_NONFATAL_FAILURE(
      testkit::expectOutputsSynced(writingNodes(), runOf({{"write", "nodes.lst"}, {"close", "nodes.lst"}}, true)),
      "the sync of nodes.lst after its last write");
  EXPECT_NONFATAL_FAILURE(testkit::expectOutputsSynced(writingNodes(), runOf({{"write", "nodes.lst"},
                                                                              {"sync", "nodes.lst"},
                                                                              {"sync", "."},
                                                                              {"write", "nodes.lst"},
                                                                              {"close", "nodes.lst"}})),
                          "the sync of nodes.lst after its last write");
}

TEST(FaultLoop, ACreatedOutputWhoseFolderIsNotSyncedFailsTheLoop) {
  EXPECT_NONFATAL_FAILURE(
      testkit::expectOutputsSynced(writingNodes(), runOf({{"write", "nodes.lst"}, {"sync", "nodes.lst"}})),
      "the sync of the folder . that the run created nodes.lst in");
  EXPECT_NONFATAL_FAILURE(testkit::expectOutputsSynced(
                              writingNodes(), runOf({{"sync", "."}, {"write", "nodes.lst"}, {"sync", "nodes.lst"}})),
                          "the sync of the folder . that the run created nodes.lst in");
}

// A new file followed from its create, under whatever name the trace gives it (a hidden name, or
// the folder's for an anonymous one), through its sync to the rename that names it.
TEST(FaultLoop, ANewFileIsFollowedThroughItsSyncToTheNameItTakes) {
  struct Case {
    std::string name;
    std::vector<testkit::SeamCall> calls;
    std::string failure;  // empty: the run passes
  };
  const std::vector<Case> cases = {
      {"a hidden new file synced, renamed, the folder synced",
       {{"open", ".nodes.lst.AbC123"},
        {"write", ".nodes.lst.AbC123"},
        {"sync", ".nodes.lst.AbC123"},
        {"attr", ".nodes.lst.AbC123"},
        {"rename", "nodes.lst"},
        {"sync", "."}},
       ""},
      {"an anonymous file, traced by its folder's name, synced, linked, the folder synced",
       {{"open", "."}, {"write", "."}, {"sync", "."}, {"link", "nodes.lst"}, {"sync", "."}},
       ""},
      {"a hidden new file renamed unsynced",
       {{"write", ".nodes.lst.AbC123"}, {"rename", "nodes.lst"}, {"sync", "."}, {"sync", ".nodes.lst.AbC123"}},
       "the sync of the new file .nodes.lst.AbC123 of nodes.lst"},
      {"an anonymous file linked unsynced, only the folder synced",
       {{"write", "."}, {"link", "nodes.lst"}, {"sync", "."}},
       "the sync of the new file . of nodes.lst"},
      {"a new file renamed with its folder never synced",
       {{"write", ".nodes.lst.AbC123"}, {"sync", ".nodes.lst.AbC123"}, {"rename", "nodes.lst"}},
       "the sync of the folder . that the run named nodes.lst in"},
      {"a new file that never takes the name",
       {{"write", ".nodes.lst.AbC123"}, {"sync", ".nodes.lst.AbC123"}, {"sync", "."}},
       "the file written as .nodes.lst.AbC123 takes no output's name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool existedBefore : {false, true}) {
      if (c.failure.empty()) {
        testkit::expectOutputsSynced(writingNodes(), runOf(c.calls, existedBefore));
      } else {
        EXPECT_NONFATAL_FAILURE(testkit::expectOutputsSynced(writingNodes(), runOf(c.calls, existedBefore)), c.failure);
      }
    }
  }
}

}  // namespace
