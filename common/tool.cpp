// The start of a tool, its command line and its ends.
#include "common/tool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "common/console.h"
#include "common/console_internal.h"
#include "common/fdio.h"
#include "common/status.h"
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
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int held = open("/dev/null", wrongWay | O_CLOEXEC);
  if (held >= 0 && held != fd) {
    dup2(held, fd);
    close(held);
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

}  // namespace

void startTool() {
  holdClosedStream(STDIN_FILENO, O_WRONLY);
  holdClosedStream(STDOUT_FILENO, O_RDONLY);
  holdClosedStream(STDERR_FILENO, O_RDONLY);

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
  if (commandLineHoldsInnerBlank(words.argc, words.argv))
    refuse("Invalid Command Line: a file name cannot hold a space");
  std::string_view option;
  forEachWord(words.argc, words.argv, [&](std::string_view word) {
    if (word.front() == '-') option = word;
    return !option.empty();
  });
  if (option.empty()) return;
  // The line is written in parts, its last one by refuse, as the word may be of any length.
  writeParts("Unknown option ", option, ": a file whose name begins with - is named ./");
  refuse(option);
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

void endTool(int status) {
  checkInterrupt();
  beginEnding();
  drainHeldOutputForExit();
  if (status == exitSuccess && consoleOutputFailure() != 0) status = consoleOutputFailure();
  exitWith(status);
}

void fatalIoReport(int code, StepLocation location) {
  // A failure that an interrupt brought about (a terminal that hung up) ends as the interrupt.
  checkInterrupt();
  std::array<char, 64> text{};
  std::size_t used = 0;
  for (char c : std::string_view("Runtime error ")) text[used++] = c;
  unsigned shown = static_cast<unsigned>(code) % 1000;
  text[used++] = static_cast<char>('0' + shown / 100);
  text[used++] = static_cast<char>('0' + shown / 10 % 10);
  text[used++] = static_cast<char>('0' + shown % 10);
  for (char c : std::string_view(" at ")) text[used++] = c;
  appendHex4(text, used, location >> 16);
  text[used++] = ':';
  appendHex4(text, used, location & 0xFFFF);
  text[used++] = '.';
  text[used++] = '\r';
  text[used++] = '\n';
  beginEnding();
  writeConsoleBytes(text.data(), used);
  drainHeldOutputForExit();
  exitWith(code);
}

void refuse(std::string_view line) {
  writeLine(line);
  endTool(exitOwnTest);
}

void refuse(std::string_view line, StepLocation location) {
  writeLine(line);
  failIfPending(location);
  endTool(exitOwnTest);
}
