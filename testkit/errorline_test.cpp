// SPDX-License-Identifier: MIT
// The one line on standard error of a failed end, run by run over the five tools: its exact bytes
// in the forms an operator meets first, the words of a failed step taken from the tool's list of
// steps, no line at all when standard error is standard output itself (2>&1, or the same file) or
// after a success, and standard output the same bytes whether or not the line is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/messages.h"
#include "testkit/cases.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

const std::string trelmoka = TRELMOKA_PATH;
const std::string quastel = QUASTEL_PATH;
const std::string bravinto = BRAVINTO_PATH;
const std::string nodeadd = NODEADD_PATH;
const std::string virdane = VIRDANE_PATH;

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
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectLine(c);
  }
}

// An interrupt while the tool waits at a question: the packet in the spool keeps its bytes, and
// the line says so, written from the signal's handler.
TEST(ErrorLine, AnInterruptNamesThePacketThatKeepsItsContents) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    fixture(dir);
    ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
    writeFile(dir.file("spool/x.pkt"), "yesterday's packet");
    testkit::RunOptions options;
    options.stderrPath = dir.file("err");
    testkit::Child child(quastel, {"spool/x.pkt", "SUBS.LST"}, testkit::inFolder(dir, options));
    ASSERT_TRUE(child.waitFor(quastelMessages::askNodeList));
    child.signal(signal);
    EXPECT_EQ(child.wait(), 255);
    EXPECT_EQ(testkit::readFile(dir.file("err")),
              "quastel: interrupted; spool/x.pkt keeps its earlier contents (status 255)\n");
    EXPECT_EQ(testkit::readFile(dir.file("spool/x.pkt")), "yesterday's packet");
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
      {"QUASTEL, a SUBS.X answer that is not a number",
       quastel,
       {"out.pkt", "SUBS.LST"},
       "nodes.lst\nabc\n",
       106,
       stepLine("quastel", quastelStepWords, quastelSteps::atWriteHeader, 106, "", 0)},
      {"TRELMOKA, standard input ending at the response-node question",
       trelmoka,
       {"out.pkt"},
       "nodes.lst\n",
       100,
       stepLine("trelmoka", trelmokaStepWords, trelmokaSteps::atReadResponseNode, 100, "", 0)},
      {"TRELMOKA, an input packet cut short in its first header",
       trelmoka,
       {"short.pkt", "out.pkt"},
       "nodes.lst\n3101\n",
       100,
       stepLine("trelmoka", trelmokaStepWords, trelmokaCopySteps::atReadHeader, 100, "short.pkt", 0)},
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
         writeFile(dir.file("old.pkt"), "yesterday's packet");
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

// Failed ends of every tool, and successes (the cases' lines are not used), each run three ways: standard error apart
// (the line, or nothing after a success), through 2>&1 in a shell (standard error the very pipe of standard output),
// and standard error opened on the same file as standard output. Standard output holds the same bytes all three ways,
// and no line is written where standard error is standard output.
TEST(ErrorLine, NoLineWhereStandardErrorIsStandardOutputNorAfterASuccess) {
  const std::vector<LineCase> cases = {
      {"QUASTEL, a packet in a missing folder", quastel, {"nodir/x.pkt", "SUBS.LST"}, "", 3, ""},
      {"BRAVINTO, a missing connection list", bravinto, {"missing.net", "out.nodes"}, "", 1, ""},
      {"TRELMOKA, the usage text", trelmoka, {}, "", 1, ""},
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
    {
      TempDir dir;
      fixture(dir);
      testkit::RunOptions options;
      options.stderrPath = dir.file("err");
      const testkit::RunResult r = testkit::runIn(dir, c.exe, c.args, c.input, options);
      EXPECT_EQ(r.status, c.status);
      const std::string err = testkit::readFile(dir.file("err"));
      if (c.status == 0) {
        EXPECT_EQ(err, "");
      } else {
        EXPECT_EQ(err.rfind(c.exe.substr(c.exe.rfind('/') + 1) + ": ", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      }
      console = r.out;
    }
    {
      TempDir dir;
      fixture(dir);
      std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", c.exe};
      shell.insert(shell.end(), c.args.begin(), c.args.end());
      const testkit::RunResult r = testkit::runIn(dir, "/bin/sh", shell, c.input);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(testkit::consoleIs(r.out, console)) << "with 2>&1";
    }
    {
      TempDir dir;
      fixture(dir);
      testkit::RunOptions options;
      options.stdoutPath = dir.file("log");
      options.stderrPath = dir.file("log");
      const testkit::RunResult r = testkit::runIn(dir, c.exe, c.args, c.input, options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(testkit::consoleIs(testkit::readFile(dir.file("log")), console)) << "with both on one file";
    }
  }
}

}  // namespace
