// SPDX-License-Identifier: MIT
// The exit statuses each tool can end with: 0, 1 (an own test), 255 (an interrupt) and the failure
// codes of status.h that its steps can meet. The one table that the EXIT STATUS section of each
// tool's manual page (man/lint-pages) and the README's table of statuses (man/statuses_test.cpp)
// are checked against.
#pragma once

// EXIT_STATUSES(TOOL): TOOL(name, status, ...) once for each tool, the statuses ascending. Each row
// stands on one line of numbers, which the page lint reads as they are.
#define EXIT_STATUSES(TOOL)                                                         \
  TOOL(trelmoka, 0, 1, 2, 3, 4, 5, 100, 101, 103, 150, 152, 160, 161, 162, 255)     \
  TOOL(quastel, 0, 1, 2, 3, 4, 5, 100, 101, 103, 106, 150, 152, 160, 161, 162, 255) \
  TOOL(bravinto, 0, 1, 101, 103, 150, 152, 160, 161, 162, 255)                      \
  TOOL(nodeadd, 0, 1, 2, 3, 4, 5, 101, 103, 150, 152, 160, 161, 162, 255)           \
  TOOL(virdane, 0, 1, 100, 101, 103, 150, 152, 160, 161, 162, 255)                  \
  TOOL(pktlist, 0, 1, 2, 255)
