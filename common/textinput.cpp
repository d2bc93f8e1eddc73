// SPDX-License-Identifier: MIT
// Text input: the read-ahead, the line rules and the number tokens.
#include "common/textinput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/console.h"
#include "common/console_internal.h"
#include "common/fdio.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/status.h"
#include "common/syscalls.h"
#include "common/textinput_internal.h"

namespace {

constexpr std::size_t textBufferSize = 64 * 1024;
// Text input buffers have room for one 16-byte load past their last byte, so a line-end search may
// look at whole blocks and ignore what lies beyond the bytes read.
constexpr std::size_t scanSlack = 16;
constexpr unsigned char cr = 0x0D;
constexpr unsigned char lf = 0x0A;

unsigned char inputBuffer[textBufferSize + scanSlack];
TextFile standardInput;

// The buffers of the text files open at once.
BufferPool<2, textBufferSize + scanSlack> textBuffers;

TextFile& resolve(TextFile& file) { return file.fd == STDIN_FILENO ? standardInput : file; }

// Makes a failure met by an operation's inner steps pending, once.
void report(TextFile& file) {
  setIoFailure(file.failure);
  file.failure = 0;
}

void waitUntilReady(int fd, short events) {
  pollfd p{fd, events, 0};
  systemCalls.poll(&p, 1, -1);
}

// Reads more input once the read-ahead is used up; a failure is recorded in the file. Before a read
// that may wait, everything written so far goes out, so a program driving the tool sees each
// prompt and each output file is complete. A failure met on the way, that write's among them,
// silences the rest of the operation as a pending one would: nothing more is read.
bool refill(TextFile& file) {
  checkInterrupt();
  if (file.ended || file.failure != 0) return false;
  if (!file.open) {
    file.failure = textNotOpenForInput;
    return false;
  }
  if (file.console || file.mayBlock) {
    if (int code = drainHeldOutput(); code != 0) {
      file.failure = code;
      return false;
    }
  }
  for (;;) {
    if (file.console) {
      detail::waitingIdle = 1;
      // An interrupt that came just before the wait would otherwise wait for the next input.
      if (detail::interruptRequested != 0) {
        detail::waitingIdle = 0;
        endInterrupted();
      }
    }
    ssize_t n = systemCalls.read(file.fd, file.buffer, textBufferSize);
    detail::waitingIdle = 0;
    if (n > 0) {
      file.begin = 0;
      file.end = static_cast<std::uint32_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) {
      checkInterrupt();
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      waitUntilReady(file.fd, POLLIN);
      continue;
    }
    // A terminal that went away fails the read waiting on it with EIO, whether or not it is the
    // controlling one (only then does SIGHUP follow, perhaps after the read has failed): the
    // tool ends as at a hang-up.
    if (n < 0 && errno == EIO && file.terminal) endInterrupted();
    file.ended = true;
    if (n < 0) file.failure = readFailureCode(errno);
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

bool endsLine(int c) { return c == cr || c == lf; }

// The end of the run of ordinary characters that starts at p: the first line end or 1Ah, or last.
// p and last lie in the file's buffer; the search reads whole 16-byte blocks, which the buffer's
// slack allows, and a line costs its own length whatever follows it.
const unsigned char* ordinaryRunEnd(const unsigned char* p, const unsigned char* last) {
#if defined(__SSE2__)
  const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
  const __m128i ends = _mm_set1_epi8(static_cast<char>(textEndChar));
  const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
  for (; p < last; p += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, crs), _mm_cmpeq_epi8(block, ends)), _mm_cmpeq_epi8(block, lfs));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return std::min(p + __builtin_ctz(mask), last);
  }
  return last;
#else
  while (p != last && *p != cr && *p != textEndChar && *p != lf) ++p;
  return p;
#endif
}

void skipRestOfLine(TextFile& file) {
  for (;;) {
    int c = peekChar(file);
    if (c < 0 || c == textEndChar) return;
    const unsigned char* p = file.buffer + file.begin;
    const unsigned char* run = ordinaryRunEnd(p, file.buffer + file.end);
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
  if (file.console && consoleIsTerminal()) flushConsole();
}

}  // namespace

