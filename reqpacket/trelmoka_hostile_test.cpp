// SPDX-License-Identifier: MIT
// TRELMOKA on hostile inputs: headers whose counts promise far more than the file holds, titles of
// megabytes, 1Ah and 0 bytes in packets and answers, devices and /proc files as node lists, names
// of thousands of characters, empty names and names of spaces. Each run ends as the rules say, and
// the big ones in constant memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/pieces.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::holdsPieces;
using testkit::peakToolKiB;
using testkit::Piece;
using testkit::writePieces;

using testkit::le16;
using testkit::writeFile;

// Each run in this file starts this one program. TRELMOKA_PATH has to expand to a string, or the
// file doesn't compile.
const std::string tool = TRELMOKA_PATH;

using Fields = testkit::Header;
using testkit::header;

// The request record to node 3101 for the node list bytes, carrying opaqueLong 0.
std::string requestRecord(const std::string& entries) { return testkit::requestRecord(3101, entries); }

// Builds the console text of a successful run from its two variable parts. The caller gives the
// count and the list separately and must keep them in step, as nothing here counts the entries.
// Each entry brings its own leading space and no line end follows the last: dialogue("2", " @26
// @6656") puts "2", a line end, " @26 @6656" and then "Done!" straight after it.
std::string dialogue(const std::string& boards, const std::string& entries) {
  return "File to Read in Node from? Input File Registered... Size: 1\r\n"
         "What Node should responses be sent to? Number of boards sending to: " +
         boards + "\r\n" + entries + "Done!\r\n";
}

