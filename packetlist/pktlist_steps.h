// SPDX-License-Identifier: MIT
// PKTLIST's fatal steps: none. It ends with no runtime error report; each failure is told on
// standard error, and its status says what it met (0 whole, 1 not whole, 2 not read).
#pragma once

#include "common/status.h"

// STEP(name, location, words) once for each step: none.
#define PKTLIST_STEPS(STEP)

// The statuses it ends with.
inline constexpr int pktlistWhole = 0;
inline constexpr int pktlistNotWhole = 1;
inline constexpr int pktlistTrouble = 2;
