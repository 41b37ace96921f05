# mivex_add_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...>
#                [RESOURCE_LOCK <resource>[:<regex>]...] [APART <files...>])
# One GoogleTest program whose cases are discovered by CTest under one label.
# CTest runs the cases in parallel; RESOURCE_LOCK names what cases share with
# cases of other programs (a machine-wide guard, the display), so that CTest
# never runs two cases holding the same name at once. A resource alone is
# held by every case of the program; <resource>:<regex> only by the cases
# whose names ("Suite.Case") match the regular expression. A program whose
# label is one of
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
set(MIVEX_TEST_SANITIZE_OPTIONS "")
if(MIVEX_SANITIZE)
  set(MIVEX_TEST_SANITIZE_OPTIONS -fno-sanitize=undefined)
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
# (false positives of that release, fixed in 13): the optimised trees of the
# tests (scripts/bench, and the ThreadSanitizer tree at -O1) would otherwise
# warn on correct code.
set(MIVEX_TEST_WARNING_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(mivex_gcc12_false_warnings -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
    -Wno-mismatched-new-delete)
  if(MIVEX_TSAN)
    set(MIVEX_TEST_WARNING_OPTIONS ${mivex_gcc12_false_warnings})
  else()
    foreach(option IN LISTS mivex_gcc12_false_warnings)
      list(APPEND MIVEX_TEST_WARNING_OPTIONS $<$<NOT:$<CONFIG:Debug>>:${option}>)
    endforeach()
  endif()
endif()

# The cases are known only once the program is built, so their locks are set
# by a script that CTest reads after the discovered list: each case gets the
# resources whose pattern its name matches, in one property (a second
# set_tests_properties would replace the first). A pattern that matches no
# case of a discovered list stops CTest: a renamed case must not lose its lock
# unseen.
function(mivex_test_lock_script name entries)
  set(checks "")
  set(unmatched "")
  set(index 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^([A-Za-z0-9_]+)(:(.+))?$")
      set(resource ${CMAKE_MATCH_1})
      set(pattern "${CMAKE_MATCH_3}")
    else()
      message(FATAL_ERROR "mivex_add_test(${name}): RESOURCE_LOCK ${entry} is not <resource>[:<regex>]")
    endif()
    if(pattern STREQUAL "")
      string(APPEND checks "    list(APPEND locks ${resource})\n")
    else()
      math(EXPR index "${index} + 1")
      string(APPEND checks "    if(mivex_case MATCHES [==[${pattern}]==])\n      list(APPEND locks ${resource})\n"
        "      set(${name}_matched_${index} ON)\n    endif()\n")
      string(APPEND unmatched "  if(NOT ${name}_matched_${index})\n    message(FATAL_ERROR [==[${name}: no case matches the "
        "lock pattern ${pattern} of ${resource}]==])\n  endif()\n")
    endif()
  endforeach()
  set(lock_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_resource_lock.cmake)
  string(CONCAT content
    "if(${name}_TESTS)\n  foreach(mivex_case IN LISTS ${name}_TESTS)\n    set(locks \"\")\n${checks}"
    "    if(locks)\n      set_tests_properties(\${mivex_case} PROPERTIES RESOURCE_LOCK \"\${locks}\")\n    endif()\n"
    "  endforeach()\n${unmatched}endif()\n")
  file(GENERATE OUTPUT ${lock_script} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_script})
endfunction()

function(mivex_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;RESOURCE_LOCK;APART" ${ARGN})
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
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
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
    set(test_environment ENVIRONMENT G_SLICE=always-malloc)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} ${test_environment}
    DISCOVERY_TIMEOUT 60)
  if(T_RESOURCE_LOCK)
    mivex_test_lock_script(${name} "${T_RESOURCE_LOCK}")
  endif()
  if(TARGET tsan_tests AND T_LABEL IN_LIST MIVEX_TSAN_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()