// While it lives, the fresh folders of the tests are made on a file system in memory, whose kernel
// copies a body its own way, when inMemory; else on the disk as usual.
class FoldersIn {
 public:
  // The old value is copied into old_ before setenv runs, because the pointer from getenv may no
  // longer hold once the variable is changed. With inMemory false the environment is left alone.
  explicit FoldersIn(bool inMemory) {
    const char* old = std::getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    // The last argument, 1, overwrites a TMPDIR that is already set; with 0 such a setting would
    // win and the tests would stay on the disk.
    if (inMemory) setenv("TMPDIR", "/dev/shm", 1);
  }
  // Puts TMPDIR back as it was found, also when a failed assertion leaves the scope early. A
  // variable that was not set is removed rather than set to an empty text, which would be a
  // different state for later tests.
  ~FoldersIn() {
    if (hadOld_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // A copy would restore TMPDIR a second time when it dies, perhaps after another object has
  // changed the variable, so there are no copies.
  FoldersIn(const FoldersIn&) = delete;
  FoldersIn& operator=(const FoldersIn&) = delete;

 private:
  // Tells a TMPDIR that was not set from one set to an empty text; old_ is empty in both cases.
  bool hadOld_ = false;
  std::string old_;
};

// Each input is run in two ways by cut, and the whole table then runs once on each kind of file
// system. The expected bytes show how far a copy gets before the missing bytes are noticed.
TEST(TrelmokaHostile, CountsThatPromiseMoreThanTheFileHolds) {
  // The three headers carry the largest counts their fields hold, 65535 entries and 4294967295
  // bytes, and differ in main type. By the expected dumps, type 0 reads a list, type 1 goes
  // straight to the body, and type 3 starts its body with a title.
  const std::string wholeList = header({.listLength = 65535, .bodyLength = 0xFFFFFFFF});
  const std::string noList = header({.toNode = 7, .mainType = 1, .listLength = 65535, .bodyLength = 0xFFFFFFFF});
  const std::string title = header({.toNode = 1, .mainType = 3, .listLength = 65535, .bodyLength = 0xFFFFFFFF});
  // Every run ends with the short read, twice: a missing output stays missing, and one written in
  // place (over a file of two names) holds what was copied.
  std::vector<testkit::ToolCase> cases;
  // Adds two rows to cases for one input: same arguments, status and console, but a different
  // state of out.pkt before and after. The input is captured by value because the rows run long
  // after the temporary strings passed here are gone.
  const auto cut = [&cases](const std::string& name, const std::string& input, const std::string& console,
                            const std::string& out) {
    const auto withInput = [input](const testkit::TempDir& dir, testkit::RunOptions&) {
      writeFile(dir.file("in.pkt"), input);
    };
    cases.push_back({name + ", no output before",
                     {"in.pkt", "out.pkt"},
                     "",
                     100,
                     console,
                     {{"out.pkt", testkit::absent}},
                     withInput});
    // keep.pkt is a second name of the same file. Had the tool put a new file under the name
    // out.pkt, keep.pkt would still hold the old packet, so equal contents under both names show
    // that the file itself was written.
    cases.push_back({name + ", in place",
                     {"in.pkt", "out.pkt"},
                     "",
                     100,
                     console,
                     {{"out.pkt", out}, {"keep.pkt", out}},
                     [withInput](const testkit::TempDir& dir, testkit::RunOptions& o) {
                       withInput(dir, o);
                       // The old packet has to exist before link can give it a second name. Its
                       // content matches no expected output, so a run that never wrote the file is
                       // noticed too.
                       writeFile(dir.file("out.pkt"), testkit::requestRecord(42, testkit::nodeList({9})));
                       ASSERT_EQ(link(dir.file("out.pkt").c_str(), dir.file("keep.pkt").c_str()), 0);
                     }});
  };
  // After the 24 header bytes come 01 00 02. The first two make entry 1, shown as @1 and copied;
  // the lone 02 is half an entry and is not copied, so the output has 26 of the 27 bytes. The
  // length 3 is passed because the literal holds a 0 byte, where a plain C string would end.
  cut("a list of 65535 entries and a body of FFFFFFFF bytes in 27 bytes", wholeList + std::string("\x01\0\x02", 3),
      "First Record:\r\n From: 0@0  To: 0@0\r\n  0.0\r\nSize: 4294967295  Comp: 0\r\n @1" + testkit::anyReport(100),
      wholeList + std::string("\x01\0", 2));
  // The file ends exactly where the list should start, so the header is shown and copied and no
  // entry follows.
  cut("the header alone", wholeList,
      "First Record:\r\n From: 0@0  To: 0@0\r\n  0.0\r\nSize: 4294967295  Comp: 0\r\n" + testkit::anyReport(100),
      wholeList);
  // listLength counts for nothing with main type 1: no entry is shown, and "abc" is copied as the
  // start of the body, all 27 bytes in the output.
  cut("listLength 65535 without a list: the bytes after the header are body bytes", noList + "abc",
      "First Record:\r\n From: 0@0  To: 0@7\r\n  1.0\r\nSize: 4294967295  Comp: 0\r\n\r\n\r\nMessage:\r\n" +
          testkit::anyReport(100),
      noList + "abc");
  // "ab" up to the 0 byte is the title, shown in capitals; "cd" is what there is of the rest. The
  // dump lacks the last ">" of a completed record, since that is shown only after the body is
  // copied.
  cut("a title, then far too few body bytes", title + std::string("ab\0cd", 5),
      "First Record:\r\n From: 0@0  To: 0@1\r\n  3.0\r\nSize: 4294967295  Comp: 0\r\n\r\n\r\nMessage:\r\n>AB<\r\n" +
          testkit::anyReport(100),
      title + std::string("ab\0cd", 5));
  // 1Ah is plain data in a packet. Two such bytes read as 1A1Ah = 6682 and four as 1A1A1A1Ah =
  // 437918234, which gives the numbers in the dump. 24 of the 100 bytes are the header and the
  // other 76 are copied as body.
  cut("bytes of 1Ah everywhere", std::string(100, '\x1A'),
      "First Record:\r\n From: 6682@6682  To: 6682@6682\r\n  6682.6682\r\nSize: 437918234  Comp: 6682\r\n"
      "\r\n\r\nMessage:\r\n" +
          testkit::anyReport(100),
      std::string(100, '\x1A'));
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on disk");
    // The object needs a name: an unnamed one would die at the end of this statement, and TMPDIR
    // would be restored before the cases run.
    FoldersIn folders(inMemory);
    testkit::runCases(tool, cases);
  }
}

// Shows that a title is copied in full whatever its length, while the console gets at most 255
// characters of it, and that the tool does not hold it in memory.
TEST(TrelmokaHostile, ATitleOfMegabytesInConstantMemory) {
  // The body length of 10 fits the short title exactly: nine letters and the 0 byte. The long
  // titles run far beyond it, and the copy is still expected to go on to the 0 byte, so the
  // title's end is set by that byte and not by the count.
  const std::string start = header({.toNode = 4, .toUser = 4, .mainType = 2, .bodyLength = 10});
  const std::string dump = "First Record:\r\n From: 0@0  To: 4@4\r\n  2.0\r\nSize: 10  Comp: 0\r\n\r\n\r\nMessage:\r\n";
  const Piece title{"a", 32 << 20};
  // The input written piece by piece; the output and the memory are checked after each run.
  std::vector<std::vector<Piece>> outputs;
  // Besides returning the row, it appends the row's expected output to outputs, so calls must be
  // made in the order the rows run. The braced list below ensures that, as its elements are
  // evaluated from left to right; the same calls as plain function arguments would have no fixed
  // order.
  const auto titled = [&outputs](std::string name, const std::vector<Piece>& input, int status,
                                 const std::string& console, const std::vector<Piece>& out) {
    outputs.push_back(out);
    return testkit::ToolCase{std::move(name),
                             {"in.pkt", "out.pkt"},
                             "n.lst\n3101\n",
                             status,
                             console,
                             {},
                             [input](const testkit::TempDir& dir, testkit::RunOptions&) {
                               writePieces(dir.file("in.pkt"), input);
                               writeFile(dir.file("n.lst"), le16(5));
                             }};
  };
  // base stays 0 until the first run has been measured; row is the index into outputs of the run
  // being checked.
  long base = 0;
  std::size_t row = 0;
  testkit::runCases(
      tool,
      {
          titled("a short title first, for the memory a run needs", {{start + std::string("abcdefghi\0", 10)}}, 0,
                 dump + ">ABCDEFGHI<\r\n>" + dialogue("1", " @5"),
                 {{start + std::string("abcdefghi\0", 10)}, {requestRecord(le16(5))}}),
          titled("32 MiB with no 0 byte", {{start}, title}, 100, dump + testkit::anyReport(100), {}),
          titled("32 MiB and then the 0 byte", {{start}, title, {std::string(1, '\0')}}, 0,
                 dump + ">" + std::string(255, 'A') + "<\r\n>" + dialogue("1", " @5"),
                 {{start}, title, {std::string(1, '\0')}, {requestRecord(le16(5))}}),
      },
      {}, [&](const testkit::TempDir& dir, const testkit::RunResult&) {
        // A failed run leaves no packet file.
        const std::vector<Piece>& out = outputs.at(row++);
        // An empty list of pieces stands for a run that must fail, here the title without its 0
        // byte.
        if (out.empty()) {
          EXPECT_EQ(testkit::contentOf(dir, "out.pkt"), testkit::absent);
        } else {
          EXPECT_TRUE(holdsPieces(dir.file("out.pkt"), out)) << "the output packet file differs";
        }
        // The short title must stay the first row, as its run sets the base the others are
        // measured against. They may use less than 4096 KiB more, while the title alone is 32768
        // KiB, so a tool that kept it whole would fail here.
        if (base == 0) base = peakToolKiB();
        EXPECT_LT(peakToolKiB() - base, 4096) << "the run took megabytes more than a run on a short title";
      });
}

TEST(TrelmokaHostile, ZeroAnd1AhBytesInTheAnswersAndTheNodeList) {
  // The bytes are captured by value because the returned function is called after the argument is
  // gone.
  const auto nodeListOf = [](const std::string& bytes) {
    return [bytes](const testkit::TempDir& dir, testkit::RunOptions&) { writeFile(dir.file("n.lst"), bytes); };
  };
  // An answer read in two parts, its 0 byte the first of the next read-ahead: standard input is a
  // file whose first 65536 bytes end with the answer's first two digits.
  std::string split = "n.lst\n";
  std::string asked;
  // "n.lst" and its line end are 6 bytes, and 32764 answers of "0" add 65528, which makes 65534.
  // The "31" that follows fills the 65536, and the 0 byte lands at offset 65536.
  for (int i = 0; i < 32764; ++i) split += "0\n";
  // The literal is broken after \0 because the digits 01 would otherwise be read as part of the
  // octal escape. The 13 bytes are the answer with the 0 byte in it (7) and then a good one (6).
  split += std::string(
      "31\0"
      "01\r\n3101\r\n",
      13);
  // The question is asked once for each answer: 32764 zeros refused, the answer holding the 0 byte
  // refused, and 3101 accepted, 32766 in all.
  for (int i = 0; i < 32766; ++i) asked += "What Node should responses be sent to? ";
  // 1Ah ends the text only in console answers; in a node list it is data. The last row's five
  // bytes 1A 00 00 1A 1A give 001Ah = 26 and 1A00h = 6656, and the odd byte at the end makes no
  // entry, so the record carries four bytes.
  testkit::runCases(tool, {
                              {"a 0 byte in an answer is refused where the answer crosses the read-ahead",
                               {"out.pkt"},
                               "",
                               0,
                               "File to Read in Node from? Input File Registered... Size: 1\r\n" + asked +
                                   "Number of boards sending to: 1\r\n @9Done!\r\n",
                               {{"out.pkt", requestRecord(le16(9))}},
                               [split](const testkit::TempDir& dir, testkit::RunOptions& options) {
                                 // Guards the arithmetic above: if the name or the number of
                                 // answers changes, the test fails here rather than quietly
                                 // missing the boundary.
                                 ASSERT_EQ(split.find('\0'), 65536u);
                                 writeFile(dir.file("n.lst"), le16(9));
                                 writeFile(dir.file("answers"), split);
                                 // The row's own input text is empty, as the answers come from
                                 // this file. A pipe could return short reads and move the
                                 // boundary.
                                 options.stdinPath = dir.file("answers");
                               }},
                              {"0 bytes in answers to the response-node question are refused",
                               {"out.pkt"},
                               std::string("n.lst\r\n31\0"
                                           "01\r\n\0\r\n3101\r\n",
                                           22),
                               0,
                               "File to Read in Node from? Input File Registered... Size: 1\r\n"
                               "What Node should responses be sent to? What Node should responses be sent to? "
                               "What Node should responses be sent to? Number of boards sending to: 1\r\n @9Done!\r\n",
                               {{"out.pkt", requestRecord(le16(9))}},
                               nodeListOf(le16(9))},
                              {"1Ah before the response node ends the console's text",
                               {"out.pkt"},
                               "n.lst\r\n\x1A"
                               "3101\r\n",
                               100,
                               "File to Read in Node from? Input File Registered... Size: 1\r\n"
                               "What Node should responses be sent to? " +
                                   testkit::anyReport(100),
                               {{"out.pkt", testkit::absent}},
                               nodeListOf(le16(9))},
                              {"a node list of 1Ah and 0 bytes",
                               {"out.pkt"},
                               "n.lst\r\n3101\r\n",
                               0,
                               dialogue("2", " @26 @6656"),
                               {{"out.pkt", requestRecord(std::string("\x1A\0\0\x1A", 4))}},
                               nodeListOf(std::string("\x1A\0\0\x1A\x1A", 5))},
                          });
}

// A name handed on as a C string would end at its 0 byte and become "n", a file that exists and
// holds a valid list. Status 2 shows that it was not opened in place of the name typed.
TEST(TrelmokaHostile, ATypedNameHoldingA0ByteOpensNoOtherFile) {
  testkit::TempDir dir;
  writeFile(dir.file("n"), le16(9));
  testkit::RunOptions options;
  // The length 12 carries the whole text past the 0 byte; without it only "n" would be typed.
  auto r = testkit::runIn(dir, tool, {"out.pkt"}, std::string("n\0junk\n3101\n", 12), options);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(testkit::consoleIs(r.out, "File to Read in Node from? " + testkit::anyReport(2)));
  // The failed run must leave neither a packet file nor any working file beside "n".
  EXPECT_EQ(testkit::entriesOf(dir.path()), std::vector<std::string>{"n"});
}

TEST(TrelmokaHostile, DevicesAndProcFilesAsNodeListsAndInputs) {
  // /dev/zero could give records of zeros without end, yet the expected copy holds just one, 24
  // zero bytes with no list and no body, before the request. The 6 bytes of the last row fall
  // short of a 24-byte header, so the run fails before anything is shown.
  testkit::runCases(tool,
                    {
                        {"/dev/zero as the node list has no size, so no entries",
                         {"out.pkt"},
                         "/dev/zero\n3101\n",
                         0,
                         dialogue("0", ""),
                         {{"out.pkt", requestRecord("")}}},
                        {"a writable /proc file as the node list has no size either",
                         {"out.pkt"},
                         "/proc/self/comm\n3101\n",
                         0,
                         dialogue("0", ""),
                         {{"out.pkt", requestRecord("")}}},
                        {"a read-only /proc file as the node list is only read: no size, no entries",
                         {"out.pkt"},
                         "/proc/self/status\n3101\n",
                         0,
                         dialogue("0", ""),
                         {{"out.pkt", requestRecord("")}}},
                        {"/dev/zero as the input packet file: one record of zeros, and its end",
                         {"/dev/zero", "out.pkt"},
                         "n.lst\n3101\n",
                         0,
                         "First Record:\r\n From: 0@0  To: 0@0\r\n  0.0\r\nSize: 0  Comp: 0\r\n\r\n\r\nMessage:\r\n>" +
                             dialogue("1", " @5"),
                         {{"out.pkt", std::string(24, '\0') + requestRecord(le16(5))}}},
                        {"a read-only /proc file as the input packet file is read: 6 bytes, no whole header",
                         {"/proc/sys/kernel/ostype", "out.pkt"},
                         "n.lst\n3101\n",
                         100,
                         testkit::report(100, testkit::trelmokaAt::readHeader),
                         {{"out.pkt", testkit::absent}}},
                    },
                    [&](const testkit::TempDir& dir) { writeFile(dir.file("n.lst"), le16(5)); });
}

TEST(TrelmokaHostile, LongEmptyAndBlankNames) {
  const std::string longName(4096, 'a');
  // The start of longName at a length that can still name a file; a file of this name is laid out
  // below as a decoy for a tool that cuts long names.
  const std::string cutName = longName.substr(0, 255);
  // Grows by two characters to 5000 and ends at 5007 with the file name. Each part is short, so
  // only the path as a whole is long, unlike the single name of 4096 characters.
  std::string deepName;
  while (deepName.size() < 5000) deepName += "d/";
  deepName += "out.pkt";
  testkit::runCases(
      tool,
      {
          {"an output name of 4096 characters",
           {longName},
           "",
           3,
           testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"an output path of 5000 characters",
           {deepName},
           "",
           3,
           testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"an output name of 100000 characters",
           {std::string(100000, 'b')},
           "",
           3,
           testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"an input packet name of 4096 characters",
           {longName, "out.pkt"},
           "",
           3,
           testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"a typed node list name of 4096 characters is refused, not cut to the 255 that name a file",
           {"out.pkt"},
           longName + "\n3101\n",
           3,
           "File to Read in Node from? " + testkit::anyReport(3),
           {{"out.pkt", testkit::absent}}},
          {"a typed name of three spaces names the file of that name",
           {"out.pkt"},
           "   \n3101\n",
           0,
           dialogue("1", " @7"),
           {{"out.pkt", requestRecord(le16(7))}}},
          {"a typed name of two spaces, and no such file",
           {"out.pkt"},
           "  \n3101\n",
           2,
           "File to Read in Node from? " + testkit::anyReport(2),
           {{"out.pkt", testkit::absent}}},
          {"the empty name is standard input, a pipe of no size",
           {"out.pkt"},
           "\n3101\n",
           0,
           dialogue("0", ""),
           {{"out.pkt", requestRecord("")}}},
      },
      [&](const testkit::TempDir& dir) {
        // The name has three spaces. The row that types two finds no file, so a tool that trimmed
        // or padded blanks would fail one of the two rows.
        writeFile(dir.file("   "), le16(7));
        // The name that the first 255 characters of a longer answer give.
        writeFile(dir.file(cutName), le16(9));
      },
      [&](const testkit::TempDir& dir, const testkit::RunResult&) {
        // Checked after each run: a tool that cut a long output name to 255 characters would have
        // written its packet over this file. If it cut the typed name instead, the list would be
        // read from here and the run would not end with status 3.
        EXPECT_EQ(testkit::contentOf(dir, cutName), le16(9));
      });
}

}  // namespace
