# mivex_add_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...> [PROPERTIES <name value>...])
# One GoogleTest program whose cases are discovered by CTest under one label;
# PROPERTIES are further test properties of every case (e.g. RESOURCE_LOCK).
function(mivex_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Shared test helpers are included as "support/...".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    MIVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MIVEX_SHARED_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} ${T_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()
