// SPDX-License-Identifier: MIT
// Where each tool's steps report a failure, named by step, for the tests whose point is which step
// failed. Every location is taken from the tool's own list of steps, the one the tool reports with
// and its manual page is checked against, so that renumbering a step there changes no test. Every
// other test matches a report by its code and its form (testkit::isReport, testkit::anyReport).
#pragma once

#include <cstddef>
#include <string>

#include "common/status.h"
#include "testkit/tool_steps.h"  // every tool's list of steps, made from the build's list of tools

namespace testkit {

// The location as the report prints it: "XXXX:XXXX", the high and the low 16 bits in upper-case
// hexadecimal.
inline std::string locationText(StepLocation location) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text(9, ':');
  for (int i = 0; i < 8; ++i) {
    text[static_cast<std::size_t>(i < 4 ? i : i + 1)] = digits[location >> (28 - 4 * i) & 0xF];
  }
  return text;
}

namespace trelmokaAt {
inline const std::string openInput = locationText(trelmokaSteps::atOpenInput);
inline const std::string createOutput = locationText(trelmokaSteps::atCreateOutput);
inline const std::string readNodeListName = locationText(trelmokaSteps::atReadNodeListName);
inline const std::string openNodeList = locationText(trelmokaSteps::atOpenNodeList);
inline const std::string readResponseNode = locationText(trelmokaSteps::atReadResponseNode);
inline const std::string closeOutput = locationText(trelmokaSteps::atCloseOutput);
// The copy of an existing packet file.
inline const std::string readHeader = locationText(trelmokaCopySteps::atReadHeader);
inline const std::string readEntry = locationText(trelmokaCopySteps::atReadEntry);
inline const std::string readTitleByte = locationText(trelmokaCopySteps::atReadTitleByte);
inline const std::string copyBody = locationText(trelmokaCopySteps::atCopyBody);
}  // namespace trelmokaAt

namespace quastelAt {
inline const std::string createOutput = locationText(quastelSteps::atCreateOutput);
inline const std::string readNodeListName = locationText(quastelSteps::atReadNodeListName);
inline const std::string writeHeader = locationText(quastelSteps::atWriteHeader);
inline const std::string copyList = locationText(quastelSteps::atCopyList);
inline const std::string copyBody = locationText(quastelSteps::atCopyBody);
inline const std::string closeOutput = locationText(quastelSteps::atCloseOutput);
}  // namespace quastelAt

namespace bravintoAt {
inline const std::string writeNode = locationText(bravintoSteps::atWriteNode);
inline const std::string closeNodeList = locationText(bravintoSteps::atCloseNodeList);
}  // namespace bravintoAt

namespace virdaneAt {
inline const std::string readEntry = locationText(virdaneSteps::atReadEntry);
}  // namespace virdaneAt

namespace nodeaddAt {
inline const std::string createOutput = locationText(nodeaddSteps::atCreateOutput);
inline const std::string readEntry = locationText(nodeaddSteps::atReadEntry);
inline const std::string writeNode = locationText(nodeaddSteps::atWriteNode);
inline const std::string closeOutput = locationText(nodeaddSteps::atCloseOutput);
}  // namespace nodeaddAt

}  // namespace testkit
