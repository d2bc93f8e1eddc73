// SPDX-License-Identifier: MIT
// PKTLIST run as a script runs it: real files, standard input, a FIFO, the exact bytes of standard
// output and standard error, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/realcause.h"
#include "testkit/records.h"
#include "testkit/testkit.h"

namespace {

using testkit::bytes;
using testkit::header;
using testkit::writeFile;

// The path comes from the build as a macro. The tests start that program as a process of its own,
// so they judge only its exit status and the bytes it writes.
const std::string tool = PKTLIST_PATH;

// Each field holds a value whose two bytes differ, so that a swapped byte or field shows.
const std::string request = header({.fromNode = 0x0C1D, .mainType = 0x0014, .listLength = 2, .bodyLength = 1}) +
                            bytes({0x65, 0x00, 0xCA, 0x00, 0x00});
// Without the file's name, which each test puts in front. The digit of offset=0 is at index 8,
// after the 8 characters of " offset=", so replace(8, 1, "29") gives the line of the same record
// further on. The record is 29 bytes long: 24 of header, 2 list entries of 2 bytes and 1 of body.
const std::string requestLine =
    " offset=0 toNode=0 toUser=0 fromNode=3101 fromUser=0 mainType=20 minorType=0 listLength=2 opaqueLong=0 "
    "bodyLength=1 comp=0\n";
// Also 29 bytes: 24 of header, one list entry of 2 bytes and a body of 3. A value read with its
// bytes swapped would show: fromUser 0x0201 is listed as 513, but would be 258 the other way
// round.
const std::string distribution = header({.fromNode = 0x0C1D,
                                         .fromUser = 0x0201,
                                         .mainType = 0x0009,
                                         .minorType = 0x0302,
                                         .listLength = 1,
                                         .opaqueLong = 0x04030201,
                                         .bodyLength = 3,
                                         .comp = 0x0605}) +
                                 bytes({0x1D, 0x0C}) + "abc";
// The offset is a parameter because the tests put this record both first in a file and after a
// request, where it starts at byte 29.
std::string distributionLine(std::uint64_t offset) {
  return " offset=" + std::to_string(offset) +
         " toNode=0 toUser=0 fromNode=3101 fromUser=513 mainType=9 minorType=770 listLength=1 "
         "opaqueLong=67305985 bodyLength=3 comp=1541\n";
}
// Addressed to user 0x0807 at node 0x0605: no list, whatever listLength says; a title in the body.
const std::string titled =
    header({.toNode = 0x0605, .toUser = 0x0807, .mainType = 2, .listLength = 0xFFFF, .bodyLength = 6}) +
    bytes("Hi\0xyz");
// listLength is listed as it stands in the header, though it takes no part in the record's length.
// Were its 65535 entries counted, the record would end 131070 bytes past the file's end and the
// status would be 1, not 0.
const std::string titledLine =
    " offset=0 toNode=1541 toUser=2055 fromNode=0 fromUser=0 mainType=2 minorType=0 listLength=65535 opaqueLong=0 "
    "bodyLength=6 comp=0\n";

// What one run left behind: its exit status and the full text of both its streams.
struct Listing {
  int status;
  std::string out;
  std::string err;
};

// Three thousand requests, which run across the ends of what is read ahead at a time, and their
// lines.
std::string manyRequests() {
  // 3000 records of 29 bytes make 87000 bytes, so a record appended to them is number 3001 at
  // offset 87000, as the cut cases expect.
  std::string packet;
  for (int i = 0; i < 3000; ++i) packet += request;
  return packet;
}
std::string manyRequestLines() {
  std::string lines;
  // The first line goes without "p.pkt", because the test puts the name before the whole text. The
  // others carry it, as each follows an LF. Record i starts at i * 29, so the last one shows
  // offset=86971.
  for (int i = 0; i < 3000; ++i)
    lines += (i == 0 ? "" : "p.pkt") + std::string(requestLine).replace(8, 1, std::to_string(i * 29));
  return lines;
}

// Runs the tool in dir, so that files are named by their bare names there and appear so in its
// lines. Standard error goes to the file "err" in the same directory and is read back from it,
// which keeps the two streams apart; a test must not use that name for a packet file.
Listing list(const testkit::TempDir& dir, const std::vector<std::string>& args, const std::string& input = "",
             const std::string& stdoutPath = "") {
  testkit::RunOptions options;
  options.stderrPath = dir.file("err");
  options.stdoutPath = stdoutPath;
  const auto r = testkit::runIn(dir, tool, args, input, options);
  return {r.status, r.out, testkit::readFile(dir.file("err"))};
}

TEST(Pktlist, ListsEachRecordOrTellsWhereTheFileBreaks) {
  struct Case {
    const char* name;
    std::string packet;
    int status;
    std::string lines;  // after "p.pkt" each
    std::string err;
  } cases[] = {
      {"a request record", request, 0, requestLine, ""},
      {"a distribution record", distribution, 0, distributionLine(0), ""},
      {"a titled record without a list", titled, 0, titledLine, ""},
      {"two records", request + distribution, 0, requestLine + "p.pkt" + distributionLine(29), ""},
      {"two records, the other order", distribution + request, 0,
       distributionLine(0) + "p.pkt" + std::string(requestLine).replace(8, 1, "29"), ""},
      {"an empty file", "", 0, "", ""},
      {"cut inside a header", request + request.substr(0, 5), 1, requestLine,
       "pktlist: p.pkt: record 2 at offset 29: the file ends inside its header, after 5 of its 24 bytes\n"},
      {"cut inside a list", request.substr(0, 25), 1, "",
       "pktlist: p.pkt: record 1 at offset 0 ends 4 bytes past the end of the file\n"},
      {"cut inside a body", request + distribution.substr(0, 27), 1, requestLine,
       "pktlist: p.pkt: record 2 at offset 29 ends 2 bytes past the end of the file\n"},
      {"many records", manyRequests(), 0, manyRequestLines(), ""},
      {"many records, then one cut inside its body", manyRequests() + distribution.substr(0, 28), 1, manyRequestLines(),
       "pktlist: p.pkt: record 3001 at offset 87000 ends 1 bytes past the end of the file\n"},
      {"many records, then one cut inside its header", manyRequests() + request.substr(0, 3), 1, manyRequestLines(),
       "pktlist: p.pkt: record 3001 at offset 87000: the file ends inside its header, after 3 of its 24 bytes\n"},
  };
  // Every case gets a new directory, so nothing left by one run can pass for the output of the
  // next. The expected numbers follow from the cut: 25 of 29 bytes leave the record's end 4 past
  // the file, and 27 of the second record's 29 leave it 2 past.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeFile(dir.file("p.pkt"), c.packet);
    const Listing r = list(dir, {"p.pkt"});
    EXPECT_EQ(r.status, c.status);
    // With no whole record nothing is listed, so the name must not be expected either.
    EXPECT_EQ(r.out, c.lines.empty() ? "" : "p.pkt" + c.lines);
    EXPECT_EQ(r.err, c.err);
    // Listing must leave the packet file as it was.
    EXPECT_EQ(testkit::readFile(dir.file("p.pkt")), c.packet);
    // Listed to /dev/null, where no line is formed: the same status and the same line on standard
    // error.
    const Listing unseen = list(dir, {"p.pkt"}, "", "/dev/null");
    EXPECT_EQ(unseen.status, c.status);
    EXPECT_EQ(unseen.err, c.err);
  }
}