void startTextInput() {
  standardInput.fd = STDIN_FILENO;
  standardInput.open = true;
  standardInput.console = true;
  standardInput.terminal = isatty(STDIN_FILENO) == 1;
  standardInput.buffer = inputBuffer;
}

TextFile& standardInputText() { return standardInput; }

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

bool openTextInput(TextFile& file, std::string_view name) {
  if (name.empty()) {
    file = TextFile{};
    file.fd = STDIN_FILENO;
    file.open = true;
    return true;
  }
  if (name.find('\0') != std::string_view::npos) {
    noteFailedFile(name, FileStep::open);
    setIoFailure(openFailureCode(ENOENT, name.substr(0, name.find('\0'))));
    return false;
  }
  // Kept off the stack, which may be small.
  static PathName path;
  if (!toPathName(name, path)) {
    noteFailedFile(name, FileStep::open);
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  // The console's lines so far are written out before any file is opened, but never into the file.
  if (namesStandardOutput(path)) {
    noteFailedFile(name, FileStep::open);
    setIoFailure(standardOutputIsOwnFile);
    return false;
  }
  if (int console = writeOutConsole(); console != 0) {
    noteFailedFile(standardErrorWords::standardOutput);
    setIoFailure(console);
    return false;
  }
  int fd = openRetrying(path, O_RDONLY);
  if (fd < 0) {
    noteFailedFile(name, FileStep::open);
    setIoFailure(openFailureCode(errno, name));
    return false;
  }
  struct stat st {};
  int refused = systemCalls.fstat(fd, &st) != 0                           ? openFailureCode(errno, name)
                : S_ISDIR(st.st_mode)                                     ? static_cast<int>(accessDenied)
                : S_ISREG(st.st_mode) && isStandardOutput(identityOf(st)) ? static_cast<int>(standardOutputIsOwnFile)
                                                                          : 0;
  if (refused != 0) {
    systemCalls.close(fd);
    noteFailedFile(name, FileStep::open);
    setIoFailure(refused);
    return false;
  }
  unsigned char* buffer = textBuffers.take();
  if (buffer == nullptr) {
    systemCalls.close(fd);
    noteFailedFile(name, FileStep::open);
    setIoFailure(tooManyOpenFiles);
    return false;
  }
  file = TextFile{};
  file.fd = fd;
  file.open = true;
  file.mayBlock = !S_ISREG(st.st_mode);
  file.terminal = S_ISCHR(st.st_mode) && isatty(fd) == 1;
  file.buffer = buffer;
  file.identity = identityOf(st);
  noteOpenInput(file.identity);
  return true;
}

void closeTextInput(TextFile& file) {
  if (!file.open) {
    setIoFailure(fileNotOpen);
    return;
  }
  if (file.fd != STDIN_FILENO) {
    forgetOpenInput(file.identity);
    systemCalls.close(file.fd);
    textBuffers.release(file.buffer);
  }
  file = TextFile{};
}

TextLine readLine(TextFile& input, std::size_t n) {
  TextFile& file = resolve(input);
  beforeRead(file);
  n = std::min(n, maxLineLength);
  // Every path gives this one line, which the caller then receives without a copy.
  TextLine text;
  if (pendingIoFailure() != 0) return text;
  // Usually the whole line and its end are read ahead: the line is taken in one search.
  if (file.begin != file.end && !file.lineEndWasCr) {
    const unsigned char* p = file.buffer + file.begin;
    const unsigned char* last = file.buffer + file.end;
    const unsigned char* stop = ordinaryRunEnd(p, last);
    if (stop != last && (*stop != cr || stop + 1 != last)) {
      text.length = std::min<std::size_t>(n, static_cast<std::size_t>(stop - p));
      std::memcpy(text.chars, p, text.length);
      if (*stop != textEndChar) {
        if (*stop++ == cr && *stop == lf) ++stop;
      }
      file.begin = static_cast<std::uint32_t>(stop - file.buffer);
      return text;
    }
  }
  for (;;) {
    int c = peekChar(file);
    if (c < 0 || c == textEndChar || endsLine(c) || text.length == n) break;
    const unsigned char* p = file.buffer + file.begin;
    const unsigned char* last = p + std::min<std::size_t>(n - text.length, file.end - file.begin);
    const unsigned char* run = ordinaryRunEnd(p, last);
    auto length = static_cast<std::size_t>(run - p);
    std::memcpy(text.chars + text.length, p, length);
    text.length += length;
    file.begin += static_cast<std::uint32_t>(length);
  }
  skipRestOfLine(file);
  report(file);
  return text;
}

TextLine readLine(std::size_t n) { return readLine(standardInput, n); }

std::optional<TextLine> readBoundedLine(std::size_t n) {
  TextLine text = readLine(standardInput, n + 1);
  if (text.size() > n) return std::nullopt;
  return text;
}

void skipLine(TextFile& input) {
  TextFile& file = resolve(input);
  beforeRead(file);
  if (pendingIoFailure() != 0) return;
  skipRestOfLine(file);
  report(file);
}

void skipLine() { skipLine(standardInput); }

bool detail::atTextEndSlow(TextFile& input) {
  TextFile& file = resolve(input);
  if (pendingIoFailure() != 0) return false;
  int c = peekChar(file);
  report(file);
  return c < 0 || c == textEndChar;
}

bool detail::atLineEndSlow(TextFile& input) {
  TextFile& file = resolve(input);
  if (pendingIoFailure() != 0) return false;
  int c = peekChar(file);
  report(file);
  return c < 0 || c == textEndChar || endsLine(c);
}

unsigned char detail::readTextCharSlow(TextFile& input) {
  TextFile& file = resolve(input);
  if (pendingIoFailure() != 0) return textEndChar;
  int c = peekChar(file);
  report(file);
  if (c < 0) return textEndChar;
  ++file.begin;
  return static_cast<unsigned char>(c);
}

std::int32_t readNumber() { return readNumber(standardInput); }

namespace {

// The last number token read, as far as it is converted, for the line that names a refused one.
constexpr std::size_t maxTokenLength = 32;
char token[maxTokenLength];
std::size_t tokenLength = 0;

}  // namespace

std::string_view lastNumberToken() { return {token, tokenLength}; }

std::int32_t readNumber(TextFile& input) {
  TextFile& file = resolve(input);
  tokenLength = 0;
  beforeRead(file);
  if (pendingIoFailure() != 0) return 0;
  std::size_t& length = tokenLength;
  int c;
  for (;;) {
    c = peekChar(file);
    if (c < 0 || c == textEndChar) {
      report(file);
      return 0;
    }
    if (c > 0x20) break;
    ++file.begin;
  }
  while ((c = peekChar(file)) > 0x20) {
    if (length < maxTokenLength) token[length++] = static_cast<char>(c);
    ++file.begin;
  }
  report(file);
  ParsedNumber number = parseNumber(std::string_view(token, length));
  if (number.errorPosition != 0) {
    setIoFailure(invalidNumber);
    return 0;
  }
  return number.value;
}

std::size_t readConsoleBytes(void* dest, std::size_t n, int& failure) {
  auto* to = static_cast<unsigned char*>(dest);
  std::size_t got = 0;
  while (got < n) {
    if (peekChar(standardInput) < 0) break;
    std::size_t chunk = std::min<std::size_t>(n - got, standardInput.end - standardInput.begin);
    std::memcpy(to + got, standardInput.buffer + standardInput.begin, chunk);
    standardInput.begin += static_cast<std::uint32_t>(chunk);
    got += chunk;
  }
  if (standardInput.failure != 0) failure = standardInput.failure;
  standardInput.failure = 0;
  return got;
}

std::uint64_t consoleBytesLeft(int& failure) {
  struct stat st {};
  if (systemCalls.fstat(STDIN_FILENO, &st) != 0) {
    failure = readFailureCode(errno);
    return 0;
  }
  if (!S_ISREG(st.st_mode)) return 0;
  off_t at = systemCalls.lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0) {
    failure = readFailureCode(errno);
    return 0;
  }
  std::uint64_t buffered = standardInput.end - standardInput.begin;
  if (buffered != 0 && standardInput.lineEndWasCr && standardInput.buffer[standardInput.begin] == lf) --buffered;
  std::uint64_t behind = static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(at)
                             ? static_cast<std::uint64_t>(st.st_size) - static_cast<std::uint64_t>(at)
                             : 0;
  return behind + buffered;
}
