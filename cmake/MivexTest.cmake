# mivex_add_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...>
#                [RESOURCE_LOCK <resource>[:<regex>]...] [APART <files...>]
#                [ALONE <regex>...])
# One GoogleTest program whose tests CTest finds under one label: one test
# per suite ("<name>:Suite", "<name>:Prefix/Suite/0" for a parameterised
# one), which runs
# the suite's cases in one process (see MivexTestGroups.cmake); its output
# names a failing case. CTest runs the suites in parallel; RESOURCE_LOCK
# names what they share with suites of other programs (a machine-wide guard,
# the display), so that CTest never runs two suites holding the same name at
# once. A resource alone is held by every suite of the program;
# <resource>:<regex> only by the suites holding a case whose name
# ("Suite.Case") matches the regular expression. Once CTest has declared
# them, <name>_TESTS lists the program's tests, for the files of
# TEST_INCLUDE_FILES that set more properties on them. ALONE: the cases whose
# name ("Suite.Case") matches one of the expressions run in a process of their
# own each, as tests "<name>:Suite.Case", for a case that needs the program as
# it starts (a process-wide state that an earlier case of its suite leaves
# behind and cannot put back). A program whose label is one of
# MIVEX_TSAN_LABELS joins the target tsan_tests. APART names sources that
# compile on their own rather than combined with the others (see
# MIVEX_UNITY_TESTS): those whose file-local names clash with another's.
# One precompiled GoogleTest header that every test program reuses: one
# compile and one file on disk instead of one per program.
# A header compiled ahead is only used where the macros that reach the system
# headers match, so every test program gets the large-file macro that some
# libraries' flags bring in, and the threads flag (which defines _REENTRANT).
set(MIVEX_TEST_PCH_DEFINES _LARGEFILE64_SOURCE)
# In the sanitizer tree the test programs' own sources are checked by
# AddressSanitizer alone: the undefined-behaviour checks belong to the code
# under test, whose libraries carry them, while instrumenting GoogleTest's
# expanded assertions with them costs about a third of the test build.
# In the ThreadSanitizer tree the code under test is optimised (-O1) so that
# the concurrency tests run fast enough, while the test programs' own
# sources, which do little at run time, compile faster unoptimised.
set(MIVEX_TEST_SANITIZE_OPTIONS "")
if(MIVEX_SANITIZE)
  set(MIVEX_TEST_SANITIZE_OPTIONS -fno-sanitize=undefined)
elseif(MIVEX_TSAN)
  set(MIVEX_TEST_SANITIZE_OPTIONS -O0)
endif()
function(mivex_test_pch_target)
  if(TARGET mivex_test_pch)
    return()
  endif()
  add_library(mivex_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
  target_link_libraries(mivex_test_pch PRIVATE GTest::gtest)
  target_compile_definitions(mivex_test_pch PRIVATE ${MIVEX_TEST_PCH_DEFINES})
  target_compile_options(mivex_test_pch PRIVATE -pthread ${MIVEX_TEST_SANITIZE_OPTIONS} ${MIVEX_TEST_WARNING_OPTIONS})
  target_precompile_headers(mivex_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
endfunction()

# GCC 12, optimising GoogleTest's expanded string comparisons, reports bounds,
# overflow and overread warnings on std::string copies that cannot happen, and
# takes a test's own malloc-based operator new and delete for a mismatch
# (false positives of that release, fixed in 13): the optimised tree of the
# tests (scripts/bench) would otherwise warn on correct code.
set(MIVEX_TEST_WARNING_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(option -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-mismatched-new-delete)
    list(APPEND MIVEX_TEST_WARNING_OPTIONS $<$<NOT:$<CONFIG:Debug>>:${option}>)
  endforeach()
endif()

# Every test program's main(): its exit status tells CTest when every case
# it ran skipped itself.
function(mivex_test_main_target)
  if(TARGET mivex_test_main)
    return()
  endif()
  add_library(mivex_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(mivex_test_main PRIVATE GTest::gtest)
  target_compile_options(mivex_test_main PRIVATE ${MIVEX_TEST_SANITIZE_OPTIONS} ${MIVEX_TEST_WARNING_OPTIONS})
endfunction()

# CTest declares a program's tests from the list of its cases, which is known
# only once the program is built: after each build the program writes the
# list (MivexTestList.cmake), and a file that CTest reads declares one test
# per suite from it (MivexTestGroups.cmake), with the program's label,
# environment and locks.
function(mivex_test_groups name label environment locks alone)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.txt)
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS ${listing}
    COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}>
      -DTEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -DLIST_FILE=${listing}
      -P ${PROJECT_SOURCE_DIR}/cmake/MivexTestList.cmake
    VERBATIM)
  set(quoted_locks "")
  foreach(entry IN LISTS locks)
    if(NOT entry MATCHES "^([A-Za-z0-9_]+)(:(.+))?$")
      message(FATAL_ERROR "mivex_add_test(${name}): RESOURCE_LOCK ${entry} is not <resource>[:<regex>]")
    endif()
    string(APPEND quoted_locks " [==[${entry}]==]")
  endforeach()
  set(quoted_alone "")
  foreach(pattern IN LISTS alone)
    string(APPEND quoted_alone " [==[${pattern}]==]")
  endforeach()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(mivex_name ${name})
set(mivex_program [==[$<TARGET_FILE:${name}>]==])
set(mivex_folder [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(mivex_listing [==[${listing}]==])
set(mivex_test_list ${name}_TESTS)
set(mivex_label [==[${label}]==])
set(mivex_environment [==[${environment}]==])
set(mivex_locks${quoted_locks})
set(mivex_alone${quoted_alone})
include([==[${PROJECT_SOURCE_DIR}/cmake/MivexTestGroups.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

function(mivex_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;RESOURCE_LOCK;APART;ALONE" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "mivex_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  if(MIVEX_UNITY_TESTS)
    # A test program's sources compile as a few combined sources: each of
    # them would otherwise expand GoogleTest, the standard library and the
    # headers under test on its own, which is most of the test build.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MIVEX_UNITY_BATCH})
    foreach(source IN LISTS T_APART)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
  mivex_test_main_target()
  target_link_libraries(${name} PRIVATE ${T_LIBS} mivex_test_main GTest::gtest Threads::Threads)
  target_compile_options(${name} PRIVATE ${MIVEX_TEST_SANITIZE_OPTIONS} ${MIVEX_TEST_WARNING_OPTIONS})
  # Shared test helpers are included as "support/...".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    MIVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MIVEX_SHARED_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures"
    ${MIVEX_TEST_PCH_DEFINES})
  # Nearly every test source includes GoogleTest; parsing it once for the
  # whole tree instead of once per source is a large share of the test build.
  mivex_test_pch_target()
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM mivex_test_pch)
  # glib's slice allocator hands blocks between threads through caches it
  # locks itself, out of ThreadSanitizer's sight; under it the tests take
  # their slices from malloc, so the reports that remain are the program's.
  set(test_environment "")
  if(MIVEX_TSAN)
    set(test_environment G_SLICE=always-malloc)
  endif()
  mivex_test_groups(${name} ${T_LABEL} "${test_environment}" "${T_RESOURCE_LOCK}" "${T_ALONE}")
  if(TARGET tsan_tests AND T_LABEL IN_LIST MIVEX_TSAN_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()
