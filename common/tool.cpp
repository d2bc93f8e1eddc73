// SPDX-License-Identifier: MIT
// The start of a tool, its command line and its ends.
#include "common/tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "common/console.h"
#include "common/console_internal.h"
#include "common/errorline.h"
#include "common/fdio.h"
#include "common/messages.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "common/textinput_internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOARDTOOLS_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BOARDTOOLS_LEAK_CHECK 1
#endif
#if defined(BOARDTOOLS_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace errorWords = standardErrorWords;

extern "C" void onInterrupt(int) {
  if (isEnding()) _exit(exitInterrupted);
  detail::interruptRequested = 1;
  if (detail::waitingIdle != 0) endInterrupted();
}

void handleInterrupt(int signal) {
  struct sigaction old {};
  sigaction(signal, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = 0;  // no SA_RESTART: a blocked transfer returns and the interrupt is seen
  sigaction(signal, &action, nullptr);
}

// A closed standard stream is held by a descriptor on /dev/null opened the wrong way round, so the
// files a tool opens never land on it and a transfer on it fails as a closed stream (EBADF).
void holdClosedStream(int fd, int wrongWay) {
  if (systemCalls.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) return;
  int held = systemCalls.open("/dev/null", wrongWay | O_CLOEXEC, 0);
  if (held >= 0 && held != fd) {
    dup2(held, fd);
    systemCalls.close(held);
  }
}

void appendHex4(std::array<char, 64>& out, std::size_t& used, unsigned value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out[used++] = digits[(value >> shift) & 0xF];
}

// The end of every run. Under the address sanitizer the leak check runs first, which _exit skips;
// it reads /proc, which a limit of a few open files denies it, so such a run goes unchecked.
[[noreturn]] void exitWith(int status) {
#if defined(BOARDTOOLS_LEAK_CHECK)
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= 16) __lsan_do_leak_check();
#endif
  _exit(status & 0xFF);
}

const ToolAbout* thisTool = nullptr;
// Standard error is open: the line of a failed end goes there.
bool tellsStandardError = false;
// Standard error is not the very file of standard output (2>&1, or one terminal for both).
bool standardErrorApart = false;
// The failure of an open that the tool took for a refusal of its own: the refusal names it.
bool openFailureTaken = false;
std::string_view takenFile;
FileStep takenStep = FileStep::open;
int takenErrno = 0;

ErrorLine errorLine;

void startLine() {
  errorLine.clear();
  errorLine.add(thisTool != nullptr ? thisTool->name : "tool");
  errorLine.add(errorWords::separator);
}

// A broken pipe on standard output: its reader chose to stop, as a reader like head does, so the
// line that would follow is left out. The pipe's write end then reports an error to poll.
bool standardOutputPipeBroken() {
  pollfd probe{STDOUT_FILENO, POLLOUT, 0};
  return poll(&probe, 1, 0) == 1 && (probe.revents & POLLERR) != 0;
}

void sendLine(int code) {
  if (!tellsStandardError) return;
  if (code == shortWrite && (consoleOutputFailure() == shortWrite || failedFileName() == errorWords::standardOutput) &&
      standardOutputPipeBroken()) {
    return;
  }
  std::array<char, ErrorLine::bound> text{};
  const std::size_t n = errorLine.render(text.data());
  // Standard error that is standard output's very file, opened apart (>log 2>log), would write the
  // line over the console's first bytes: it goes through standard output's descriptor, after them.
  if (!standardErrorApart && systemCalls.write(STDOUT_FILENO, text.data(), n) >= 0) return;
  (void)!systemCalls.write(STDERR_FILENO, text.data(), n);
}

std::string_view wordsOf(StepLocation location) {
  if (thisTool != nullptr) {
    for (const StepWords& step : thisTool->steps) {
      if (step.location == location) return step.words;
    }
  }
  return "a step of the tool";
}

// "cannot open NAME" or "cannot create NAME", with the cause.
void addFailedOpen(std::string_view file, FileStep step, int err) {
  errorLine.add(step == FileStep::create ? errorWords::cannotCreate : errorWords::cannotOpen);
  errorLine.addName(file);
  errorLine.addCause(err);
}

