// SPDX-License-Identifier: MIT
// The fault loop's own rule for the calls a run must make: a written output is synced after its
// last write, and a created one's folder after that, or the loop fails, naming the missing call.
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

}  // namespace
