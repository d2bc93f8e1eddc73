// SPDX-License-Identifier: MIT
// The node token of a connection list line: the node field cut before its first space.
#pragma once

#include <string_view>

// At most 5 characters: the first 5 characters of text, cut before the first space (20h) among
// them. Only the space cuts; a tab or any other character stays. Has no failure. The token is a
// view into text.
std::string_view cutNodeToken(std::string_view text);
