// The pending failure code, the fatal I/O report, the ends of a tool and its signal handling.
#include "common/failure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "common/binfile.h"
#include "common/console.h"
#include "common/internal.h"
#include "common/syscalls.h"

namespace detail {
// Set by onInterrupt when the tool is busy. The handler then only leaves this note, and ending the
// tool is up to ordinary code.
volatile std::sig_atomic_t interruptRequested = 0;
// While this is non-zero, onInterrupt writes everything out and ends the tool itself.
volatile std::sig_atomic_t waitingIdle = 0;
volatile std::sig_atomic_t consoleFlushDue = 0;
int pendingCode = 0;
}  // namespace detail

using detail::pendingCode;

namespace {

// Set as soon as an end begins. A signal whose handler runs after that ends the process at once,
// without waiting for the output.
volatile std::sig_atomic_t exiting = 0;
volatile std::sig_atomic_t timerArmed = 0;
volatile std::sig_atomic_t interruptEnding = 0;
// One deadline for all writes of an interrupted end. If the first uses 700 ms, the others share
// the remaining 300. Valid only once interruptEnding is set.
timespec interruptDeadline{};

// How long an interrupted tool waits, in all, for readers that have stopped reading.
constexpr long interruptGraceMs = 1000;

// Zero or negative once the deadline has passed. From 10.5 s to 11.2 s it is 1 * 1000 - 300 = 700.
long msUntil(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
}

void writeEverythingOut() {
  // Files go first, so a console reader that has stopped reading cannot use up the time they need.
  flushAllFilesForExit();
  flushConsoleForExit();
}

void beginInterruptEnd() {
  exiting = 1;
  clock_gettime(CLOCK_MONOTONIC, &interruptDeadline);
  interruptDeadline.tv_sec += interruptGraceMs / 1000;
  // Set last, because writeOut reads the deadline as soon as it sees this flag.
  interruptEnding = 1;
}

extern "C" void onInterrupt(int) {
  if (exiting != 0) _exit(exitInterrupted);
  detail::interruptRequested = 1;
  if (detail::waitingIdle != 0) {
    beginInterruptEnd();
    writeEverythingOut();
    _exit(exitInterrupted);
  }
}

extern "C" void onAlarm(int) {
  timerArmed = 0;
  detail::consoleFlushDue = 1;
}

void handleInterrupt(int signal) {
  struct sigaction old {};
  sigaction(signal, nullptr, &old);
  // A signal ignored from the start, as under nohup, must stay ignored.
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // All three are blocked while the handler runs, so a different one cannot break into the output
  // written from the idle branch.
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
  // open gives the lowest free descriptor, which is often fd itself. Then it is already in place
  // and must not be closed.
  if (held >= 0 && held != fd) {
    dup2(held, fd);
    close(held);
  }
}

// Always four digits, highest first: 0x1A gives "001A". The caller must have room for them.
void appendHex4(std::array<char, 64>& out, std::size_t& used, unsigned value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out[used++] = digits[(value >> shift) & 0xF];
}

}  // namespace

void setIoFailure(int code) {
  if (code == 0) return;
  pendingCode = code;
  detail::updateConsoleGate();
}

int takeIoFailure() {
  int code = pendingCode;
  pendingCode = 0;
  detail::updateConsoleGate();
  return code;
}

// Code 5 at 0x00120034 gives "Runtime error 005 at 0012:0034." and the line end, 33 characters in
// all, so the 64 suffice.
void fatalIoReport(int code, StepLocation location) {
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
  exiting = 1;
  flushAllFilesForExit();
  // writeText would drop the report if the code is still pending, as it is when failIfPending
  // calls. This function appends regardless, behind the lines already held back.
  writeConsoleBytes(text.data(), used);
  flushConsoleForExit();
  _exit(code & 0xFF);
}

void endTool(int status) {
  exiting = 1;
  flushAllFilesForExit();
  flushConsole();
  // Asked after the flush, which may be the very write that fails. A status other than success is
  // kept, so the first reason for ending is not hidden.
  if (status == exitSuccess && consoleOutputFailure() != 0) status = consoleOutputFailure();
  _exit(status & 0xFF);
}

namespace detail {

void endInterrupted() {
  beginInterruptEnd();
  writeEverythingOut();
  _exit(exitInterrupted);
}

// Returns what write returns: possibly fewer than n bytes, or -1 with errno set, EINTR included.
// The caller has to go on with the remainder.
long writeOut(int fd, const void* src, unsigned long n) {
  if (interruptEnding == 0) {
    for (;;) {
      ssize_t written = systemCalls.write(fd, src, n);
      if (written >= 0 || errno != EAGAIN) return written;
      // A descriptor that someone else made non-blocking: wait as a blocking one would.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    }
  }
  int flags = fcntl(fd, F_GETFL);
  bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  for (;;) {
    // The flag belongs to the open file description, which other processes may share, so it is set
    // just for the one write and then put back. Without it a full pipe would block past the
    // deadline.
    if (blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t written = systemCalls.write(fd, src, n);
    int err = errno;
    if (blocking) fcntl(fd, F_SETFL, flags);
    // The fcntl that restores the flags may change errno, which is tested next.
    errno = err;
    if (written >= 0 || errno != EAGAIN) return written;
    long left = msUntil(interruptDeadline);
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

void armConsoleTimer() {
  // A running timer is not restarted, so steady output cannot keep pushing the flush back.
  if (timerArmed != 0) return;
  // Set before the timer starts, so that the 0 stored by onAlarm is never overwritten by this 1.
  timerArmed = 1;
  itimerval timer{};
  timer.it_value.tv_usec = 50'000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace detail

void startTool() {
  // In ascending order, so each open lands on the closed stream itself: with 0 and 1 closed, the
  // first call gets 0 and the second gets 1.
  holdClosedStream(STDIN_FILENO, O_WRONLY);
  holdClosedStream(STDOUT_FILENO, O_RDONLY);
  holdClosedStream(STDERR_FILENO, O_RDONLY);

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  handleInterrupt(SIGINT);
  handleInterrupt(SIGTERM);
  handleInterrupt(SIGHUP);

  struct sigaction alarm {};
  alarm.sa_handler = onAlarm;
  sigemptyset(&alarm.sa_mask);
  // Without SA_RESTART the alarm makes a blocked read return with EINTR, which gives the tool a
  // chance to see consoleFlushDue.
  alarm.sa_flags = 0;
  sigaction(SIGALRM, &alarm, nullptr);

  startConsole();
}
