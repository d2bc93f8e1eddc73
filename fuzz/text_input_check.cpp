// SPDX-License-Identifier: MIT
// The text input operations over a real file, step by step against the reference model.
#include <cstdint>
#include <string>

#include "common/numbers.h"
#include "common/status.h"
#include "common/textinput.h"
#include "fuzz/checks.h"
#include "fuzz/reference.h"
#include "fuzz/toolrun.h"

namespace fuzzcheck {

namespace {

// The read-ahead of a text file: a filler line puts the chosen bytes just before its end.
constexpr std::size_t readAheadSize = 64 * 1024;
constexpr std::size_t maxOperations = 64;

std::string shownChar(unsigned char c) { return fuzzref::printable(std::string(1, static_cast<char>(c))); }

}  // namespace

std::string textInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0: bit 0 read as the console is (its lines end as a file's do), bit 1 a filler line, bits
  // 2-7 how far before the end of the read-ahead the chosen text starts; byte 1: the number of
  // operations, one byte each; the rest is the text.
  std::size_t at = 0;
  auto take = [&]() -> unsigned { return at < size ? data[at++] : 0u; };
  const unsigned flags = take();
  const bool consoleRules = (flags & 1) != 0;
  std::size_t count = take() % (maxOperations + 1);
  std::string operations;
  for (; count > 0 && at < size; --count) operations.push_back(static_cast<char>(take()));
  std::string text(reinterpret_cast<const char*>(data) + at, size - at);
  if ((flags & 2) != 0) text = std::string(readAheadSize - (flags >> 2) - 2, 'a') + "\r\n" + text;

  const std::string path = fuzzrun::scratchFolder(true) + "/text";
  fuzzrun::writeWhole(path, text);
  takeIoFailure();
  TextFile file;
  if (!openTextInput(file, path)) return "openTextInput failed with " + fuzzref::decimal(takeIoFailure());
  file.console = consoleRules;
  fuzzref::TextModel model(text);

  std::string fault;
  auto expect = [&](std::size_t step, const std::string& what, const std::string& got, const std::string& want) {
    if (fault.empty() && got != want) {
      fault = "step " + fuzzref::decimal(static_cast<std::int64_t>(step)) + " " + what + " gave " + got + ", want " +
              want + (consoleRules ? " (as the console)" : " (as a file)") + " at " +
              fuzzref::printable(model.rest(), 40);
    }
  };
  for (std::size_t step = 0; step < operations.size() && fault.empty(); ++step) {
    auto op = static_cast<unsigned char>(operations[step]);
    switch (op % 10) {
      case 0:
      case 1:
      case 2: {
        std::size_t n = op % 10 == 0 ? 5 : op % 10 == 1 ? 255 : 1 + op / 10 % 8;
        std::string want = model.readLine(n);
        expect(step, "readLine(" + fuzzref::decimal(static_cast<std::int64_t>(n)) + ")",
               fuzzref::printable(std::string(readLine(file, n).text())), fuzzref::printable(want));
        break;
      }
      case 3:
        model.skipLine();
        skipLine(file);
        break;
      case 4:
      case 9: {
        std::int32_t want = model.readNumber();
        expect(step, "readNumber", fuzzref::decimal(readNumber(file)), fuzzref::decimal(want));
        if (op % 10 == 9) {
          model.skipLine();
          skipLine(file);
        }
        break;
      }
      case 5:
        expect(step, "atTextEnd", atTextEnd(file) ? "true" : "false", model.atTextEnd() ? "true" : "false");
        break;
      case 6:
        expect(step, "atLineEnd", atLineEnd(file) ? "true" : "false", model.atLineEnd() ? "true" : "false");
        break;
      case 7: {
        unsigned char want = model.readTextChar();
        expect(step, "readTextChar", shownChar(readTextChar(file)), shownChar(want));
        break;
      }
      case 8: {
        int want = model.takeFailure();
        expect(step, "takeIoFailure", fuzzref::decimal(takeIoFailure()), fuzzref::decimal(want));
        break;
      }
    }
  }
  // Whatever the operations left unread is still there, character for character.
  int want = model.takeFailure();
  expect(operations.size(), "the pending code at the end", fuzzref::decimal(takeIoFailure()), fuzzref::decimal(want));
  std::string rest;
  while (!atTextEnd(file) && rest.size() <= text.size()) rest.push_back(static_cast<char>(readTextChar(file)));
  std::string wantRest;
  while (!model.atTextEnd()) wantRest.push_back(static_cast<char>(model.readTextChar()));
  expect(operations.size(), "the characters left", fuzzref::printable(rest), fuzzref::printable(wantRest));
  closeTextInput(file);
  takeIoFailure();
  return fault;
}

}  // namespace fuzzcheck
