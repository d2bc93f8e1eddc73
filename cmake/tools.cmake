# SPDX-License-Identifier: MIT
# The tools: the one list that the build, the installation and the package, the completion, the
# page lint, the test lists and the install and package checks take their names from, and that
# the README's tool table is checked against. A tool's target has its name.
set(BOARDTOOLS_TOOLS trelmoka quastel bravinto nodeadd virdane pktlist)

# `cmake -P cmake/tools.cmake` prints the names on one line, for the scripts.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo ${BOARDTOOLS_TOOLS})
endif()
