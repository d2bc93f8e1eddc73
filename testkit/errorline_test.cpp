// SPDX-License-Identifier: MIT
// The one line on standard error of a failed end, run by run over the five tools: its exact bytes
// in the forms an operator meets first, the words of a failed step taken from the tool's list of
// steps, the first failure's own cause where a later step reports it, names quoted and long names
// shortened within the line's bound, the line after the report wherever standard error goes (a
// file, a pipe, standard output itself, a terminal), none after a success or for a broken pipe on
// standard output, and standard output the same bytes before it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages.h"
#include "testkit/cases.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

// The packet of an earlier run.
const std::string yesterday = testkit::requestRecord(42, testkit::nodeList({9}));

using testkit::TempDir;
using testkit::writeFile;

const std::string trelmoka = TRELMOKA_PATH;
const std::string quastel = QUASTEL_PATH;
const std::string bravinto = BRAVINTO_PATH;
const std::string nodeadd = NODEADD_PATH;
const std::string virdane = VIRDANE_PATH;
const std::string pktlist = PKTLIST_PATH;
// The tools the tables below run, each in rows of its own: every tool of the build's list.
const std::map<std::string, std::string> toolsRun = {{"trelmoka", trelmoka}, {"quastel", quastel},
                                                     {"bravinto", bravinto}, {"nodeadd", nodeadd},
                                                     {"virdane", virdane},   {"pktlist", pktlist}};

const std::string nodes = testkit::nodeList({101, 202});

// Every input a case may name, in the run's folder.
void fixture(const TempDir& dir) {
  writeFile(dir.file("nodes.lst"), nodes);
  writeFile(dir.file("SUBS.LST"), "0123456789");
  writeFile(dir.file("CONNECT.NET"), "Connection list\r\nX5\r\n");
  writeFile(dir.file("odd.lst"), testkit::bytes({0x1D, 0x0C, 0x01}));
  writeFile(dir.file("short.pkt"), testkit::bytes({0x00, 0x00, 0x00}));
}

// A run of a tool, what it is given, and the line it must write on standard error.
struct LineCase {
  std::string name;
  std::string exe;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string line;  // the whole of standard error, its LF included; empty: nothing
  std::function<void(const TempDir&, testkit::RunOptions&)> setup = {};
};

// Runs the case with standard error on the folder's file "err"; gives the console.
std::string expectLine(const LineCase& c) {
  TempDir dir;
  fixture(dir);
  testkit::RunOptions options;
  options.stderrPath = dir.file("err");
  if (c.setup) c.setup(dir, options);
  const testkit::RunResult r = testkit::runIn(dir, c.exe, c.args, c.input, options);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(testkit::readFile(dir.file("err")), c.line);
  return r.out;
}

// The words of a step, as the tool's list of steps gives them.
std::string wordsOf(std::span<const StepWords> steps, StepLocation location) {
  for (const StepWords& step : steps) {
    if (step.location == location) return std::string(step.words);
  }
  ADD_FAILURE() << "no step at " << testkit::locationText(location);
  return {};
}

// "NAME: WORDS[: FILE][: CAUSE] (Runtime error NNN at XXXX:XXXX)" and LF, the words those of the
// step in the tool's list.
std::string stepLine(const std::string& tool, std::span<const StepWords> steps, StepLocation location, int code,
                     const std::string& file, int err) {
  std::string line = tool + ": " + wordsOf(steps, location);
  if (!file.empty()) line += ": " + file;
  if (err != 0) line += std::string(": ") + std::strerror(err);
  const std::string report = testkit::report(code, testkit::locationText(location));
  // The report without its dot and its line end.
  return line + " (" + report.substr(0, report.size() - 3) + ")\n";
}

// "NAME: WHAT (status N)" and LF.
std::string statusLine(const std::string& tool, const std::string& what, int status) {
  return tool + ": " + what + " (status " + std::to_string(status) + ")\n";
}

std::string text(std::string_view words) { return std::string(words); }

void onFullDisk(const TempDir&, testkit::RunOptions& options) { options.stdoutPath = "/dev/full"; }

