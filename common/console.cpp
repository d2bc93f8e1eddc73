// Console output, text input and the console's read-ahead.
#include "common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/binfile.h"
#include "common/failure.h"
#include "common/internal.h"
#include "common/syscalls.h"

namespace detail {
ConsoleOutput consoleOut;
unsigned char consoleBuffer[ConsoleOutput::capacity];
}  // namespace detail

namespace {

constexpr std::size_t consoleBufferSize = 64 * 1024;
// Text input buffers have room for one 16-byte load past their last byte, so a line-end search may
// look at whole blocks and ignore what lies beyond the bytes read.
constexpr std::size_t scanSlack = 16;
constexpr unsigned char cr = 0x0D;
constexpr unsigned char lf = 0x0A;

using detail::ConsoleOutput;
ConsoleOutput& out = detail::consoleOut;
unsigned char inputBuffer[consoleBufferSize + scanSlack];
TextFile standardInput;

void waitUntilReady(int fd, short events) {
  pollfd p{fd, events, 0};
  poll(&p, 1, -1);
}

// Writes buffer[start, used) out. On a failure the held-back bytes are lost and the console stops
// writing: later output would leave a gap in the log.
void drainConsole(bool forExit) {
  while (out.start < out.used) {
    ssize_t n = detail::writeOut(STDOUT_FILENO, detail::consoleBuffer + out.start, out.used - out.start);
    if (n > 0) {
      out.start += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (!forExit) detail::checkInterrupt();
      continue;
    }
    out.brokenCode = n < 0 ? detail::writeFailureCode(errno) : shortWrite;
    break;
  }
  out.start = 0;
  out.used = 0;
}

void flushHeld() {
  detail::checkInterrupt();
  detail::consoleFlushDue = 0;
  if (out.used == 0) return;
  if (out.brokenCode != 0) {
    out.start = out.used = 0;
    setIoFailure(out.brokenCode);
    return;
  }
  drainConsole(false);
  if (out.brokenCode != 0) setIoFailure(out.brokenCode);
}

void append(const unsigned char* src, std::size_t n) {
  if (out.discard) return;
  if (detail::consoleFlushDue != 0) flushHeld();
  while (n > 0) {
    if (out.used == consoleBufferSize) flushHeld();
    std::size_t room = std::min(n, consoleBufferSize - out.used);
    std::memcpy(detail::consoleBuffer + out.used, src, room);
    out.used += room;
    src += room;
    n -= room;
  }
  if (out.terminal && out.used != 0) detail::armConsoleTimer();
}

// ---- Text input -----------------------------------------------------------------------------

TextFile& resolve(TextFile& file) { return file.fd == STDIN_FILENO ? standardInput : file; }

// Reads more input once the read-ahead is used up. Before the console waits, everything written so
// far goes out, so a program driving the tool sees each prompt and each output file is complete.
bool refill(TextFile& file) {
  detail::checkInterrupt();
  if (file.ended) return false;
  if (!file.open) {
    setIoFailure(textNotOpenForInput);
    return false;
  }
  if (file.console) {
    flushAllFiles();
    flushHeld();
  }
  for (;;) {
    if (file.console) {
      detail::waitingIdle = 1;
      // An interrupt that came just before the wait would otherwise wait for the next input.
      if (detail::interruptRequested != 0) {
        detail::waitingIdle = 0;
        detail::endInterrupted();
      }
    }
    ssize_t n = systemCalls.read(file.fd, file.buffer, consoleBufferSize);
    detail::waitingIdle = 0;
    if (n > 0) {
      file.begin = 0;
      file.end = static_cast<std::uint32_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) {
      // The terminal's timer, or an interrupt, while a text file such as a FIFO keeps the tool waiting.
      detail::checkInterrupt();
      serviceConsole();
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      waitUntilReady(file.fd, POLLIN);
      continue;
    }
    file.ended = true;
    if (n < 0) setIoFailure(detail::readFailureCode(errno));
    return false;
  }
}

// The next character without consuming it, or -1 at the physical end or after a read failure.
int peekCharSlow(TextFile& file) {
  for (;;) {
    if (file.begin == file.end && !refill(file)) return -1;
    unsigned char c = file.buffer[file.begin];
    if (file.lineEndWasCr) {
      file.lineEndWasCr = false;
      if (c == lf) {
        ++file.begin;
        continue;
      }
    }
    return c;
  }
}

inline int peekChar(TextFile& file) {
  if (file.begin != file.end && !file.lineEndWasCr) return file.buffer[file.begin];
  return peekCharSlow(file);
}

bool endsLine(const TextFile& file, int c) { return c == cr || (file.console && c == lf); }

// The end of the run of ordinary characters that starts at p: the first line end or 1Ah, or last.
// p and last lie in the file's buffer; the search reads whole 16-byte blocks, which the buffer's
// slack allows, and a line costs its own length whatever follows it.
const unsigned char* ordinaryRunEnd(const TextFile& file, const unsigned char* p, const unsigned char* last) {
#if defined(__SSE2__)
  const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
  const __m128i ends = _mm_set1_epi8(static_cast<char>(textEndChar));
  const __m128i lfs = _mm_set1_epi8(static_cast<char>(file.console ? lf : cr));
  for (; p < last; p += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, crs), _mm_cmpeq_epi8(block, ends)), _mm_cmpeq_epi8(block, lfs));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return std::min(p + __builtin_ctz(mask), last);
  }
  return last;
