// SPDX-License-Identifier: MIT
// The fuzz checks: each takes arbitrary bytes, drives one part of the system with them and gives
// the empty text when every rule held, else a description of the first rule broken. The libFuzzer
// targets abort on a description; the replay test runs every kept input through the same checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// parseNumber on the bytes as text, against the reference conversion; the error position lies in
// 1..length+1 and the value is 0 on error; a 32-bit value taken from the bytes survives its decimal
// and hexadecimal forms.
std::string parseNumber(const std::uint8_t* data, std::size_t size);

// readLine, skipLine, readNumber, atTextEnd, atLineEnd and readTextChar, in an order the bytes
// choose, over a text file holding the rest of the bytes, read as a file or as the console is,
// against a reference model of the text input rules.
std::string textInput(const std::uint8_t* data, std::size_t size);

// TRELMOKA's two-file mode on the bytes as the input packet file: the exact dump, the output
// packet file as it was before on a failure (the whole input and the request record on success),
// no file left beside it, exit status 0 or 100, never a hang or a sanitizer report.
std::string packetCopy(const std::uint8_t* data, std::size_t size);

// BRAVINTO on the bytes as the connection list: the exact node list file and console, 2 bytes per
// counted node and none of them 0, no file left beside it, exit status 0.
std::string connectionList(const std::uint8_t* data, std::size_t size);

// BRAVINTO on the lines the bytes give, once with CR LF line ends and once with LF alone (or, as
// the bytes choose, CR alone or mixed ends): the same console and node list bytes, exit status 0.
std::string lineEnds(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzcheck
