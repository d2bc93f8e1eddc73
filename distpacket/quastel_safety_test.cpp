// SPDX-License-Identifier: MIT
// QUASTEL kept safe on its command line and in its dialogue: words with blanks inside or beginning
// with "-", --help and --version (-h and -V), a node list or a file to send that is the packet being
// written, standard output that is one of its files, the limits on the very size and count the
// record gets, and a typed name longer than its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testkit/cases.h"
#include "testkit/newfiles.h"
#include "testkit/testkit.h"

namespace {

// The packet of an earlier run: one record of even size, so that it reads as a node list too.
const std::string keep = testkit::header({.toNode = 1, .bodyLength = 4}) + "keep";

using testkit::absent;
using testkit::distributionHeader;
using testkit::le16;
using testkit::nodeList;
using testkit::quastelBanner;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::unknownOption;
using testkit::writeFile;

// Runs the tool on input it must refuse and on close neighbours it must accept, then checks exit
// status, console and file contents. Expected consoles are built in stages, from the banner
// through the first question and the list length to the end, so the text before a refusal also
// tells how far the run got. The tables share a fixture where out is an earlier packet and o.pkt a
// free name, which shows whether a refused run destroyed or created anything. Redirections go
// through a real shell, and a live child is used where a file must change between two answers.
const std::string tool = QUASTEL_PATH;

const std::string blankRefusal = testkit::line(libraryMessages::innerBlank);
const std::string listRefusal = testkit::line(quastelMessages::nodeListIsOutput);
const std::string sendRefusal = testkit::line(quastelMessages::sameFiles);
const std::string tooLong = testkit::line(quastelMessages::nodeListTooLong);
const std::string readError = testkit::line(quastelMessages::nodeListError);
// True when standard error tells that standard output, one of the tool's files, is refused: a
// line that names standard output and the refusal, whatever its other words.
bool tellsOutputRefused(std::string error) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined. The string is a copy, so the caller's text keeps its case for the
  // failure message.
  for (char& c : error) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return error.find("standard output") != std::string::npos && error.find("refused") != std::string::npos;
}
const std::string askNodeList(quastelMessages::askNodeList);
const std::string askSubsX(quastelMessages::askSubsX);
const std::string done = testkit::line(quastelMessages::done);

// Compared whole and without the banner, so a change of wording in the tool has to be made here
// too.
const std::string help =
    "Usage: quastel OutNetStyleFile SendFile\n"
    "   or: quastel --help\n"
    "   or: quastel --version\n"
    "Writes a one-record packet file that sends SendFile, normally a SUBS.LST file,\n"
    "to every node of a node list.\n"
    "Questions: the node distribution file (an empty answer: standard input), then\n"
    "the SUBS.X number, 0 to 999, that the file is sent as.\n"
    "Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n"
    "A first word -- ends the options: the words after it are file names.\n"
    "See quastel(1).\n";
const std::string version = "quastel (boardtools) 1.0\n";

// The console up to the list length, which is where a run stops when the file to send is refused
// after the node list has been accepted.
std::string listed(std::size_t entries) {
  return quastelBanner + askNodeList +
         testkit::line(std::string(quastelMessages::listLength) + std::to_string(entries));
}

// The whole console of a complete run.
std::string complete(std::size_t entries, std::size_t bodyBytes) {
  // The marks depend on the sizes: complete(2, 3) is the run that sends the three bytes of "abc"
  // to two nodes. The typed answers are not in it, as only the tool's own output is compared.
  return listed(entries) + askSubsX + testkit::quastelListMarks(entries) + testkit::quastelBodyMarks(bodyBytes) + done;
}

// The packet of a complete run sending "abc" to nodes 5 and 7 as SUBS.42.
const std::string packet = distributionHeader(42, 2, 3) + nodeList({5, 7}) + "abc";

// Both input files are valid, so a refused row fails for the reason it names and not for lack of a
// file. Rows that name out check that keep survives; rows that name o.pkt check that nothing was
// created.
void fixture(const TempDir& dir) {
  writeFile(dir.file("n.lst"), nodeList({5, 7}));
  writeFile(dir.file("send"), "abc");
  writeFile(dir.file("out"), keep);
}