// A console that lost output: what the tool was doing matters less than that its log is gone.
bool addConsoleFailure() {
  if (consoleOutputFailure() == 0) return false;
  errorLine.add(errorWords::cannotWriteStandardOutput);
  errorLine.addCause(failedErrno(consoleOutputFailure()));
  return true;
}

// The cause noted for the code: its parts, then the failed file and the platform's cause where the
// parts are a step's words. Gives false when none is noted.
bool addNotedCause(int code) {
  const FailureCause cause = failureCause(code);
  if (cause.code == 0) return false;
  errorLine.add(cause.before);
  if (!cause.name.empty()) errorLine.addName(cause.name);
  errorLine.add(cause.after);
  if (cause.withFileAndCause) {
    if (!failedFileName().empty()) {
      errorLine.add(errorWords::separator);
      errorLine.addName(failedFileName());
    }
    errorLine.addCause(failedErrno(code));
  }
  return true;
}

// The line of an end after an own test or with a status of its own: what failed, in parts, the
// parts that are the very text of name shown as a name.
void tellEnd(int status, std::initializer_list<std::string_view> what, std::string_view name = {}) {
  if (status == exitSuccess) return;
  startLine();
  if (!addConsoleFailure()) {
    if (openFailureTaken) {
      addFailedOpen(takenFile, takenStep, takenErrno);
    } else if (!addNotedCause(status)) {
      for (std::string_view part : what) {
        if (!name.empty() && part.data() == name.data() && part.size() == name.size()) {
          errorLine.addName(part);
        } else {
          errorLine.add(part);
        }
      }
    }
  }
  errorLine.addStatus(status);
  sendLine(status);
}

// The end after an own test whose line is written: status 1, or the console's code when the console
// failed. The line on standard error tells the refused line, in its parts.
[[noreturn]] void endRefused(std::initializer_list<std::string_view> line, std::string_view name = {}) {
  flushConsole();
  beginEnding();
  removeNewFiles();
  drainHeldOutputForExit();
  const int status = consoleOutputFailure() != 0 ? consoleOutputFailure() : exitOwnTest;
  tellEnd(status, line, name);
  exitWith(status);
}

// Whether standard error is open, and apart from standard output, seen once at the start.
void seeStandardError() {
  struct stat out {
  }, err{};
  tellsStandardError = systemCalls.fstat(STDERR_FILENO, &err) == 0;
  if (!tellsStandardError) return;
  standardErrorApart =
      systemCalls.fstat(STDOUT_FILENO, &out) != 0 || out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

// Standard output is a file the tool reads or writes: a line on the console would be written into
// that file, so the refusal is told on standard error alone.
[[noreturn]] void refuseStandardOutput() {
  beginEnding();
  removeNewFiles();
  silenceConsole();
  startLine();
  errorLine.add(errorWords::standardOutputIs);
  errorLine.addName(failedFileName());
  errorLine.add(errorWords::ownFileRefused);
  errorLine.addStatus(exitOwnTest);
  // Where standard error is that file too, the line would land in it.
  if (standardErrorApart) sendLine(exitOwnTest);
  exitWith(exitOwnTest);
}

}  // namespace

void startTool(const ToolAbout& about) {
  holdClosedStream(STDIN_FILENO, O_WRONLY);
  holdClosedStream(STDOUT_FILENO, O_RDONLY);
  holdClosedStream(STDERR_FILENO, O_RDONLY);
  thisTool = &about;
  // The line of a failed end goes to standard error wherever it is open, standard output included
  // (a terminal, 2>&1, cron's mail): it follows the report there.
  seeStandardError();
  setInterruptNotice(about.name, tellsStandardError);

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  handleInterrupt(SIGINT);
  handleInterrupt(SIGTERM);
  handleInterrupt(SIGHUP);

  startConsoleOutput();
  startTextInput();
}

namespace {

// Calls take(word) for each word in order, until it gives true.
template <typename Take>
void forEachWord(int argc, char** argv, Take take) {
  for (int i = 1; i < argc; ++i) {
    const char* start = nullptr;
    for (const char* p = argv[i];; ++p) {
      bool blank = static_cast<unsigned char>(*p) <= 0x20;
      if (!blank && start == nullptr) start = p;
      if (blank && start != nullptr) {
        if (take(std::string_view(start, static_cast<std::size_t>(p - start)))) return;
        start = nullptr;
      }
      if (*p == 0) break;
    }
  }
}

}  // namespace

