// SPDX-License-Identifier: MIT
// A file's name as the system's own tools show it: bare when every byte is one a shell takes as it
// stands, else quoted so that a shell would read it back as the same name ('a b', "it's", and
// $'\n' for a control byte or one of 80h and more).
#pragma once

#include <string_view>

// The name, quoted where it needs it, in a buffer of the function's own that the next call reuses.
std::string_view quotedName(std::string_view name);
