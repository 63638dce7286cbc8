# The one way a test suite is registered: every *_test.cc in a tests/ folder becomes part of one
# GoogleTest program for that layer, linked against the layer's library, discovered by CTest.
# PREFIX goes in front of the CTest names (for one test source built into two programs).
include(GoogleTest)

function(tlm_add_test_suite name)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc
       ${CMAKE_CURRENT_SOURCE_DIR}/*_fixture.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tlm_testsupport GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                       PROPERTIES ENVIRONMENT "TLM_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