#else
  while (p != last && *p != cr && *p != textEndChar && !(file.console && *p == lf)) ++p;
  return p;
#endif
}

void skipRestOfLine(TextFile& file) {
  for (;;) {
    int c = peekChar(file);
    if (c < 0 || c == textEndChar) return;
    const unsigned char* p = file.buffer + file.begin;
    const unsigned char* run = ordinaryRunEnd(file, p, file.buffer + file.end);
    file.begin += static_cast<std::uint32_t>(run - p);
    if (file.begin == file.end) continue;
    c = file.buffer[file.begin];
    if (c == textEndChar) return;
    ++file.begin;
    if (c == cr) {
      // An LF already read ahead is taken now; one still to come is dropped when it arrives.
      if (file.begin == file.end) {
        file.lineEndWasCr = true;
      } else if (file.buffer[file.begin] == lf) {
        ++file.begin;
      }
    }
    return;
  }
}

// On a terminal every prompt is shown before each console read, even one served from read-ahead.
void beforeRead(TextFile& file) {
  if (file.console && out.terminal) flushHeld();
}

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- Console output -------------------------------------------------------------------------

void detail::writeTextSlow(std::string_view text) {
  if (pendingIoFailure() != 0) return;
  append(reinterpret_cast<const unsigned char*>(text.data()), text.size());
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

namespace {

// True when writing the text leaves a terminal's cursor where it was: as many backspaces as
// other characters, and no line end.
bool cursorNeutral(std::string_view text) {
  std::ptrdiff_t moves = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') return false;
    moves += c == '\b' ? -1 : 1;
  }
  return moves == 0;
}

}  // namespace

void writeRepeated(std::string_view text, std::uint64_t times) {
  if (text.empty() || out.discard) return;
  // On a terminal, many copies of a text that returns the cursor show what one copy shows.
  if (out.terminal && times > 1 && cursorNeutral(text)) times = 1;
  while (times > 0 && pendingIoFailure() == 0) {
    if (out.used + text.size() > consoleBufferSize) flushHeld();
    if (pendingIoFailure() != 0) return;
    std::uint64_t fit = (consoleBufferSize - out.used) / text.size();
    std::uint64_t count = std::min(times, fit);
    unsigned char* dest = detail::consoleBuffer + out.used;
    std::size_t bytes = static_cast<std::size_t>(count) * text.size();
    std::memcpy(dest, text.data(), text.size());
    for (std::size_t filled = text.size(); filled < bytes;) {
      std::size_t chunk = std::min(filled, bytes - filled);
      std::memcpy(dest + filled, dest, chunk);
      filled += chunk;
    }
    out.used += bytes;
    times -= count;
    if (out.terminal) detail::armConsoleTimer();
    if (detail::consoleFlushDue != 0) flushHeld();
  }
}

void flushConsole() { flushHeld(); }

bool writeConsoleBytes(const void* src, std::size_t n) {
  if (out.brokenCode != 0) return false;
  append(static_cast<const unsigned char*>(src), n);
  return out.brokenCode == 0;
}

int consoleOutputFailure() { return out.brokenCode; }

void flushConsoleForExit() {
  if (out.brokenCode == 0) drainConsole(true);
}

void serviceConsole() {
  if (detail::consoleFlushDue != 0) flushHeld();
}