// A body larger than a file buffer, and one of 4 GiB - 1 in a sparse file, are skipped.
TEST(Pktlist, LargeBodiesAreSkipped) {
  testkit::TempDir dir;
  // The request after the large body proves that the skip ends on the right byte: 24 + 200000 puts
  // it at offset 200024.
  std::string large = header({.toNode = 1, .bodyLength = 200'000}) + std::string(200'000, 'b') + request;
  writeFile(dir.file("large.pkt"), large);
  Listing r = list(dir, {"large.pkt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "large.pkt offset=0 toNode=1 toUser=0 fromNode=0 fromUser=0 mainType=0 minorType=0 listLength=0 "
            "opaqueLong=0 bodyLength=200000 comp=0\nlarge.pkt" +
                std::string(requestLine).replace(8, 1, "200024"));
  writeFile(dir.file("sparse.pkt"), header({.toNode = 1, .mainType = 9, .bodyLength = 0xFFFFFFFF}));
  // The file grows to 4294967319 bytes without its body being stored. The ll suffix matters: as a
  // 32-bit unsigned sum, 24 + 0xFFFFFFFF would wrap to 23 and cut the file inside its header.
  ASSERT_EQ(truncate(dir.file("sparse.pkt").c_str(), 24 + 0xFFFFFFFFll), 0);
  r = list(dir, {"sparse.pkt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "sparse.pkt offset=0 toNode=1 toUser=0 fromNode=0 fromUser=0 mainType=9 minorType=0 listLength=0 "
            "opaqueLong=0 bodyLength=4294967295 comp=0\n");
  EXPECT_EQ(r.err, "");
}

TEST(Pktlist, SeveralFilesEachInTurnWithTheHighestStatus) {
  testkit::TempDir dir;
  writeFile(dir.file("a.pkt"), request);
  writeFile(dir.file("cut.pkt"), request.substr(0, 20));
  writeFile(dir.file("it's b.pkt"), distribution);
  // The five files alone would give 0, 2, 1, 0 and 2. A file that fails does not stop those after
  // it, and the name with an apostrophe and a space comes out in double quotes.
  Listing r = list(dir, {"a.pkt", "missing.pkt", "cut.pkt", "it's b.pkt", "."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "a.pkt" + requestLine + "\"it's b.pkt\"" + distributionLine(0));
  EXPECT_EQ(r.err,
            "pktlist: missing.pkt: No such file or directory\n"
            "pktlist: cut.pkt: record 1 at offset 0: the file ends inside its header, after 20 of its 24 bytes\n"
            "pktlist: .: Is a directory\n");
  // The whole file comes last here, so a status taken from the last file alone would be 0.
  r = list(dir, {"cut.pkt", "a.pkt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.pkt" + requestLine);
  // With both streams on one file (2>&1), each line stands where it was met.
  EXPECT_EQ(testkit::runIn(dir, "/bin/sh", {"-c", "exec \"$0\" a.pkt cut.pkt a.pkt >both 2>&1", tool}, "").status, 1);
  // Lines still held in a buffer when the error is met have to be written before the error's line,
  // or the first a.pkt line would come after it.
  EXPECT_EQ(testkit::readFile(dir.file("both")),
            "a.pkt" + requestLine +
                "pktlist: cut.pkt: record 1 at offset 0: the file ends inside its header, after 20 of its 24 bytes\n"
                "a.pkt" +
                requestLine);
}

TEST(Pktlist, StandardInputAFifoAndReadOnlyFiles) {
  testkit::TempDir dir;
  // Without arguments the tool reads standard input and lists it under the name "-"; the next run
  // names "-" itself.
  Listing r = list(dir, {}, request + distribution);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-" + requestLine + "-" + distributionLine(29));
  r = list(dir, {"-"}, request.substr(0, 26));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pktlist: -: record 1 at offset 0 ends 3 bytes past the end of the file\n");
  // A FIFO is skipped by reading, to its writer's end.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Taken before the fork, since in the child getpid() would give the child's own number.
  const pid_t test = getpid();
  const pid_t writer = fork();
  if (writer == 0) {
    testkit::tieToTest(test);
    // Opening a FIFO for writing waits until a reader opens it, so this has to happen in a second
    // process while the tool is run below.
    const int fd = open(dir.file("fifo").c_str(), O_WRONLY);
    const std::string bytes = header({.toNode = 1, .bodyLength = 100'000}) + std::string(100'000, 'b') + request;
    // A pipe may take only a part of the bytes at a time, so the loop goes on from what was sent.
    for (std::size_t sent = 0; fd >= 0 && sent < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) _exit(1);
      sent += static_cast<std::size_t>(n);
    }
    // _exit rather than exit: the child must not run the test program's exit handlers or flush its
    // copy of buffered output.
    _exit(0);
  }
  r = list(dir, {"fifo"});
  // Reaps the writer. Its status is not looked at, as bytes it failed to send would show in the
  // listing.
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "fifo offset=0 toNode=1 toUser=0 fromNode=0 fromUser=0 mainType=0 minorType=0 listLength=0 opaqueLong=0 "
            "bodyLength=100000 comp=0\nfifo" +
                std::string(requestLine).replace(8, 1, "100024"));
  // Only read: a 0444 file as root, and root's 0644 file as an ordinary user.
  writeFile(dir.file("ro.pkt"), request);
  chmod(dir.file("ro.pkt").c_str(), 0444);
  r = list(dir, {"ro.pkt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ro.pkt" + requestLine);
  // What follows needs a second user, so it stands last: when it cannot be had, the test ends here
  // with the checks above already made.
  if (std::string reason = testkit::ordinaryUserRefused(); !reason.empty()) return testkit::skipOrFail(reason);
  // The ordinary user needs search permission on the directory to reach the file. With 0644 that
  // user may read it but not write, so a tool that asked for write access would fail.
  chmod(dir.path().c_str(), 0755);
  chmod(dir.file("ro.pkt").c_str(), 0644);
  const auto asUser = testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(tool, {"ro.pkt"}), "");
  EXPECT_EQ(asUser.status, 0);
  EXPECT_EQ(asUser.out, "ro.pkt" + requestLine);
}

TEST(Pktlist, StandardOutputThatFails) {
  testkit::TempDir dir;
  std::string many;
  // At more than 120 bytes a line, 100000 records give over 12 MB of output, far more than a pipe
  // holds. The tool is therefore still writing when the reader below has gone.
  for (int i = 0; i < 100'000; ++i) many += request;
  writeFile(dir.file("many.pkt"), many);
  testkit::RunOptions options;
  options.stdoutPath = "/dev/full";
  options.stderrPath = dir.file("err");
  // Every write to /dev/full fails with ENOSPC, which gives the cause in the expected line.
  EXPECT_EQ(testkit::runIn(dir, tool, {"many.pkt"}, "", options).status, 2);
  EXPECT_EQ(testkit::readFile(dir.file("err")), "pktlist: cannot write standard output: No space left on device\n");
  // A reader that stops: no line, status 2.
  const auto r = testkit::runIn(dir, "/bin/sh",
                                {"-c", "{ \"$0\" many.pkt 2>err; echo $? >status; } | head -c 1 >/dev/null", tool}, "");
  // This is the status of head, the last command of the pipeline. The tool's own goes through the
  // file "status"; a tool killed by SIGPIPE would leave 141 there instead of 2.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::readFile(dir.file("status")), "2\n");
  EXPECT_EQ(testkit::readFile(dir.file("err")), "");
}

TEST(Pktlist, TheCommandLine) {
  testkit::TempDir dir;
  writeFile(dir.file("-x.pkt"), request);
  // A leading "-" makes an argument an option even when a file of that name exists. After "--" the
  // same argument is a file.
  Listing r = list(dir, {"-x.pkt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pktlist: unknown option -x.pkt; a file whose name begins with - is named ./-x.pkt\n");
  r = list(dir, {"--", "-x.pkt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-x.pkt" + requestLine);
  r = list(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pktlist (boardtools) 1.0\n");
  r = list(dir, {"-h"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 tests only the start of the text, so the rest of the help may change
  // freely.
  EXPECT_EQ(r.out.rfind("Usage: pktlist [FILE...]\n", 0), 0u) << r.out;
}

// The packets of the course of work on the samples, listed as the README shows them.
TEST(Pktlist, TheCourseOfWorkAsTheReadmeShowsIt) {
  testkit::TempDir dir;
  // Copied into the test's directory, so that the commands can use the bare names the README
  // shows.
  for (const char* name : {"CONNECT.NET", "SUBS.LST"}) {
    writeFile(dir.file(name), testkit::readFile(std::string(SAMPLES_DIR) + "/" + name));
  }
  // Each program reads what the one before it wrote: subs.nodes, then subs.pkt, then request.pkt.
  // The steps are ASSERTs because the later ones mean nothing without those files.
  ASSERT_EQ(testkit::runIn(dir, BRAVINTO_PATH, {"CONNECT.NET", "subs.nodes"}, "").status, 0);
  ASSERT_EQ(testkit::runIn(dir, QUASTEL_PATH, {"subs.pkt", "SUBS.LST"}, "subs.nodes\n42\n").status, 0);
  ASSERT_EQ(testkit::runIn(dir, TRELMOKA_PATH, {"subs.pkt", "request.pkt"}, "subs.nodes\n3101\n").status, 0);
  const Listing whole = list(dir, {"subs.pkt", "request.pkt"});
  const Listing cut = list(dir, {}, testkit::readFile(dir.file("request.pkt")).substr(0, 100));
  // Built to match the README byte for byte, prompts and exit statuses included. A change to a
  // listed field or to the wording of an error therefore needs the same change in the README.
  const std::string shown = "$ pktlist subs.pkt request.pkt\n" + whole.out + "\n[exit status " +
                            std::to_string(whole.status) + "]\n\n$ head -c 100 request.pkt | pktlist\n" + cut.err +
                            "\n[exit status " + std::to_string(cut.status) + "]\n";
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(cut.status, 1);
  const std::string readme = testkit::readFile(README_PATH);
  // The leading LF and the closing fence bind the match to whole lines up to the end of the code
  // block, so extra text after the transcript fails the test too.
  EXPECT_NE(readme.find("\n" + shown + "```\n"), std::string::npos) << "README.md does not show:\n" << shown;
}

}  // namespace
