# tessaly_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [SEEDS <command> [<args>...]])
#
# A libFuzzer target over a reader of outside data; the sources define LLVMFuzzerTestOneInput.
# libFuzzer needs clang while the project builds with g++, so the fuzzers come from a second
# configuration of this source tree, <build>/fuzz, compiled by clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and coverage on every library. The main build makes it as the step
# tessaly_fuzz and, in the main build, the call registers two CTest tests labelled fuzz:
#   fuzz.<name>.seeds  runs the recipe <command> [<args>...] <folder> (a program of the main build
#                      or any command line), which writes the seed inputs into <folder>;
#   fuzz.<name>        runs the fuzzer over those seeds for TESSALY_FUZZ_SECONDS (5) seconds.
# Longer by hand, after one ctest run has made the seeds:
#   <build>/fuzz/tests/fuzz/<name> -max_total_time=600 <build>/fuzz-corpus/<name>/found \
#       <build>/fuzz-corpus/<name>/seeds
# A crash leaves its input as crash-* in <build>/fuzz-corpus/<name>; run the fuzzer with that
# file as its only argument to repeat it.
include(ExternalProject)

option(TESSALY_FUZZ_BUILD "Configure the clang libFuzzer build (set by the main build)" OFF)
set(TESSALY_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzzer runs under ctest")
cmake_host_system_information(RESULT tessaly_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(TESSALY_FUZZ_JOBS ${tessaly_cores} CACHE STRING "Parallel jobs of the fuzz build")

if(TESSALY_FUZZ_BUILD)
  # Everything this configuration compiles is instrumented; only the fuzzers link libFuzzer.
  # Undefined behaviour aborts like a memory fault, so that the fuzzer keeps the input.
  add_compile_options(${TESSALY_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(tessaly_fuzzers)
else()
  find_program(TESSALY_CLANG_CXX clang++)
  find_program(TESSALY_CLANG_C clang)
  if(TESSALY_CLANG_CXX AND TESSALY_CLANG_C)
    ExternalProject_Add(tessaly_fuzz
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
      CMAKE_ARGS -DTESSALY_FUZZ_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DCMAKE_C_COMPILER=${TESSALY_CLANG_C} -DCMAKE_CXX_COMPILER=${TESSALY_CLANG_CXX}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tessaly_fuzzers
                    --parallel ${TESSALY_FUZZ_JOBS}
      INSTALL_COMMAND ""
      # Its own build tool decides what is out of date.
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
  else()
    message(STATUS "clang not found: no fuzzers")
  endif()
endif()

function(tessaly_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS;SEEDS")
  if(NOT ARG_SOURCES OR NOT ARG_SEEDS)
    message(FATAL_ERROR "tessaly_add_fuzzer(${name}): SOURCES and SEEDS are required")
  endif()
  if(TESSALY_FUZZ_BUILD)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz
      INSTALL_RPATH "${TESSALY_BIN_DIR}")
    add_dependencies(tessaly_fuzzers ${name})
    return()
  endif()
  if(NOT TARGET tessaly_fuzz)
    return()
  endif()

  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(run ${CMAKE_SOURCE_DIR}/cmake/fuzz-run.sh)
  list(POP_FRONT ARG_SEEDS recipe)
  if(TARGET ${recipe})
    set(recipe $<TARGET_FILE:${recipe}>)
  endif()
  add_test(NAME fuzz.${name}.seeds COMMAND ${run} seeds ${corpus}/seeds ${recipe} ${ARG_SEEDS})
  add_test(NAME fuzz.${name}
           COMMAND ${TESSALY_TEST_SANDBOX_SCRIPT} ${CMAKE_BINARY_DIR}/test-sandbox/fuzz/${name}
                   ${run} run ${CMAKE_BINARY_DIR}/fuzz/tests/fuzz/${name} ${corpus}
                   -max_total_time=${TESSALY_FUZZ_SECONDS} -timeout=30 -rss_limit_mb=4096)
  set_tests_properties(fuzz.${name}.seeds PROPERTIES
    LABELS fuzz FIXTURES_SETUP fuzz_${name}_seeds
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C" TIMEOUT 300)
  set_tests_properties(fuzz.${name} PROPERTIES
    LABELS fuzz FIXTURES_REQUIRED fuzz_${name}_seeds
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C;ALSOFT_DRIVERS=null"
    TIMEOUT 600)
endfunction()
