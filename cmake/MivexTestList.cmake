# cmake -DTEST_EXECUTABLE=<program> -DTEST_WORKING_DIR=<folder>
#       -DLIST_FILE=<file> [-DTEST_DISCOVERY_TIMEOUT=<seconds>] -P MivexTestList.cmake
#
# Writes the case listing of one GoogleTest program (--gtest_list_tests) to
# LIST_FILE, after each build of the program; CTest declares its tests from
# it (MivexTestGroups.cmake). A program that cannot list its cases fails the
# build.
foreach(variable TEST_EXECUTABLE TEST_WORKING_DIR LIST_FILE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "MivexTestList.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT TEST_DISCOVERY_TIMEOUT)
  set(TEST_DISCOVERY_TIMEOUT 60)
endif()
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()
file(WRITE "${LIST_FILE}.tmp" "${listing}")
file(COPY_FILE "${LIST_FILE}.tmp" "${LIST_FILE}" ONLY_IF_DIFFERENT)
file(REMOVE "${LIST_FILE}.tmp")
