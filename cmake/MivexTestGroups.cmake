# Read by CTest, once per test program (see mivex_add_test), with these set:
#   mivex_name         the program's target
#   mivex_program      the program's file
#   mivex_folder       its working folder
#   mivex_listing      the file holding its --gtest_list_tests output
#                      (MivexTestList.cmake writes it after each build)
#   mivex_test_list    the variable to set to the names of its tests
#   mivex_label        its label
#   mivex_environment  name=value entries of its tests' environment
#   mivex_locks        its RESOURCE_LOCK entries: <resource> (every test) or
#                      <resource>:<regex> (the tests holding a case whose
#                      name "Suite.Case" matches)
#   mivex_alone        regular expressions: the cases whose name matches one
#                      run in a process of their own, as tests named
#                      "<program>:Suite.Case"
#
# Declares one test per suite, "<program>:<suite>" (the suite "Suite", or
# "Prefix/Suite/0" for a parameterised or typed one; two programs may hold
# suites of the same name), that runs the suite's cases in one process
# (--gtest_filter=<suite>.*): they share the program's start and its leak
# check at exit. A failing case fails its suite's test, and the program's
# output names the case ("[  FAILED  ] Suite.Case"). A lock pattern that
# matches no case stops CTest: a renamed case must not lose its lock unseen.
if(NOT EXISTS "${mivex_listing}")
  add_test("${mivex_name}_NOT_BUILT" "${mivex_name}_NOT_BUILT")
  return()
endif()
file(READ "${mivex_listing}" mivex_lines)
# Suite lines end with "." (and "  # TypeParam = ..." for a typed suite);
# case lines are indented (and end with "  # GetParam() = ..." for a
# parameterised case). GoogleTest names hold neither brackets nor semicolons.
if(mivex_lines MATCHES "[][;]")
  message(FATAL_ERROR "${mivex_program}: a test name holds a bracket or a semicolon")
endif()
string(REPLACE "\n" ";" mivex_lines "${mivex_lines}")
set(mivex_suites "")
set(mivex_suite "")
foreach(mivex_line IN LISTS mivex_lines)
  if(mivex_line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(mivex_suite "${CMAKE_MATCH_1}")
    list(APPEND mivex_suites "${mivex_suite}")
    set("mivex_cases_${mivex_suite}" "")
    set("mivex_locks_${mivex_suite}" "")
  elseif(mivex_line MATCHES "^  +([^ #]+)" AND NOT mivex_suite STREQUAL "")
    list(APPEND "mivex_cases_${mivex_suite}" "${mivex_suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT mivex_suites)
  message(FATAL_ERROR "${mivex_program} lists no test case")
endif()

foreach(mivex_entry IN LISTS mivex_locks)
  if(NOT mivex_entry MATCHES "^([A-Za-z0-9_]+)(:(.+))?$")
    message(FATAL_ERROR "${mivex_program}: RESOURCE_LOCK ${mivex_entry} is not <resource>[:<regex>]")
  endif()
  set(mivex_resource "${CMAKE_MATCH_1}")
  set(mivex_pattern "${CMAKE_MATCH_3}")
  set(mivex_matched OFF)
  foreach(mivex_suite IN LISTS mivex_suites)
    set(mivex_holds OFF)
    if(mivex_pattern STREQUAL "")
      set(mivex_holds ON)
    else()
      foreach(mivex_case IN LISTS "mivex_cases_${mivex_suite}")
        if(mivex_case MATCHES "${mivex_pattern}")
          set(mivex_holds ON)
          break()
        endif()
      endforeach()
    endif()
    if(mivex_holds)
      set(mivex_matched ON)
      list(APPEND "mivex_locks_${mivex_suite}" "${mivex_resource}")
    endif()
  endforeach()
  if(NOT mivex_matched)
    message(FATAL_ERROR "${mivex_name}: no case matches the lock pattern ${mivex_pattern} of ${mivex_resource}")
  endif()
endforeach()

# A pattern of mivex_alone that matches no case stops CTest too.
set(mivex_tests "")
foreach(mivex_pattern IN LISTS mivex_alone)
  set(mivex_matched OFF)
  foreach(mivex_suite IN LISTS mivex_suites)
    foreach(mivex_case IN LISTS "mivex_cases_${mivex_suite}")
      if(mivex_case MATCHES "${mivex_pattern}")
        set(mivex_matched ON)
      endif()
    endforeach()
  endforeach()
  if(NOT mivex_matched)
    message(FATAL_ERROR "${mivex_name}: no case matches the ALONE pattern ${mivex_pattern}")
  endif()
endforeach()
# One test: <name> runs the program with --gtest_filter=<filter>, with the
# suite's label, environment and locks.
macro(mivex_declare_test mivex_test mivex_filter)
  list(APPEND mivex_tests "${mivex_test}")
  add_test("${mivex_test}" "${mivex_program}" "--gtest_filter=${mivex_filter}")
  # 77: every case the test ran skipped itself (tests/support/test_main.cpp).
  set_tests_properties("${mivex_test}" PROPERTIES
    WORKING_DIRECTORY "${mivex_folder}" LABELS "${mivex_label}" SKIP_RETURN_CODE 77)
  if(mivex_environment)
    set_tests_properties("${mivex_test}" PROPERTIES ENVIRONMENT "${mivex_environment}")
  endif()
  if(mivex_locks_${mivex_suite})
    set_tests_properties("${mivex_test}" PROPERTIES RESOURCE_LOCK "${mivex_locks_${mivex_suite}}")
  endif()
endmacro()

foreach(mivex_suite IN LISTS mivex_suites)
  list(REMOVE_DUPLICATES "mivex_locks_${mivex_suite}")
  set(mivex_apart "")
  foreach(mivex_case IN LISTS "mivex_cases_${mivex_suite}")
    foreach(mivex_pattern IN LISTS mivex_alone)
      if(mivex_case MATCHES "${mivex_pattern}")
        list(APPEND mivex_apart "${mivex_case}")
        break()
      endif()
    endforeach()
  endforeach()
  list(LENGTH "mivex_cases_${mivex_suite}" mivex_count)
  list(LENGTH mivex_apart mivex_apart_count)
  if(mivex_count GREATER mivex_apart_count)
    set(mivex_filter "${mivex_suite}.*")
    if(mivex_apart)
      list(JOIN mivex_apart ":" mivex_negative)
      string(APPEND mivex_filter "-${mivex_negative}")
    endif()
    mivex_declare_test("${mivex_name}:${mivex_suite}" "${mivex_filter}")
  endif()
  foreach(mivex_case IN LISTS mivex_apart)
    mivex_declare_test("${mivex_name}:${mivex_case}" "${mivex_case}")
  endforeach()
endforeach()
set("${mivex_test_list}" "${mivex_tests}")
