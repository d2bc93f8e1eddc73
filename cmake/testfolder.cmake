# SPDX-License-Identifier: MIT
# cmake -DFOLDER=PATH -P testfolder.cmake: makes FOLDER anew, empty (the set-up of every test), or
# with -DREMOVE=ON removes it with all that the tests left there (the clean-up after the last test),
# also files that a killed test left read-only or immutable.
if(EXISTS "${FOLDER}")
  find_program(chattr chattr)
  if(chattr)
    execute_process(COMMAND "${chattr}" -R -i "${FOLDER}" OUTPUT_QUIET ERROR_QUIET)
  endif()
  execute_process(COMMAND chmod -R u+rwX "${FOLDER}" OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE "${FOLDER}")
endif()
if(NOT REMOVE)
  file(MAKE_DIRECTORY "${FOLDER}")
endif()