// The forms an operator meets first, spelled byte for byte.
TEST(ErrorLine, TheFormsOfTheCommonFailuresByteForByte) {
  const std::vector<LineCase> cases = {
      {"a packet in a missing folder",
       quastel,
       {"nodir/x.pkt", "SUBS.LST"},
       "",
       3,
       "quastel: cannot create nodir/x.pkt: No such file or directory (Runtime error 003 at 0003:0030)\n"},
      {"a missing connection list",
       bravinto,
       {"missing.net", "out.nodes"},
       "",
       1,
       "bravinto: cannot open missing.net: No such file or directory (status 1)\n"},
      {"a missing packet to list",
       pktlist,
       {"missing.pkt"},
       "",
       2,
       "pktlist: missing.pkt: No such file or directory\n"},
      {"a packet to list that ends inside a header",
       pktlist,
       {"short.pkt"},
       "",
       1,
       "pktlist: short.pkt: record 1 at offset 0: the file ends inside its header, after 3 of its 24 bytes\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectLine(c);
  }
}

// The tables above run every tool of the build's list (cmake/tools.cmake), and no other.
TEST(ErrorLine, EveryToolOfTheListHasItsRows) {
  std::set<std::string> listed;
  std::istringstream names(BOARDTOOLS_TOOL_NAMES);
  for (std::string name; names >> name;) listed.insert(name);
  EXPECT_FALSE(listed.empty());
  for (const std::string& name : listed)
    EXPECT_EQ(toolsRun.count(name), 1u) << name << " has no rows in errorline_test";
  for (const auto& [name, exe] : toolsRun)
    EXPECT_EQ(listed.count(name), 1u) << name << " is no tool of cmake/tools.cmake";
}

// An interrupt while the tool waits at a question: the packet in the spool keeps its bytes, and
// the line says so, written from the signal's handler.
TEST(ErrorLine, AnInterruptNamesThePacketThatKeepsItsContents) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    fixture(dir);
    ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
    writeFile(dir.file("spool/x.pkt"), yesterday);
    testkit::RunOptions options;
    options.stderrPath = dir.file("err");
    testkit::Child child(quastel, {"spool/x.pkt", "SUBS.LST"}, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.waitFor(quastelMessages::askNodeList));
    child.signal(signal);
    EXPECT_EQ(child.wait(), 255);
    EXPECT_EQ(testkit::readFile(dir.file("err")),
              "quastel: interrupted; spool/x.pkt keeps its earlier contents (status 255)\n");
    EXPECT_EQ(testkit::readFile(dir.file("spool/x.pkt")), yesterday);
  }
}

// The other interrupts: a new output that is not created, and the tools without an output replaced
// whole, whose line names no file.
TEST(ErrorLine, AnInterruptNamesANewOutputOrNoFile) {
  namespace words = standardErrorWords;
  struct Case {
    std::string name;
    std::string exe;
    std::vector<std::string> args;
    std::string question;
    std::string line;
  } cases[] = {
      {"TRELMOKA, a new packet",
       trelmoka,
       {"new.pkt"},
       text(trelmokaMessages::askNodeList),
       "trelmoka: " + text(words::interrupted) + text(words::nextFile) + "new.pkt" + text(words::isNotCreated) +
           " (status 255)\n"},
      {"TRELMOKA, a new packet whose name holds a quote, quoted",
       trelmoka,
       {"it's.pkt"},
       text(trelmokaMessages::askNodeList),
       "trelmoka: " + text(words::interrupted) + text(words::nextFile) + "\"it's.pkt\"" + text(words::isNotCreated) +
           " (status 255)\n"},
      {"NODEADD, a new list before its first number",
       nodeadd,
       {"nodes.new"},
       text(nodeaddMessages::askNode),
       "nodeadd: " + text(words::interrupted) + text(words::nextFile) + "nodes.new" + text(words::isNotCreated) +
           " (status 255)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testkit::RunOptions options;
    options.stderrPath = dir.file("err");
    testkit::Child child(c.exe, c.args, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.waitFor(c.question));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 255);
    EXPECT_EQ(testkit::readFile(dir.file("err")), c.line);
  }
}