TEST(QuastelSafety, AWordWithABlankInsideIsRefusedRightAfterTheBanner) {
  // The files prove that no word was split: "out file.pkt" must touch neither out nor file.pkt. In
  // the last row the blanks are at the ends only, so "o.pkt " is used as o.pkt and the run
  // completes.
  testkit::runCases(tool,
                    {
                        {"a quoted output name with a space",
                         {"out file.pkt", "send"},
                         "n.lst\n42\n",
                         1,
                         quastelBanner + blankRefusal,
                         {{"out", keep}, {"file.pkt", absent}, {"out file.pkt", absent}, {"send", "abc"}}},
                        {"a file to send with a tab",
                         {"o.pkt", "se\tnd"},
                         "n.lst\n42\n",
                         1,
                         quastelBanner + blankRefusal,
                         {{"o.pkt", absent}, {"send", "abc"}}},
                        {"an ignored third word is checked too",
                         {"o.pkt", "send", "x y"},
                         "n.lst\n42\n",
                         1,
                         quastelBanner + blankRefusal,
                         {{"o.pkt", absent}}},
                        {"one word that would split into the two",
                         {"o.pkt send"},
                         "n.lst\n42\n",
                         1,
                         quastelBanner + blankRefusal,
                         {{"o.pkt", absent}}},
                        {"blanks around the words are dropped",
                         {"o.pkt ", "\tsend", " "},
                         "n.lst\n42\n",
                         0,
                         complete(2, 3),
                         {{"o.pkt", packet}}},
                    },
                    fixture);
}

TEST(QuastelSafety, HelpAndVersionOpenNothing) {
  // Input is supplied to the help rows but no question may appear, and no file may be named after
  // the option. The last row shows that a leading ./ turns the same word into a file name.
  testkit::runCases(tool,
                    {
                        {"--help", {"--help"}, "n.lst\n42\n", 0, help, {{"--help", absent}}},
                        {"-h", {"-h"}, "n.lst\n42\n", 0, help, {{"-h", absent}}},
                        {"--version", {"--version"}, "", 0, version, {{"--version", absent}}},
                        {"-V", {"-V"}, "", 0, version, {{"-V", absent}}},
                        {"a packet named --help is reached as ./--help",
                         {"./--help", "send"},
                         "n.lst\n42\n",
                         0,
                         complete(2, 3),
                         {{"--help", packet}}},
                    },
                    fixture);
}

// Any other word that begins with "-" is refused right after the banner: the packet is not
// created, no question asked.
TEST(QuastelSafety, AWordThatBeginsWithADashIsRefusedRightAfterTheBanner) {
  // The position of the word does not matter: it is refused as the first, the second or the third.
  // -V counts as an option only when it stands alone, so beside two file names it is refused like
  // an unknown one.
  testkit::runCases(
      tool,
      {
          {"an unknown option",
           {"-v", "out", "send"},
           "n.lst\n42\n",
           1,
           quastelBanner + unknownOption("-v"),
           {{"out", keep}, {"send", "abc"}}},
          {"a file to send named -",
           {"out", "-"},
           "n.lst\n42\n",
           1,
           quastelBanner + unknownOption("-"),
           {{"out", keep}}},
          {"-V beside other words", {"out", "send", "-V"}, "", 1, quastelBanner + unknownOption("-V"), {{"out", keep}}},
          {"a packet named -p is reached as ./-p",
           {"./-p", "send"},
           "n.lst\n42\n",
           0,
           complete(2, 3),
           {{"-p", packet}}},
      },
      fixture);
}

TEST(QuastelSafety, ANodeListThatIsTheOutputPacketIsRefused) {
  // The banner and the question come first because the list's name is known only from the answer.
  // The earlier packet has an even size and would pass as a list, so in the second row only the
  // comparison with the output can refuse it. In the third row the link points to a name that does
  // not exist before the run.
  testkit::runCases(
      tool,
      {
          {"the packet's own name",
           {"o.pkt", "send"},
           "o.pkt\n42\n",
           1,
           quastelBanner + askNodeList + listRefusal,
           {{"o.pkt", absent}, {"send", "abc"}}},
          {"the name of the earlier packet that the new one replaces",
           {"out", "send"},
           "out\n42\n",
           1,
           quastelBanner + askNodeList + listRefusal,
           {{"out", keep}, {"send", "abc"}}},
          {"a link that resolves once the packet exists",
           {"o.pkt", "send"},
           "link.lst\n42\n",
           1,
           quastelBanner + askNodeList + listRefusal,
           {{"o.pkt", absent}, {"send", "abc"}},
           [](const TempDir& dir, RunOptions&) { ASSERT_EQ(symlink("o.pkt", dir.file("link.lst").c_str()), 0); }},
      },
      fixture);
}

TEST(QuastelSafety, AFileToSendThatIsTheOutputPacketIsRefused) {
  // There are two moments of refusal. A file that exists under both words is recognised right
  // after the banner, before anything could empty it. A missing name, or a link to one, is refused
  // only after the list length, and the name must still be absent afterwards.
  testkit::runCases(
      tool,
      {
          {"a missing name given twice", {"nx", "nx"}, "n.lst\n42\n", 1, listed(2) + sendRefusal, {{"nx", absent}}},
          {"a link that resolves once the packet exists",
           {"o.pkt", "link"},
           "n.lst\n42\n",
           1,
           listed(2) + sendRefusal,
           {{"o.pkt", absent}},
           [](const TempDir& dir, RunOptions&) { ASSERT_EQ(symlink("o.pkt", dir.file("link").c_str()), 0); }},
          {"an existing file named twice is refused before it is emptied",
           {"send", "send"},
           "n.lst\n42\n",
           1,
           quastelBanner + sendRefusal,
           {{"send", "abc"}}},
      },
      fixture);
}

