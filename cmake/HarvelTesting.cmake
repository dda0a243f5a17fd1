include(GoogleTest)

# harvel_add_test(NAME SOURCES src... LIBS lib...)
# One GoogleTest executable; each of its tests becomes a CTest test. Window
# tests run offscreen. The source and build folders reach the tests as the
# compile definitions HARVEL_SOURCE_DIR and HARVEL_BUILD_DIR (a list-valued
# ENVIRONMENT property does not survive test discovery). Each test program
# runs with a temporary folder of its own, removed when it ends.
function(harvel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/private_tmpdir.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    HARVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HARVEL_BUILD_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()

# harvel_add_fuzzer(NAME SOURCES src... LIBS lib...)
# Built only in the clang fuzz configuration. Its seed inputs lie in
# tests/<module>/corpus/NAME; `make fuzz` starts from them (scripts/fuzz-seeds
# says what a seed of each target is and writes the binary ones).
function(harvel_add_fuzzer name)
  if(NOT HARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
endfunction()

if(HARVEL_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