// A failed step is told in the words of the tool's list of steps, with the file and the cause where
// there are some, and the report the console shows.
TEST(ErrorLine, AFailedStepIsToldInTheWordsOfItsStep) {
  const std::vector<LineCase> cases = {
      {"VIRDANE, an odd last byte",
       virdane,
       {"odd.lst"},
       "",
       100,
       stepLine("virdane", virdaneStepWords, virdaneSteps::atReadEntry, 100, "odd.lst", 0)},
      {"VIRDANE, the banner on a full disk",
       virdane,
       {"nodes.lst"},
       "",
       101,
       stepLine("virdane", virdaneStepWords, virdaneSteps::atShowBanner, 101, "standard output", ENOSPC),
       onFullDisk},
      {"BRAVINTO, the banner on a full disk",
       bravinto,
       {"CONNECT.NET", "out.nodes"},
       "",
       101,
       stepLine("bravinto", bravintoStepWords, bravintoSteps::atBanner, 101, "standard output", ENOSPC),
       onFullDisk},
      {"QUASTEL, the banner on a full disk",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "nodes.lst\n5\n",
       101,
       stepLine("quastel", quastelStepWords, quastelSteps::atShowBanner, 101, "standard output", ENOSPC),
       onFullDisk},
      {"TRELMOKA, the copied packet failing to go out as the first question waits",
       trelmoka,
       {"big.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       101,
       stepLine("trelmoka", trelmokaStepWords, trelmokaSteps::atReadNodeListName, 101, "out.pkt", EFBIG),
       [](const TempDir& dir, testkit::RunOptions& options) {
         writeFile(dir.file("big.pkt"), testkit::header({.mainType = 9, .bodyLength = 2000}) + std::string(2000, 'b'));
         options.fileSizeLimit = 1000;
       }},
      {"TRELMOKA over an earlier packet, no descriptor left for the new file beside it",
       trelmoka,
       {"old.pkt"},
       "nodes.lst\n3101\n",
       4,
       "trelmoka: " + text(standardErrorWords::cannotCreate) + "old.pkt: " + std::strerror(EMFILE) + " (" +
           testkit::report(4, testkit::trelmokaAt::createOutput).substr(0, 30) + ")\n",
       [](const TempDir& dir, testkit::RunOptions& options) {
         writeFile(dir.file("old.pkt"), yesterday);
         // Standard input, output and error, and the folder's descriptor for its sync.
         options.openFileLimit = 4;
       }},
      {"TRELMOKA, a missing node list",
       trelmoka,
       {"out.pkt"},
       "missing.lst\n3101\n",
       2,
       "trelmoka: " + text(standardErrorWords::cannotOpen) + "missing.lst: " + std::strerror(ENOENT) + " (" +
           testkit::report(2, testkit::trelmokaAt::openNodeList).substr(0, 30) + ")\n"},
      {"NODEADD, the prompt on a full disk, found as the line is read",
       nodeadd,
       {"nodes.new"},
       "5\n\n",
       101,
       stepLine("nodeadd", nodeaddStepWords, nodeaddSteps::atReadEntry, 101, "standard output", ENOSPC),
       onFullDisk},
      {"NODEADD, standard output closed",
       nodeadd,
       {"nodes.new"},
       "5\n\n",
       103,
       stepLine("nodeadd", nodeaddStepWords, nodeaddSteps::atReadEntry, 103, "standard output", EBADF),
       [](const TempDir&, testkit::RunOptions& options) { options.closeStdout = true; }},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectLine(c);
  }
}

// The ends of the tool's own: a refusal tells its console line, the usage text says so, a console
// that fails there tells that, and standard output that is one of the files is refused here alone.
TEST(ErrorLine, TheOwnEndsTellTheirLine) {
  namespace words = standardErrorWords;
  const std::vector<LineCase> cases = {
      {"BRAVINTO, the node list file is the connection list",
       bravinto,
       {"CONNECT.NET", "CONNECT.NET"},
       "",
       1,
       statusLine("bravinto", text(bravintoMessages::invalidOutput), 1)},
      {"QUASTEL, a node list that cannot be opened",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "missing.lst\n5\n",
       1,
       statusLine("quastel", text(words::cannotOpen) + "missing.lst: " + std::strerror(ENOENT), 1)},
      {"TRELMOKA, the usage text", trelmoka, {}, "", 1, statusLine("trelmoka", text(words::usageShown), 1)},
      {"TRELMOKA, the usage text on a full disk",
       trelmoka,
       {},
       "",
       101,
       statusLine("trelmoka", text(words::cannotWriteStandardOutput) + ": " + std::strerror(ENOSPC), 101),
       onFullDisk},
      {"VIRDANE, an unknown option",
       virdane,
       {"-x"},
       "",
       1,
       statusLine("virdane",
                  text(libraryMessages::unknownOption) + "-x" + text(libraryMessages::unknownOptionRule) + "-x", 1)},
      {"NODEADD, a name with a blank inside",
       nodeadd,
       {"a b"},
       "",
       1,
       statusLine("nodeadd", text(libraryMessages::innerBlank), 1)},
      {"VIRDANE, standard output appended to the list it reads",
       virdane,
       {"nodes.lst"},
       "",
       1,
       statusLine("virdane", text(words::standardOutputIs) + "nodes.lst" + text(words::ownFileRefused), 1),
       [](const TempDir& dir, testkit::RunOptions& options) {
         options.stdoutPath = dir.file("nodes.lst");
         options.stdoutAppends = true;
       }},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectLine(c);
  }
}

// "NAME: WHAT (Runtime error NNN at XXXX:XXXX)" and LF.
std::string reportLine(const std::string& tool, const std::string& what, int code, const std::string& location) {
  const std::string report = testkit::report(code, location);
  return tool + ": " + what + " (" + report.substr(0, report.size() - 3) + ")\n";
}

// A packet of records, each addressed to user 0 at node 1 with a body of so many bytes; the last
// one's body cut to the bytes given.
std::string packetOf(std::initializer_list<std::uint32_t> bodies, std::size_t lastBodyBytes) {
  std::string packet;
  std::size_t i = 0;
  for (std::uint32_t body : bodies) {
    packet += testkit::header({.toNode = 1, .mainType = 9, .bodyLength = body});
    packet += std::string(++i == bodies.size() ? lastBodyBytes : body, 'b');
  }
  return packet;
}

void withPacket(const TempDir& dir, const std::string& bytes) { writeFile(dir.file("in.pkt"), bytes); }

// A failure that a later step reports is told by its own cause: the answer that is not a number,
// the record that ends past the end of its file, the answer longer than its bound, standard input
// that ended at a question; never by the words of the step that reports it.
TEST(ErrorLine, TheFirstFailureIsToldByItsOwnCause) {
  namespace causes = trelmokaCauses;
  const std::vector<LineCase> cases = {
      {"QUASTEL, a SUBS.X answer too large for a number",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "nodes.lst\n99999999999\n",
       106,
       reportLine("quastel", "the \"SUBS.X\" answer 99999999999 is not a number", 106,
                  testkit::quastelAt::writeHeader)},
      {"QUASTEL, a SUBS.X answer of letters",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "nodes.lst\nabc\n",
       106,
       reportLine("quastel", "the \"SUBS.X\" answer abc is not a number", 106, testkit::quastelAt::writeHeader)},
      {"QUASTEL, a node distribution file answer longer than its bound",
       quastel,
       {"out.pkt", "SUBS.LST"},
       std::string(256, 'n') + "\n5\n",
       1,
       statusLine("quastel", text(quastelCauses::nameTooLong), 1)},
      {"QUASTEL, standard output full at the SUBS.X question, told at the header",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "nodes.lst\n",
       101,
       reportLine("quastel", text(quastelCauses::quietSteps) + ": standard output: " + std::strerror(EFBIG), 101,
                  testkit::quastelAt::writeHeader),
       [](const TempDir& dir, testkit::RunOptions& options) {
         // The banner, the first question and the list length fit; the second question does not.
         options.stdoutPath = dir.file("console");
         options.fileSizeLimit = 150;
       }},
      {"QUASTEL, standard output full as the packet is put in place",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "nodes.lst\n5\n",
       101,
       reportLine("quastel", text(standardErrorWords::cannotWriteStandardOutput) + ": " + std::strerror(EFBIG), 101,
                  testkit::quastelAt::closeOutput),
       [](const TempDir& dir, testkit::RunOptions& options) {
         // Both answers wait in the read-ahead: the console's lines go out only before the rename.
         options.stdoutPath = dir.file("console");
         options.fileSizeLimit = 150;
       }},
      {"TRELMOKA, a node list answer longer than its bound",
       trelmoka,
       {"out.pkt"},
       std::string(256, 'n') + "\n3101\n",
       3,
       reportLine("trelmoka", text(causes::nameTooLong), 3, testkit::trelmokaAt::readNodeListName)},
      {"TRELMOKA, standard input ending at the response-node question",
       trelmoka,
       {"out.pkt"},
       "nodes.lst\n",
       100,
       reportLine("trelmoka", text(causes::inputEndsAtResponseNode), 100, testkit::trelmokaAt::readResponseNode)},
      {"TRELMOKA, a response node of 0 and then the end of standard input",
       trelmoka,
       {"out.pkt"},
       "nodes.lst\n0\n",
       100,
       reportLine("trelmoka", text(causes::inputEndsAtResponseNode), 100, testkit::trelmokaAt::readResponseNode)},
      {"TRELMOKA, an input packet cut short in its first header",
       trelmoka,
       {"short.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       100,
       reportLine("trelmoka", "short.pkt: record 1 at byte 0 ends 21 bytes past the end of the file", 100,
                  testkit::trelmokaAt::readHeader)},
      {"TRELMOKA, the third record's body ending past the end of the file",
       trelmoka,
       {"in.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       100,
       reportLine("trelmoka", "in.pkt: record 3 at byte 68 ends 120 bytes past the end of the file", 100,
                  testkit::trelmokaAt::copyBody),
       [](const TempDir& dir, testkit::RunOptions&) {
         withPacket(dir, packetOf({10, 10, 200}, 80));
       }},
      {"TRELMOKA, a body one byte short",
       trelmoka,
       {"in.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       100,
       reportLine("trelmoka", "in.pkt: record 2 at byte 29 ends 1 byte past the end of the file", 100,
                  testkit::trelmokaAt::copyBody),
       [](const TempDir& dir, testkit::RunOptions&) {
         withPacket(dir, packetOf({5, 7}, 6));
       }},
      {"TRELMOKA, a distribution list cut short",
       trelmoka,
       {"in.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       100,
       reportLine("trelmoka", "in.pkt: record 1 at byte 0 ends 4 bytes past the end of the file", 100,
                  testkit::trelmokaAt::readEntry),
       [](const TempDir& dir, testkit::RunOptions&) {
         withPacket(
             dir, testkit::header({.mainType = 9, .listLength = 3, .bodyLength = 1}) + std::string("\x01\x00\x02", 3));
       }},
      {"TRELMOKA, a title that runs to the end of the file past its body",
       trelmoka,
       {"in.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       100,
       reportLine("trelmoka", "in.pkt: record 1 at byte 0" + text(causes::titleRunsToEnd), 100,
                  testkit::trelmokaAt::readTitleByte),
       [](const TempDir& dir, testkit::RunOptions&) {
         withPacket(dir, testkit::header({.toNode = 1, .mainType = 2, .bodyLength = 3}) + "abcdef");
       }},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectLine(c);
  }
}

// A name is quoted as the system's own tools quote it where it holds a blank, a quote, a control
// byte or a byte of 80h or more, and left bare otherwise; the name comes from the dialogue, where
// any byte but a line end may stand.
TEST(ErrorLine, NamesAreQuotedWhereTheyHoldABlankAQuoteOrAnUnprintableByte) {
  const struct {
    std::string name;
    std::string shown;
  } names[] = {
      {"missing.lst", "missing.lst"},
      {"missing.lst ", "'missing.lst '"},
      {" missing.lst", "' missing.lst'"},
      {"it's.lst", "\"it's.lst\""},
      {"say\"x\".lst", "'say\"x\".lst'"},
      {"it's$.lst", "'it'\\''s$.lst'"},
      {"tab\there", "'tab'$'\\t''here'"},
      {"bell\x07", "'bell'$'\\a'"},
      {"caf\xc3\xa9.lst", "'caf'$'\\303\\251''.lst'"},
      {"x$y*.lst", "x$y*.lst"},
  };
  for (const auto& [name, shown] : names) {
    SCOPED_TRACE(shown);
    expectLine({"a missing node list",
                trelmoka,
                {"out.pkt"},
                name + "\n3101\n",
                2,
                "trelmoka: " + text(standardErrorWords::cannotOpen) + shown + ": " + std::strerror(ENOENT) + " (" +
                    testkit::report(2, testkit::trelmokaAt::openNodeList).substr(0, 30) + ")\n"});
  }
}

// A name too long for the line is shortened in the middle with "...": exactly one line, ended by
// LF, under 160 characters, the cause and the report kept whole; the console keeps its report.
TEST(ErrorLine, ALongNameIsShortenedInTheMiddleNeverTheCause) {
  const std::string folder = "nodir/" + std::string(1300, 'd');
  const struct {
    std::string name;
    std::string exe;
    std::vector<std::string> args;
    std::string ending;
    std::string console;
  } cases[] = {
      {"TRELMOKA, a packet in a missing folder",
       trelmoka,
       {folder + "/x.pkt"},
       "/x.pkt: No such file or directory (Runtime error 003 at 0001:0010)\n",
       testkit::report(3, testkit::trelmokaAt::createOutput)},
      {"BRAVINTO, a missing connection list",
       bravinto,
       {folder + "/CONNECT.NET", "out.nodes"},
       "/CONNECT.NET: No such file or directory (status 1)\n",
       ""},
      {"VIRDANE, as long an unknown option, named twice", virdane, {"-" + folder}, "ddd (status 1)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testkit::RunOptions options;
    options.stderrPath = dir.file("err");
    const testkit::RunResult r = testkit::runIn(dir, c.exe, c.args, "", options);
    const std::string err = testkit::readFile(dir.file("err"));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_LT(err.size(), 160u) << err;
    EXPECT_NE(err.find("nodir/ddd"), std::string::npos) << err;
    EXPECT_NE(err.find("ddd...ddd"), std::string::npos) << err;
    EXPECT_TRUE(err.size() >= c.ending.size() && err.substr(err.size() - c.ending.size()) == c.ending) << err;
    if (!c.console.empty()) {
      EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.console.size())), c.console);
    }
  }
}

// Failed ends of every tool, and successes, each run the ways an operator meets them: standard
// error apart on a file (the line alone), a pipe (the same line), through 2>&1 in a shell (standard
// error the very pipe of standard output) and on the same file as standard output: the console's
// bytes, then the line. After a success no line is written anywhere.
TEST(ErrorLine, TheLineFollowsTheReportWhereverStandardErrorGoes) {
  const std::vector<LineCase> cases = {
      {"QUASTEL, a packet in a missing folder", quastel, {"nodir/x.pkt", "SUBS.LST"}, "", 3, ""},
      {"BRAVINTO, a missing connection list", bravinto, {"missing.net", "out.nodes"}, "", 1, ""},
      {"TRELMOKA, the usage text", trelmoka, {}, "", 1, ""},
      {"TRELMOKA, a missing node list", trelmoka, {"r.pkt"}, "missing.lst\n3101\n", 2, ""},
      {"VIRDANE, an odd last byte", virdane, {"odd.lst"}, "", 100, ""},
      {"NODEADD, a name with a blank inside", nodeadd, {"a b"}, "", 1, ""},
      {"TRELMOKA succeeds", trelmoka, {"out.pkt"}, "nodes.lst\n3101\n", 0, ""},
      {"QUASTEL succeeds", quastel, {"out.pkt", "SUBS.LST"}, "nodes.lst\n5\n", 0, ""},
      {"BRAVINTO succeeds", bravinto, {"CONNECT.NET", "out.nodes"}, "", 0, ""},
      {"VIRDANE succeeds", virdane, {"nodes.lst"}, "", 0, ""},
      {"NODEADD succeeds", nodeadd, {"nodes.new"}, "5\n\n", 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string console;
    std::string line;
    {
      TempDir dir;
      fixture(dir);
      testkit::RunOptions options;
      options.stderrPath = dir.file("err");
      const testkit::RunResult r = testkit::runIn(dir, c.exe, c.args, c.input, options);
      EXPECT_EQ(r.status, c.status);
      line = testkit::readFile(dir.file("err"));
      if (c.status == 0) {
        EXPECT_EQ(line, "");
      } else {
        EXPECT_EQ(line.rfind(c.exe.substr(c.exe.rfind('/') + 1) + ": ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
      }
      console = r.out;
    }
    {
      TempDir dir;
      fixture(dir);
      // Standard error a pipe to cat, standard output a file; the tool's status kept in a file.
      std::vector<std::string> shell = {"-c", "{ \"$0\" \"$@\" 2>&1 >console; echo $? >status; } | cat >err", c.exe};
      shell.insert(shell.end(), c.args.begin(), c.args.end());
      testkit::runIn(dir, "/bin/sh", shell, c.input);
      EXPECT_EQ(testkit::readFile(dir.file("status")), std::to_string(c.status) + "\n");
      EXPECT_EQ(testkit::readFile(dir.file("err")), line) << "with standard error a pipe";
      EXPECT_TRUE(testkit::consoleIs(testkit::readFile(dir.file("console")), console)) << "with standard error a pipe";
    }
    {
      TempDir dir;
      fixture(dir);
      std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", c.exe};
      shell.insert(shell.end(), c.args.begin(), c.args.end());
      const testkit::RunResult r = testkit::runIn(dir, "/bin/sh", shell, c.input);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(testkit::consoleIs(r.out, console + line)) << "with 2>&1";
    }
    {
      TempDir dir;
      fixture(dir);
      testkit::RunOptions options;
      options.stdoutPath = dir.file("log");
      options.stderrPath = dir.file("log");
      const testkit::RunResult r = testkit::runIn(dir, c.exe, c.args, c.input, options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(testkit::consoleIs(testkit::readFile(dir.file("log")), console + line)) << "with both on one file";
    }
  }
}

// At a terminal, which is standard output and standard error at once, the line follows the report.
TEST(ErrorLine, AtATerminalTheLineFollowsTheReport) {
  TempDir dir;
  fixture(dir);
  testkit::Terminal term(trelmoka, {"r.pkt"}, dir.path());
  ASSERT_TRUE(term.waitFor(trelmokaMessages::askNodeList));
  term.type("missing.lst\r");
  EXPECT_EQ(term.wait(), 2);
  EXPECT_TRUE(testkit::consoleIs(
      term.screen(), text(trelmokaMessages::askNodeList) + "missing.lst\n" +
                         testkit::report(2, testkit::trelmokaAt::openNodeList) +
                         reportLine("trelmoka", "cannot open missing.lst: " + std::string(std::strerror(ENOENT)), 2,
                                    testkit::trelmokaAt::openNodeList)));
}

// A listing piped into a reader that stops early (head) ends with 101 and writes no line: the
// reader chose to stop. A full disk on standard output is still told.
TEST(ErrorLine, NoLineForABrokenPipeOnStandardOutput) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 40000; ++i) big += testkit::nodeList({static_cast<std::uint16_t>(i + 1)});
  writeFile(dir.file("big.lst"), big);
  const testkit::RunResult r = testkit::runIn(
      dir, "/bin/sh", {"-c", "{ \"$0\" big.lst 2>err; echo $? >status; } | head -c 10 >/dev/null", virdane}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::readFile(dir.file("status")), "101\n");
  EXPECT_EQ(testkit::readFile(dir.file("err")), "");
  expectLine({"VIRDANE, a full disk",
              virdane,
              {"nodes.lst"},
              "",
              101,
              stepLine("virdane", virdaneStepWords, virdaneSteps::atShowBanner, 101, "standard output", ENOSPC),
              onFullDisk});
}

}  // namespace
