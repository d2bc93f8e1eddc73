# SPDX-License-Identifier: MIT
# What every test of ctest runs within, set here once for the tests of every folder:
# - its files: TMPDIR is a folder of the build tree, made empty by the set-up test Tests.Folder
#   before the first test and removed by the clean-up test Tests.FolderRemoved after the last, so
#   that a test killed at its timeout leaves nothing behind, in /tmp or anywhere else;
# - a timeout: 60 s unless a test sets its own with set_tests_properties (none keeps ctest's 1,500 s);
# - a command of add_test runs under scripts/guard: in a process group of its own, with a deadline
#   5 s short of the timeout (a test that sets a longer timeout sets BOARDTOOLS_GUARD_SECONDS in its
#   ENVIRONMENT to match), and a file-size limit of 1 GiB (BOARDTOOLS_FILE_SIZE_LIMIT) on everything it starts.
#   The GoogleTest executables start their tools through testkit, which sets the same.
# Tests.EveryTestIsGuarded checks the list that ctest sees, tests added later included.
# A few tests run a tool as the ordinary user nobody, in a folder of this one: it must be a folder
# that every user can enter. Where a folder above the build tree is closed to others (a 0700 home
# folder), the tests' folder is one of /tmp named after the build tree, made and removed the same.
execute_process(COMMAND sh -c [[d=$1; while [ "$d" != / ]; do [ -n "$(find "$d" -maxdepth 0 -perm -o+x)" ] || exit 1; d=$(dirname "$d"); done]]
                sh "${PROJECT_BINARY_DIR}" RESULT_VARIABLE closed)
if(closed EQUAL 0)
  set(BOARDTOOLS_TEST_FOLDER "${PROJECT_BINARY_DIR}/test-files")
else()
  string(SHA256 tree "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 12 tree)
  set(BOARDTOOLS_TEST_FOLDER "/tmp/boardtools-tests-${tree}")
  message(STATUS "A folder above ${PROJECT_BINARY_DIR} is closed to other users: the tests' files go to ${BOARDTOOLS_TEST_FOLDER}")
endif()
set(BOARDTOOLS_TEST_PROPERTIES FIXTURES_REQUIRED BoardtoolsTestFolder
    ENVIRONMENT_MODIFICATION "TMPDIR=set:${BOARDTOOLS_TEST_FOLDER}")
set(BOARDTOOLS_GUARD "${PROJECT_SOURCE_DIR}/scripts/guard")

# add_test as CMake's, its command run under the guard, with the properties above.
function(add_test)
  cmake_parse_arguments(ARG "" "NAME;WORKING_DIRECTORY" "COMMAND;CONFIGURATIONS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_test: only the signature add_test(NAME name COMMAND command...) is used here")
  endif()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  set(extra)
  if(ARG_WORKING_DIRECTORY)
    list(APPEND extra WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}")
  endif()
  if(ARG_CONFIGURATIONS)
    list(APPEND extra CONFIGURATIONS ${ARG_CONFIGURATIONS})
  endif()
  _add_test(NAME ${ARG_NAME} COMMAND sh "${BOARDTOOLS_GUARD}" 55 "${program}"
            ${ARG_COMMAND} ${extra})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 60 ${BOARDTOOLS_TEST_PROPERTIES})
endfunction()

_add_test(NAME Tests.Folder COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${BOARDTOOLS_TEST_FOLDER}"
          -P "${CMAKE_CURRENT_LIST_DIR}/testfolder.cmake")
_add_test(NAME Tests.FolderRemoved COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${BOARDTOOLS_TEST_FOLDER}" -DREMOVE=ON
          -P "${CMAKE_CURRENT_LIST_DIR}/testfolder.cmake")
set_tests_properties(Tests.Folder PROPERTIES FIXTURES_SETUP BoardtoolsTestFolder TIMEOUT 60)
set_tests_properties(Tests.FolderRemoved PROPERTIES FIXTURES_CLEANUP BoardtoolsTestFolder TIMEOUT 60)

# Every test that ctest lists has a timeout of its own and the folder for its files.
_add_test(NAME Tests.EveryTestIsGuarded COMMAND "${CMAKE_COMMAND}" "-DCTEST=${CMAKE_CTEST_COMMAND}"
          "-DBUILD=${PROJECT_BINARY_DIR}" -P "${CMAKE_CURRENT_LIST_DIR}/testguard-check.cmake")
# CMake parses the listing anew for each field it reads: about 12 s on an idle machine of 15 cores,
# 33 s in a CI run there and over 60 s beside a mutant run, so it has room for two loaded cores.
set_tests_properties(Tests.EveryTestIsGuarded PROPERTIES TIMEOUT 300)