// The command as an operator types it, redirections included, run by the shell in the folder;
// standard error goes to a file apart. Every redirection names a file of the folder.
struct ShellCase {
  std::string command;  // the tool's words and the redirection of its standard output
  std::string input;
  // The tool's own exit status, since the shell replaces itself with the tool.
  int status;
  std::map<std::string, std::string> files;  // name: the bytes it holds afterwards, or absent
  bool refused;                              // standard error tells the refusal
};

TEST(QuastelSafety, StandardOutputThatIsOneOfTheFilesIsRefused) {
  // The shell opens the redirection before the tool starts. With > the file is therefore already
  // empty, and "" is expected even though the tool refuses; with >> the old bytes must still be
  // there. The last two rows redirect to something that is not one of the tool's files and must
  // succeed, the log keeping its first line ahead of the console.
  const std::vector<ShellCase> cases = {
      {"out send > out", "n.lst\n42\n", 1, {{"out", ""}}, true},
      {"out send >> out", "n.lst\n42\n", 1, {{"out", keep}}, true},
      {"new.pkt send > new.pkt", "n.lst\n42\n", 1, {{"new.pkt", ""}, {"out", keep}}, true},
      {"out send >> send", "n.lst\n42\n", 1, {{"out", keep}, {"send", "abc"}}, true},
      {"out send > /dev/null", "n.lst\n42\n", 0, {{"out", packet}}, false},
      {"out send >> log", "n.lst\n42\n", 0, {{"out", packet}, {"log", "before\n" + complete(2, 3)}}, false},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    fixture(dir);
    writeFile(dir.file("log"), "before\n");
    // Taken before the run, so that the check at the end can tell new names from those of the
    // fixture.
    const std::vector<std::string> before = testkit::entriesOf(dir.path());
    // The error file lives in a folder of its own, or it would count as something left behind by
    // the tool.
    TempDir apart;
    RunOptions options;
    options.cwd = dir.path();
    // The tool's path is passed as $0 and the error file as $1, both quoted, so blanks in either
    // do no harm. The case's command is joined into the script text instead, because the shell has
    // to parse its redirection.
    auto r = testkit::run("/bin/sh", {"-c", "exec \"$0\" " + c.command + " 2>\"$1\"", tool, apart.file("error")},
                          c.input, options);
    EXPECT_EQ(r.status, c.status);
    // Both streams are redirected inside the script, so nothing may reach the captured output.
    EXPECT_EQ(r.out, "");
    const std::string error = testkit::readFile(apart.file("error"));
    EXPECT_EQ(tellsOutputRefused(error), c.refused) << error;
    for (const auto& [name, want] : c.files) EXPECT_EQ(testkit::contentOf(dir, name), want) << name;
    std::vector<std::string> named;
    // Names the row already checks are left out of the search for leftovers: new.pkt, for example,
    // is made by the shell and is expected.
    for (const auto& entry : c.files) named.push_back(entry.first);
    for (const std::string& name : testkit::leftBehind(dir.path(), before, named)) ADD_FAILURE() << name << " is left";
  }
}

// A node list named in the dialogue is known only once the prompt that asks for it is out: the
// refusal then leaves the list every byte it had, before what the console wrote after them.
TEST(QuastelSafety, StandardOutputThatIsTheNodeListIsRefusedWhenItIsNamed) {
  TempDir dir;
  fixture(dir);
  TempDir apart;
  RunOptions options;
  options.cwd = dir.path();
  // Appending with >> keeps the list's four bytes readable, so the refusal has to come from
  // recognising the file and not from an empty list.
  auto r = testkit::run("/bin/sh", {"-c", "exec \"$0\" out send >> n.lst 2>\"$1\"", tool, apart.file("error")},
                        "n.lst\n42\n", options);
  EXPECT_EQ(r.status, 1);
  const std::string error = testkit::readFile(apart.file("error"));
  EXPECT_TRUE(tellsOutputRefused(error)) << error;
  // The list's bytes come first and unchanged, followed by the banner and the question, which were
  // written before the name was known. No refusal text follows them, as it goes to standard error.
  EXPECT_EQ(testkit::contentOf(dir, "n.lst"), nodeList({5, 7}) + quastelBanner + askNodeList);
  EXPECT_EQ(testkit::contentOf(dir, "out"), keep);
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"n.lst", "out", "send"}));
}