void startConsole() {
  struct stat st {};
  // A closed standard output is held on /dev/null opened for reading only: that is no /dev/null
  // to write to, and its writes must fail.
  int mode = fcntl(STDOUT_FILENO, F_GETFL);
  bool writable = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
  if (writable && systemCalls.fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode)) {
    struct stat null {};
    out.discard = stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
  }
  out.terminal = isatty(STDOUT_FILENO) == 1;
  out.plain = !out.terminal && !out.discard;
  detail::updateConsoleGate();
  standardInput.fd = STDIN_FILENO;
  standardInput.open = true;
  standardInput.console = true;
  standardInput.buffer = inputBuffer;
}

bool consoleInputWaiting() {
  const TextFile& in = standardInput;
  std::uint32_t waiting = in.end - in.begin;
  if (waiting == 1 && in.lineEndWasCr && in.buffer[in.begin] == lf) return false;
  return waiting != 0;
}

bool consoleInputEnded() {
  const TextFile& in = standardInput;
  std::uint32_t at = in.begin;
  if (at != in.end && in.lineEndWasCr && in.buffer[at] == lf) ++at;
  if (at != in.end) return in.buffer[at] == textEndChar;
  return in.ended;
}

// ---- Text input -----------------------------------------------------------------------------

TextFile& console() { return standardInput; }

bool openTextInput(TextFile& file, std::string_view name) {
  if (name.empty()) {
    file = TextFile{};
    file.fd = STDIN_FILENO;
    file.open = true;
    return true;
  }
  if (name.find('\0') != std::string_view::npos) {
    setIoFailure(detail::openFailureCode(ENOENT, name.substr(0, name.find('\0'))));
    return false;
  }
  std::string path(name);
  int fd = detail::openRetrying(path, O_RDONLY);
  if (fd < 0) {
    setIoFailure(detail::openFailureCode(errno, name));
    return false;
  }
  struct stat st {};
  int refused = systemCalls.fstat(fd, &st) != 0 ? detail::openFailureCode(errno, name)
                : S_ISDIR(st.st_mode)           ? static_cast<int>(accessDenied)
                                                : 0;
  if (refused != 0) {
    systemCalls.close(fd);
    setIoFailure(refused);
    return false;
  }
  file = TextFile{};
  file.fd = fd;
  file.open = true;
  file.buffer = new unsigned char[consoleBufferSize + scanSlack]();
  return true;
}

void closeTextInput(TextFile& file) {
  if (!file.open) {
    setIoFailure(fileNotOpen);
    return;
  }
  if (file.fd != STDIN_FILENO) {
    systemCalls.close(file.fd);
    delete[] file.buffer;
  }
  file = TextFile{};
}

std::string readLine(TextFile& input, std::size_t n) {
  TextFile& file = resolve(input);
  beforeRead(file);
  // Every path gives this one string, which the caller then receives without a copy.
  std::string text;
  if (pendingIoFailure() != 0) return text;
  // Usually the whole line and its end are read ahead: the line is taken in one search.
  if (file.begin != file.end && !file.lineEndWasCr) {
    const unsigned char* p = file.buffer + file.begin;
    const unsigned char* last = file.buffer + file.end;
    const unsigned char* stop = ordinaryRunEnd(file, p, last);
    if (stop != last && (*stop != cr || stop + 1 != last)) {
      text.assign(reinterpret_cast<const char*>(p), std::min<std::size_t>(n, static_cast<std::size_t>(stop - p)));
      if (*stop != textEndChar) {
        if (*stop++ == cr && *stop == lf) ++stop;
      }
      file.begin = static_cast<std::uint32_t>(stop - file.buffer);
      return text;
    }
  }
  for (;;) {
    int c = peekChar(file);
    if (c < 0 || c == textEndChar || endsLine(file, c) || text.size() == n) break;
    const unsigned char* p = file.buffer + file.begin;
    const unsigned char* last = p + std::min<std::size_t>(n - text.size(), file.end - file.begin);
    const unsigned char* run = ordinaryRunEnd(file, p, last);
    auto length = static_cast<std::size_t>(run - p);
    if (text.empty()) {
      text.assign(reinterpret_cast<const char*>(p), length);
    } else {
      text.append(reinterpret_cast<const char*>(p), length);
    }
    file.begin += static_cast<std::uint32_t>(length);
  }
  skipRestOfLine(file);
  return text;
}

