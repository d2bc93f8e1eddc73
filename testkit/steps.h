// Where each tool's steps report a failure, named by step: the one place in the tests that spells
// a location, for the tests whose point is which step failed. Every other test matches a report by
// its code and its form (testkit::isReport, testkit::ToolCase::reported).
#pragma once

namespace testkit {

namespace trelmokaAt {
inline constexpr const char* openInput = "0001:0008";
inline constexpr const char* createOutput = "0001:0010";
inline constexpr const char* readNodeListName = "0001:0024";
inline constexpr const char* openNodeList = "0001:0028";
inline constexpr const char* readResponseNode = "0001:0044";
inline constexpr const char* closeOutput = "0001:00A4";
// The copy of an existing packet file.
inline constexpr const char* readHeader = "0002:0010";
inline constexpr const char* readEntry = "0002:0030";
inline constexpr const char* readTitleByte = "0002:0050";
inline constexpr const char* copyBody = "0002:0060";
}  // namespace trelmokaAt

namespace quastelAt {
inline constexpr const char* createOutput = "0003:0030";
inline constexpr const char* readNodeListName = "0003:0044";
inline constexpr const char* writeHeader = "0003:00C0";
inline constexpr const char* closeFiles = "0003:0100";
}  // namespace quastelAt

namespace bravintoAt {
inline constexpr const char* writeNode = "0004:005C";
inline constexpr const char* closeNodeList = "0004:0074";
}  // namespace bravintoAt

namespace virdaneAt {
inline constexpr const char* readEntry = "0005:0044";
}  // namespace virdaneAt

namespace nodeaddAt {
inline constexpr const char* createOutput = "0006:0010";
inline constexpr const char* readEntry = "0006:0030";
inline constexpr const char* writeNode = "0006:0050";
inline constexpr const char* closeOutput = "0006:0070";
}  // namespace nodeaddAt

}  // namespace testkit