CommandLine splitCommandLine(int argc, char** argv) {
  CommandLine words{argc, argv, 0};
  forEachWord(argc, argv, [&](std::string_view word) {
    if (words.count == 0 && !words.optionsEnded && word == "--") {
      words.optionsEnded = true;
    } else {
      ++words.count;
    }
    return false;
  });
  return words;
}

std::string_view parameter(const CommandLine& words, std::size_t i) {
  std::string_view found;
  std::size_t at = 0;
  if (i == 0) return found;
  // The "--" that ends the options is no parameter.
  const std::size_t wanted = words.optionsEnded ? i + 1 : i;
  forEachWord(words.argc, words.argv, [&](std::string_view word) {
    if (++at != wanted) return false;
    found = word;
    return true;
  });
  return found;
}

bool commandLineHoldsInnerBlank(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word(argv[i]);
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!word.empty() && isBlank(word.front())) word.remove_prefix(1);
    while (!word.empty() && isBlank(word.back())) word.remove_suffix(1);
    for (char c : word) {
      if (isBlank(c)) return true;
    }
  }
  return false;
}

void refuseUnsafeWords(const CommandLine& words) {
  if (commandLineHoldsInnerBlank(words.argc, words.argv)) refuse(libraryMessages::innerBlank);
  // After "--" every word is a file's name, whatever it begins with.
  if (words.optionsEnded) return;
  std::string_view option;
  forEachWord(words.argc, words.argv, [&](std::string_view word) {
    if (word.front() == '-') option = word;
    return !option.empty();
  });
  if (option.empty()) return;
  // The line is written in parts, as the word may be of any length.
  writeParts(libraryMessages::unknownOption, option, libraryMessages::unknownOptionRule, option, lineEnd);
  endRefused({libraryMessages::unknownOption, option, libraryMessages::unknownOptionRule, option}, option);
}

