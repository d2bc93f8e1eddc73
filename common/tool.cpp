// SPDX-License-Identifier: MIT
// The start of a tool, its command line and its ends.
#include "common/tool.h"

#include <fcntl.h>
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
// Standard error is open and is not standard output: the line of a failed end goes there.
bool tellsStandardError = false;
// The failure of an open that the tool took for a refusal of its own: the refusal names it.
bool openFailureTaken = false;
std::string_view takenFile;
FileStep takenStep = FileStep::open;
int takenErrno = 0;

// A line for standard error, built off the stack, at most its bound.
struct ErrorLine {
  std::array<char, 1024> text{};
  std::size_t used = 0;
  void add(std::string_view part) {
    for (char c : part) {
      if (used < text.size() - 1) text[used++] = c;
    }
  }
  void addCause(int err) {
    if (err == 0) return;
    add(errorWords::separator);
    add(std::strerror(err));
  }
  void addStatus(int status) {
    add(errorWords::statusOpen);
    std::array<char, 4> digits{};
    std::size_t n = 0;
    unsigned value = static_cast<unsigned>(status) & 0xFF;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
    add(errorWords::closing);
  }
};
ErrorLine errorLine;

void startLine() {
  errorLine.used = 0;
  errorLine.add(thisTool != nullptr ? thisTool->name : "tool");
  errorLine.add(errorWords::separator);
}

void sendLine() {
  errorLine.add("\n");
  if (tellsStandardError) (void)!systemCalls.write(STDERR_FILENO, errorLine.text.data(), errorLine.used);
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
  errorLine.add(file);
  errorLine.addCause(err);
}

// A console that lost output: what the tool was doing matters less than that its log is gone.
bool addConsoleFailure() {
  if (consoleOutputFailure() == 0) return false;
  errorLine.add(errorWords::cannotWriteStandardOutput);
  errorLine.addCause(failedErrno(consoleOutputFailure()));
  return true;
}

// The line of an end after an own test or with a status of its own: what failed, in parts.
void tellEnd(int status, std::initializer_list<std::string_view> what) {
  if (status == exitSuccess) return;
  startLine();
  if (!addConsoleFailure()) {
    if (openFailureTaken) {
      addFailedOpen(takenFile, takenStep, takenErrno);
    } else {
      for (std::string_view part : what) errorLine.add(part);
    }
  }
  errorLine.addStatus(status);
  sendLine();
}

// The end after an own test whose line is written: status 1, or the console's code when the console
// failed. The line on standard error tells the refused line, in its parts.
[[noreturn]] void endRefused(std::initializer_list<std::string_view> line) {
  flushConsole();
  beginEnding();
  removeNewFiles();
  drainHeldOutputForExit();
  const int status = consoleOutputFailure() != 0 ? consoleOutputFailure() : exitOwnTest;
  tellEnd(status, line);
  exitWith(status);
}

// Standard output is a file the tool reads or writes: a line on the console would be written into
// that file, so the refusal is told on standard error alone.
[[noreturn]] void refuseStandardOutput() {
  beginEnding();
  removeNewFiles();
  silenceConsole();
  startLine();
  errorLine.add(errorWords::standardOutputIs);
  errorLine.add(failedFileName());
  errorLine.add(errorWords::ownFileRefused);
  errorLine.addStatus(exitOwnTest);
  sendLine();
  exitWith(exitOwnTest);
}

// Standard error that is standard output itself (2>&1, or one terminal for both) gets no line.
bool standardErrorApart() {
  struct stat out {
  }, err{};
  if (systemCalls.fstat(STDERR_FILENO, &err) != 0) return false;
  if (systemCalls.fstat(STDOUT_FILENO, &out) != 0) return true;
  return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

}  // namespace

void startTool(const ToolAbout& about) {
  holdClosedStream(STDIN_FILENO, O_WRONLY);
  holdClosedStream(STDOUT_FILENO, O_RDONLY);
  holdClosedStream(STDERR_FILENO, O_RDONLY);
  thisTool = &about;
  tellsStandardError = standardErrorApart();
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
  forEachWord(argc, argv, [&](std::string_view) {
    ++words.count;
    return false;
  });
  return words;
}

std::string_view parameter(const CommandLine& words, std::size_t i) {
  std::string_view found;
  std::size_t at = 0;
  if (i == 0) return found;
  forEachWord(words.argc, words.argv, [&](std::string_view word) {
    if (++at != i) return false;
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
  std::string_view option;
  forEachWord(words.argc, words.argv, [&](std::string_view word) {
    if (word.front() == '-') option = word;
    return !option.empty();
  });
  if (option.empty()) return;
  // The line is written in parts, as the word may be of any length.
  writeParts(libraryMessages::unknownOption, option, libraryMessages::unknownOptionRule, option, lineEnd);
  endRefused({libraryMessages::unknownOption, option, libraryMessages::unknownOptionRule, option});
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
  if (words.size() != 1) return;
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
    if (step != FileStep::transfer && !failedFileName().empty()) {
      addFailedOpen(failedFileName(), step, failedErrno(code));
    } else {
      errorLine.add(wordsOf(location));
      if (!failedFileName().empty()) {
        errorLine.add(errorWords::separator);
        errorLine.add(failedFileName());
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
  sendLine();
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
  errorLine.add("\n");
  (void)!systemCalls.write(STDERR_FILENO, errorLine.text.data(), errorLine.used);
}

void endToolTold(int status) { endWith(status, true); }
