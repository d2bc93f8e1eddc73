// SPDX-License-Identifier: MIT
// PKTLIST: lists the records of packet files, one line each on standard output, and says whether
// each file is whole: its records, read header by header, run exactly to its end. It only reads,
// and skips every list and body, by seeking where the file can.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/binfile.h"
#include "common/console.h"
#include "common/errorline.h"
#include "common/packet.h"
#include "common/recordwalk.h"
#include "common/status.h"
#include "common/tool.h"
#include "packetlist/pktlist_messages.h"
#include "packetlist/pktlist_steps.h"

namespace {

namespace messages = pktlistMessages;
namespace words = pktlistErrorWords;

constexpr ToolAbout about = {
    .name = "pktlist",
    .usage = "[FILE...]\n",
    .help =
        "Lists the records of each packet FILE, one line each: its offset and its\n"
        "header's fields as name=value. Without FILE, or for -, reads standard input.\n"
        "Status 0: every file is a whole packet; 1: one is not, as a line on standard\n"
        "error says; 2: one cannot be read. A FILE after -- may begin with -.\n",
};

// The decimal digits of a number, for the lines on standard error.
struct Digits {
  char text[24];
  std::size_t length = 0;
  explicit Digits(std::uint64_t value) {
    char reversed[24];
    std::size_t n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) text[length++] = reversed[--n];
  }
  std::string_view view() const { return {text, length}; }
};

// A failure taken from the pending code, with the platform's failure number behind it.
struct Failure {
  int code = 0;
  int cause = 0;
};
Failure takeFailure() {
  Failure f{pendingIoFailure(), failedErrno(pendingIoFailure())};
  takeIoFailure();
  return f;
}

// The cause of a failure, in the system's words.
std::string_view causeOf(const Failure& f) {
  if (f.cause != 0) return std::strerror(f.cause);
  // The one refusal that no system call gives: a folder named as a file.
  return std::strerror(f.code == accessDenied ? EISDIR : EIO);
}

// Every line ends so, for the tools of this platform.
constexpr std::string_view lineFeed = "\n";

// The failure of standard output met while listing.
Failure outputFailure;

void writeRecordLine(std::string_view shown, const RecordWalk& walk) {
  const PacketHeader& h = walk.header;
  writeParts(shown, messages::offset, static_cast<std::int64_t>(walk.offset), messages::toNode, h.toNode,
             messages::toUser, h.toUser, messages::fromNode, h.fromNode, messages::fromUser, h.fromUser,
             messages::mainType, h.mainType, messages::minorType, h.minorType, messages::listLength, h.listLength,
             messages::opaqueLong, static_cast<std::int64_t>(h.opaqueLong), messages::bodyLength,
             static_cast<std::int64_t>(h.bodyLength), messages::comp, h.comp, lineFeed);
}

// Lists one file; gives its status.
int listFile(std::string_view name) {
  const bool fromStandardInput = name == messages::standardInputName;
  // The name as every line shows it, quoted once; it stays in place while the file is listed.
  // A name of the longest path, each byte as $'\ooo' at worst.
  static char shownCopy[8 * 4096 + 16];
  const std::string_view shown(shownCopy, ErrorLine::quoteName(name, shownCopy, sizeof shownCopy));

  BinaryFile file;
  if (!openBinaryInput(file, fromStandardInput ? std::string_view() : name)) {
    const Failure failed = takeFailure();
    if (failed.code == standardOutputIsOwnFile) {
      tellStandardError({shown, standardErrorWords::separator, words::isStandardOutput});
    } else {
      tellStandardError({shown, standardErrorWords::separator, causeOf(failed)});
    }
    return pktlistTrouble;
  }
  RecordWalk walk;
  if (consoleDiscarded()) {
    // Lines on /dev/null are never seen: the walk alone tells the status and the lines on standard
    // error.
    walkToEnd(file, walk);
  }
  while (nextRecord(file, walk)) {
    writeRecordLine(shown, walk);
    if (pendingIoFailure() != 0) {
      outputFailure = takeFailure();
      break;
    }
  }
  closeFile(file);
  takeIoFailure();
  if (outputFailure.code != 0) return pktlistTrouble;

  const Digits number(walk.records + 1);
  const Digits offset(walk.offset);
  switch (walk.end) {
    case WalkEnd::whole:
      return pktlistWhole;
    case WalkEnd::pastEnd: {
      const Digits missing(walk.missing);
      tellStandardError({shown, standardErrorWords::separator, words::record, number.view(), words::atOffset,
                         offset.view(), words::ends, missing.view(), words::pastTheEnd});
      return pktlistNotWhole;
    }
    case WalkEnd::insideHeader: {
      const Digits present(walk.headerBytes);
      tellStandardError({shown, standardErrorWords::separator, words::record, number.view(), words::atOffset,
                         offset.view(), words::insideHeader, present.view(), words::ofItsBytes});
      return pktlistNotWhole;
    }
    case WalkEnd::failed:
    case WalkEnd::going:
      break;
  }
  tellStandardError({shown, standardErrorWords::separator, words::record, number.view(), words::atOffset, offset.view(),
                     standardErrorWords::separator, causeOf({walk.failure, walk.cause})});
  return pktlistTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  // No banner, no questions: the command line, then each file in turn. The names are the words as
  // the shell gave them: a name may hold a space, as this tool only reads.
  startTool(about);
  answerHelpOrVersion(splitCommandLine(argc, argv), about);
  // "--" first ends the options; otherwise a word that begins with "-" is one, but "-" alone.
  const int first = argc > 1 && std::string_view(argv[1]) == "--" ? 2 : 1;
  for (int i = first; first == 1 && i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.size() > 1 && word.front() == '-') {
      static char shownWord[8 * 4096 + 16];
      const std::string_view quoted(shownWord, ErrorLine::quoteName(word, shownWord, sizeof shownWord));
      tellStandardError({words::unknownOption, quoted, words::unknownOptionRule, word});
      endToolTold(pktlistTrouble);
    }
  }

  int status = pktlistWhole;
  if (argc <= first) status = listFile(messages::standardInputName);
  for (int i = first; i < argc && outputFailure.code == 0; ++i) {
    const int fileStatus = listFile(argv[i]);
    if (fileStatus > status) status = fileStatus;
  }

  flushConsole();
  if (outputFailure.code == 0) outputFailure = takeFailure();
  if (outputFailure.code != 0) {
    // A reader that stopped reading chose to: no line, as for any tool in a pipe.
    if (outputFailure.cause != EPIPE) {
      tellStandardError(
          {standardErrorWords::cannotWriteStandardOutput, standardErrorWords::separator, causeOf(outputFailure)});
    }
    status = pktlistTrouble;
  }
  endToolTold(status);
}