namespace {

// Writes each line of the text, ended by LF alone, after the prefix; the first line after first.
void writeLinesAfter(std::string_view first, std::string_view prefix, std::string_view name, std::string_view text) {
  for (bool isFirst = true; !text.empty(); isFirst = false) {
    std::size_t end = text.find('\n');
    if (name.empty()) {
      writeParts(text.substr(0, end), "\n");
    } else {
      writeParts(isFirst ? first : prefix, name, " ", text.substr(0, end), "\n");
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

}  // namespace

void answerHelpOrVersion(const CommandLine& words, const ToolAbout& about) {
  if (words.size() != 1 || words.optionsEnded) return;
  const std::string_view word = parameter(words, 1);
  if (word == "--version" || word == "-V") {
    writeParts(about.name, " (" BOARDTOOLS_PROJECT ") " BOARDTOOLS_VERSION "\n");
    endTool(exitSuccess);
  }
  if (word != "--help" && word != "-h") return;
  writeLinesAfter("Usage: ", "   or: ", about.name, about.usage);
  writeLinesAfter("   or: ", "   or: ", about.name, "--help\n--version\n");
  writeLinesAfter("", "", "", about.help);
  writeParts("Alone, -h is --help and -V is --version. A file named -x is reached as ./-x.\n");
  writeParts("A first word -- ends the options: the words after it are file names.\n");
  writeParts("See ", about.name, "(1).\n");
  endTool(exitSuccess);
}

namespace {

// The end of endTool and endToolTold: with told, the tool has told its failures itself.
[[noreturn]] void endWith(int status, bool told) {
  checkInterrupt();
  beginEnding();
  removeNewFiles();
  drainHeldOutputForExit();
  if (!told) {
    // Output that never reached the console is not success, and it outranks an own test's status.
    if ((status == exitSuccess || status == exitOwnTest) && consoleOutputFailure() != 0) {
      status = consoleOutputFailure();
    }
    tellEnd(status, {errorWords::usageShown});
  }
  exitWith(status);
}

}  // namespace

void endTool(int status) { endWith(status, false); }

void fatalIoReport(int code, StepLocation location) {
  // A failure that an interrupt brought about (a terminal that hung up) ends as the interrupt.
  checkInterrupt();
  if (code == standardOutputIsOwnFile) refuseStandardOutput();
  std::array<char, 64> text{};
  std::size_t used = 0;
  for (char c : libraryMessages::reportStart) text[used++] = c;
  unsigned shown = static_cast<unsigned>(code) % 1000;
  text[used++] = static_cast<char>('0' + shown / 100);
  text[used++] = static_cast<char>('0' + shown / 10 % 10);
  text[used++] = static_cast<char>('0' + shown % 10);
  for (char c : libraryMessages::reportAt) text[used++] = c;
  appendHex4(text, used, location >> 16);
  text[used++] = ':';
  appendHex4(text, used, location & 0xFFFF);
  for (char c : libraryMessages::reportEnd) text[used++] = c;
  beginEnding();
  removeNewFiles();
  startLine();
  {
    const FileStep step = failedFileStep();
    if (addNotedCause(code)) {
      // The first failure's own cause, met before the step that reports it.
    } else if (consoleOutputFailure() == code && failedFileName().data() != errorWords::standardOutput.data()) {
      // The console's held lines failed to go out at another file's step (before its rename): the
      // console is what failed, not that file.
      errorLine.add(errorWords::cannotWriteStandardOutput);
      errorLine.addCause(failedErrno(code));
    } else if (step != FileStep::transfer && !failedFileName().empty()) {
      addFailedOpen(failedFileName(), step, failedErrno(code));
    } else {
      errorLine.add(wordsOf(location));
      if (!failedFileName().empty()) {
        errorLine.add(errorWords::separator);
        errorLine.addName(failedFileName());
      }
      errorLine.addCause(failedErrno(code));
    }
  }
  errorLine.add(errorWords::reportOpen);
  errorLine.add(std::string_view(text.data(), used - 1));
  errorLine.add(errorWords::closing);
  text[used++] = '\r';
  text[used++] = '\n';
  writeConsoleBytes(text.data(), used);
  drainHeldOutputForExit();
  sendLine(code);
  exitWith(code);
}

CommandLine beginTool(int argc, char** argv, const ToolAbout& about) {
  startTool(about);
  const CommandLine words = splitCommandLine(argc, argv);
  answerHelpOrVersion(words, about);
  // Standard output that is a file named on the command line would receive the banner, which is
  // written out at once: the refusal comes first. The opened files are compared again.
  for (std::size_t i = 1; i <= words.size(); ++i) {
    static PathName path;
    const std::string_view word = parameter(words, i);
    if (toPathName(word, path) && namesStandardOutput(path)) {
      noteFailedFile(word, FileStep::open);
      refuseStandardOutput();
    }
  }
  if (!about.banner.empty()) {
    writeText(about.banner);
    writeLineOut(rightsNotice, about.bannerAt);
  }
  refuseUnsafeWords(words);
  return words;
}

void writeLineOut(std::string_view line, StepLocation location) {
  writeLine(line);
  flushConsole();
  failIfPending(location);
}

int takeOpenFailure() {
  if (pendingIoFailure() == standardOutputIsOwnFile) refuseStandardOutput();
  // A console that failed as the file was about to be opened ends the tool with its code.
  if (consoleOutputFailure() != 0) endTool(consoleOutputFailure());
  if (pendingIoFailure() != 0) {
    openFailureTaken = true;
    takenFile = failedFileName();
    takenStep = failedFileStep();
    takenErrno = failedErrno(pendingIoFailure());
  }
  return takeIoFailure();
}

void refuse(std::string_view line) {
  writeLine(line);
  endRefused({line});
}

void refuse(std::string_view line, StepLocation location) {
  writeLine(line);
  flushConsole();
  failIfPending(location);
  endRefused({line});
}

void refuseRegardless(std::string_view line) {
  writeLine(line);
  beginEnding();
  removeNewFiles();
  drainHeldOutputForExit();
  tellEnd(exitOwnTest, {line});
  exitWith(exitOwnTest);
}

void tellStandardError(std::initializer_list<std::string_view> parts) {
  // What standard output holds back goes first, so that the line stands after it where both
  // streams reach one file.
  flushConsole();
  startLine();
  for (std::string_view part : parts) errorLine.add(part);
  std::array<char, ErrorLine::bound> text{};
  const std::size_t n = errorLine.render(text.data());
  (void)!systemCalls.write(STDERR_FILENO, text.data(), n);
}

void endToolTold(int status) { endWith(status, true); }
