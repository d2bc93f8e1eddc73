// SPDX-License-Identifier: MIT
// Console output: the buffer, its slow paths and the terminal rule.
#include "common/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/console_internal.h"
#include "common/fdio.h"
#include "common/status.h"
#include "common/syscalls.h"

namespace detail {
ConsoleOutput consoleOut;
unsigned char consoleBuffer[ConsoleOutput::capacity];
}  // namespace detail

namespace {

using detail::ConsoleOutput;
ConsoleOutput& out = detail::consoleOut;
constexpr std::uint32_t capacity = ConsoleOutput::capacity;

// Terminal output is written out at the latest this long after it was held back.
constexpr std::int64_t terminalDelayNs = 50'000'000;
timespec heldSince{};

// In 64 bits: a 32-bit long holds only about 2 s of nanoseconds.
std::int64_t nsSince(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (std::int64_t{now.tv_sec} - then.tv_sec) * 1'000'000'000 + (now.tv_nsec - then.tv_nsec);
}

// Writes the held-back output out. On a failure the held-back bytes are lost and the console stops
// writing: later output would leave a gap in the log.
int drainConsole() {
  checkInterrupt();
  if (out.held.end == 0) return 0;
  return drainBuffer(out.held, true);
}

int serviceTerminal() {
  if (!out.terminal || out.held.end == 0 || nsSince(heldSince) < terminalDelayNs) return 0;
  return drainConsole();
}

// Appends the bytes, writing the buffer out whenever it is full. Returns 0, or the failure of such
// a write.
int append(const unsigned char* src, std::size_t n) {
  if (out.discard) return 0;
  int failure = serviceTerminal();
  if (out.terminal && out.held.end == 0 && n != 0) clock_gettime(CLOCK_MONOTONIC, &heldSince);
  while (n > 0) {
    if (out.held.end == capacity) {
      if (int code = drainConsole(); code != 0) failure = code;
      if (out.terminal) clock_gettime(CLOCK_MONOTONIC, &heldSince);
    }
    std::size_t room = std::min<std::size_t>(n, capacity - out.held.end);
    std::memcpy(detail::consoleBuffer + out.held.end, src, room);
    out.held.end += static_cast<std::uint32_t>(room);
    src += room;
    n -= room;
  }
  return failure;
}

}  // namespace

void detail::writeTextSlow(std::string_view text) {
  if (pendingIoFailure() != 0) return;
  setIoFailure(append(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

unsigned char* detail::formatLongNumber(unsigned char* p, std::int64_t value) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  unsigned char digits[maxNumberLength];
  unsigned char* d = digits + sizeof digits;
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  while (magnitude >= 100) {
    const char* pair = pairs + 2 * (magnitude % 100);
    magnitude /= 100;
    *--d = static_cast<unsigned char>(pair[1]);
    *--d = static_cast<unsigned char>(pair[0]);
  }
  if (magnitude >= 10) {
    *--d = static_cast<unsigned char>(pairs[2 * magnitude + 1]);
    *--d = static_cast<unsigned char>(pairs[2 * magnitude]);
  } else {
    *--d = static_cast<unsigned char>('0' + magnitude);
  }
  if (value < 0) *--d = '-';
  auto length = static_cast<std::size_t>(digits + sizeof digits - d);
  std::memcpy(p, d, length);
  return p + length;
}

void detail::writeNumberSlow(std::int64_t value) {
  if (out.discard || pendingIoFailure() != 0) return;
  unsigned char digits[maxNumberLength];
  unsigned char* end = formatNumber(digits, value);
  writeText(std::string_view(reinterpret_cast<const char*>(digits), static_cast<std::size_t>(end - digits)));
}

void flushConsole() { setIoFailure(drainConsole()); }

void serviceConsole() { setIoFailure(serviceTerminal()); }

bool consoleIsTerminal() { return out.terminal; }

int writeConsoleBytes(const void* src, std::size_t n) {
  if (out.held.brokenCode != 0) return out.held.brokenCode;
  int failure = append(static_cast<const unsigned char*>(src), n);
  return failure != 0 ? failure : out.held.brokenCode;
}

int consoleOutputFailure() { return out.held.brokenCode; }

int writeOutConsole() {
  if (out.held.brokenCode != 0) return out.held.brokenCode;
  return drainConsole();
}

void silenceConsole() {
  out.held.begin = out.held.end = 0;
  out.held.limit = 0;
  out.discard = true;
  out.plain = false;
}

void startConsoleOutput() {
  struct stat st {};
  // A closed standard output is held on /dev/null opened for reading only: that is no /dev/null
  // to write to, and its writes must fail.
  int mode = systemCalls.fcntl(STDOUT_FILENO, F_GETFL, 0);
  bool writable = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
  if (writable && systemCalls.fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode)) {
    struct stat null {};
    out.discard =
        systemCalls.stat("/dev/null", &null, true) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
  }
  out.terminal = isatty(STDOUT_FILENO) == 1;
  out.plain = !out.terminal && !out.discard;
  out.held.fd = STDOUT_FILENO;
  out.held.data = detail::consoleBuffer;
  out.held.holding = true;
  out.held.limit = out.plain ? capacity : 0;
  enrollBuffer(out.held);
}