std::string entries(std::size_t n) {
  std::string list;
  // Numbers run from 1 to 60000 and then start again: i = 59999 gives 60000 and i = 60000 gives 1.
  // No entry is 0 and each fits 16 bits, whatever n is.
  for (std::size_t i = 0; i < n; ++i) list += le16(static_cast<std::uint16_t>(i % 60000 + 1));
  return list;
}

TEST(QuastelSafety, TheListLimitIsTestedOnTheCountTheRecordGets) {
  const std::string most = entries(65535);
  // 65,535 is the largest number 16 bits hold; 65,536 would become 0 there. The two lists differ
  // by a single entry, 131,070 bytes against 131,072, so the rows sit on either side of the limit.
  // The refusal comes before the list length is shown.
  testkit::runCases(tool,
                    {
                        {"65,535 entries are accepted",
                         {"o.pkt", "send"},
                         "most.lst\n42\n",
                         0,
                         complete(65535, 3),
                         {{"o.pkt", distributionHeader(42, 65535, 3) + most + "abc"}}},
                        {"65,536 entries are refused",
                         {"o.pkt", "send"},
                         "more.lst\n42\n",
                         1,
                         quastelBanner + askNodeList + tooLong,
                         {{"o.pkt", absent}}},
                        {"65,536 entries are refused, and the earlier packet stays",
                         {"out", "send"},
                         "more.lst\n42\n",
                         1,
                         quastelBanner + askNodeList + tooLong,
                         {{"out", keep}}},
                    },
                    [&](const TempDir& dir) {
                      fixture(dir);
                      writeFile(dir.file("most.lst"), most);
                      writeFile(dir.file("more.lst"), entries(65536));
                    });
}

TEST(QuastelSafety, AFileToSendThatGrowsDuringTheQuestionIsSentAtTheSizeTested) {
  TempDir dir;
  fixture(dir);
  RunOptions options;
  options.cwd = dir.path();
  testkit::Child child(tool, {"o.pkt", "send"}, options);
  ASSERT_TRUE(child.type("n.lst\n"));
  // Waiting for the second question places the change after the size of 3 has been taken and
  // before the body is copied. Typing both answers at once would leave that order to chance.
  ASSERT_TRUE(child.waitFor(listed(2) + askSubsX));
  {
    // The inner block closes the stream, so the two extra bytes are in the file before the number
    // is typed.
    std::ofstream more(dir.file("send"), std::ios::binary | std::ios::app);
    more << "de";
  }
  ASSERT_TRUE(child.type("42\n"));
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), complete(2, 3));
  // The body must be "abc" alone: the header says 3 bytes, and with "de" added the record would be
  // longer than it states.
  EXPECT_EQ(testkit::readFile(dir.file("o.pkt")), packet);
}

TEST(QuastelSafety, ATypedNameLongerThanItsBoundIsNeverCut) {
  // 255 characters is the longest name a folder entry may have on Linux, so this is also the
  // longest name that can be typed without a folder.
  const std::string name255(255, 'n');
  // A name of 256 characters names a file only through a folder: no name in a folder is longer than 255.
  const std::string name256 = "d/" + std::string(254, 'n');
  // In the refused rows the shortened name is a real list with one node. A tool that cut the
  // answer would find it and finish with status 0, so the read error shows that the name was used
  // whole or not at all. The untouched shorter file is checked as well.
  testkit::runCases(tool,
                    {
                        {"a name of 255 characters is used whole",
                         {"o.pkt", "send"},
                         name255 + "\n42\n",
                         0,
                         complete(1, 3),
                         {{"o.pkt", distributionHeader(42, 1, 3) + nodeList({9}) + "abc"}}},
                        {"a name of 256 characters whose first 255 name a file",
                         {"o.pkt", "send"},
                         name255 + "m\n42\n",
                         1,
                         quastelBanner + askNodeList + readError,
                         {{"o.pkt", absent}, {name255, nodeList({9})}}},
                        {"a name of 286 characters whose first 255 name a file",
                         {"o.pkt", "send"},
                         name255 + std::string(31, 'm') + "\n42\n",
                         1,
                         quastelBanner + askNodeList + readError,
                         {{"o.pkt", absent}, {name255, nodeList({9})}}},
                        {"a name of 257 characters whose first 256 name a file",
                         {"o.pkt", "send"},
                         name256 + "m\n42\n",
                         1,
                         quastelBanner + askNodeList + readError,
                         {{"o.pkt", absent}, {name256, nodeList({9})}}},
                    },
                    [&](const TempDir& dir) {
                      fixture(dir);
                      writeFile(dir.file(name255), nodeList({9}));
                      // The folder has to exist before the 256-character name, which lies inside
                      // it, can be written.
                      ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
                      writeFile(dir.file(name256), nodeList({9}));
                    });
}

}  // namespace
