# vellix_add_test(NAME name LABEL label SOURCES a_test.cpp ... LIBS lib ...)
# One GoogleTest executable per call; every test case is registered with CTest
# under the subsystem's label so `ctest -L engine` runs one subsystem.
function(vellix_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Instrumented builds run many times slower; the limits guard against hangs,
  # not against slowness.
  if(VELLIX_SANITIZE OR VELLIX_TSAN)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 10")
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# vellix_add_fuzz_replay(NAME name LABEL label SOURCE x_fuzz.cpp LIBS lib ... INPUTS folder ...)
# The fuzz target's entry point, linked with a driver that feeds it every kept
# input of the folders, as one CTest test of the normal build: an input that
# once broke the code is checked by every build, not only by fuzzing runs.
function(vellix_add_fuzz_replay)
  cmake_parse_arguments(F "" "NAME;LABEL;SOURCE" "LIBS;INPUTS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCE} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_INPUTS})
  set(timeout 120)
  if(VELLIX_SANITIZE OR VELLIX_TSAN)
    math(EXPR timeout "${timeout} * 10")
  endif()
  set_tests_properties(${F_NAME} PROPERTIES LABELS ${F_LABEL} TIMEOUT ${timeout})
endfunction()

# vellix_fuzz_instrument(lib ...)
# In fuzzing builds, compiles the libraries with coverage feedback and the
# sanitizers, so a fuzz target sees the paths of the code under test; their
# users link the sanitizer runtimes. Does nothing in other builds.
function(vellix_fuzz_instrument)
  if(NOT VELLIX_FUZZ)
    return()
  endif()
  foreach(lib ${ARGN})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
  endforeach()
endfunction()