void skipLine(TextFile& input) {
  TextFile& file = resolve(input);
  beforeRead(file);
  if (pendingIoFailure() != 0) return;
  skipRestOfLine(file);
}

void skipLine() { skipLine(standardInput); }

bool detail::atTextEndSlow(TextFile& input) {
  TextFile& file = resolve(input);
  if (pendingIoFailure() != 0) return false;
  int c = peekChar(file);
  return c < 0 || c == textEndChar;
}

bool detail::atLineEndSlow(TextFile& input) {
  TextFile& file = resolve(input);
  if (pendingIoFailure() != 0) return false;
  int c = peekChar(file);
  return c < 0 || c == textEndChar || endsLine(file, c);
}

unsigned char detail::readTextCharSlow(TextFile& input) {
  TextFile& file = resolve(input);
  if (pendingIoFailure() != 0) return textEndChar;
  int c = peekChar(file);
  if (c < 0) return textEndChar;
  ++file.begin;
  return static_cast<unsigned char>(c);
}

std::int32_t readNumber() { return readNumber(standardInput); }

std::int32_t readNumber(TextFile& input) {
  TextFile& file = resolve(input);
  beforeRead(file);
  if (pendingIoFailure() != 0) return 0;
  int c;
  for (;;) {
    c = peekChar(file);
    if (c < 0 || c == textEndChar) return 0;
    if (c > 0x20) break;
    ++file.begin;
  }
  std::string token;
  while ((c = peekChar(file)) > 0x20) {
    if (token.size() < 32) token.push_back(static_cast<char>(c));
    ++file.begin;
  }
  ParsedNumber number = parseNumber(token);
  if (number.errorPosition != 0) {
    setIoFailure(invalidNumber);
    return 0;
  }
  return number.value;
}

std::size_t readConsoleBytes(void* dest, std::size_t n) {
  auto* to = static_cast<unsigned char*>(dest);
  std::size_t got = 0;
  while (got < n) {
    if (peekChar(standardInput) < 0) break;
    std::size_t chunk = std::min<std::size_t>(n - got, standardInput.end - standardInput.begin);
    std::memcpy(to + got, standardInput.buffer + standardInput.begin, chunk);
    standardInput.begin += static_cast<std::uint32_t>(chunk);
    got += chunk;
  }
  return got;
}

std::uint64_t consoleBytesLeft() {
  struct stat st {};
  if (systemCalls.fstat(STDIN_FILENO, &st) != 0) {
    setIoFailure(detail::readFailureCode(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode)) return 0;
  off_t at = systemCalls.lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0) {
    setIoFailure(detail::readFailureCode(errno));
    return 0;
  }
  std::uint64_t buffered = standardInput.end - standardInput.begin;
  if (buffered != 0 && standardInput.lineEndWasCr && standardInput.buffer[standardInput.begin] == lf) --buffered;
  std::uint64_t behind = static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(at)
                             ? static_cast<std::uint64_t>(st.st_size) - static_cast<std::uint64_t>(at)
                             : 0;
  return behind + buffered;
}

// ---- Conversion -----------------------------------------------------------------------------

ParsedNumber detail::parseNumberSlow(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == n) return {0, n + 1};
  std::uint64_t value = 0;
  if (hex) {
    for (; i < n; ++i) {
      int digit = hexDigit(static_cast<unsigned char>(text[i]));
      if (digit < 0) return {0, i + 1};
      value = value << 4 | static_cast<std::uint64_t>(digit);
      if (value > 0xFFFF'FFFFu) return {0, i + 1};
    }
  } else {
    for (; i < n; ++i) {
      unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
      if (digit > 9) return {0, i + 1};
      value = value * 10 + digit;
      if (value > 0x7FFF'FFFFu) return {0, i + 1};
    }
  }
  auto bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return {static_cast<std::int32_t>(bits), 0};
}

// ---- Command line ---------------------------------------------------------------------------

std::vector<std::string> splitCommandLine(int argc, char** argv) {
  std::vector<std::string> words;
  std::string word;
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i];; ++p) {
      auto c = static_cast<unsigned char>(*p);
      if (c > 0x20) {
        word.push_back(static_cast<char>(c));
        continue;
      }
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      if (c == 0) break;
    }
  }
  return words;
}

std::string parameter(const std::vector<std::string>& words, std::size_t i) {
  return i >= 1 && i <= words.size() ? words[i - 1] : std::string();
}
