# tessaly_add_test(<name> LABEL <area> SOURCES <files...> [LIBS <targets...>] [GL]
#                  [SCREEN <width>x<height>] [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>])
#
# Builds one Qt Test executable, linked with the tests' shared support (tests/support), and registers
# it with CTest under the label <area>. Each run gets a fresh HOME, XDG folders and TMPDIR under the
# build tree, so preferences, logs and shared-memory keys never leak between tests or onto the machine.
# GL marks a test that needs OpenGL or a real window: it runs on the xcb platform (scripts/test
# provides the display), the others offscreen. SCREEN runs it on an X server of its own (xvfb-run)
# with one screen of that size. Started by hand, outside CTest, the executable takes the settings
# CTest gives it from a file beside it, where its environment lacks them.
set(TESSALY_TEST_SANDBOX_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test-sandbox.sh)
set(TESSALY_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support)

function(tessaly_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "GL" "LABEL;TIMEOUT;SCREEN" "SOURCES;LIBS;ENVIRONMENT")
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "tessaly_add_test(${name}): LABEL is required")
  endif()
  set(target test_${ARG_LABEL}_${name})
  add_executable(${target} ${ARG_SOURCES} ${TESSALY_TEST_SUPPORT_DIR}/buildenvironment.cpp)
  target_link_libraries(${target} PRIVATE Qt6::Test testsupport ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${ARG_LABEL}
    INSTALL_RPATH "${TESSALY_BIN_DIR}")
  set(display)
  if(ARG_SCREEN)
    find_program(TESSALY_XVFB_RUN xvfb-run REQUIRED)
    set(display ${TESSALY_XVFB_RUN} -a -s "-screen 0 ${ARG_SCREEN}x24 +extension GLX")
  endif()
  if(ARG_GL OR ARG_SCREEN)
    set(platform xcb)
  else()
    set(platform offscreen)
  endif()
  set(sandbox ${CMAKE_BINARY_DIR}/test-sandbox/${ARG_LABEL}/${name})
  add_test(NAME ${ARG_LABEL}.${name}
           COMMAND ${display} ${TESSALY_TEST_SANDBOX_SCRIPT} ${sandbox} $<TARGET_FILE:${target}>
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${ARG_LABEL})
  set(environment
    QT_QPA_PLATFORM=${platform}
    ALSOFT_DRIVERS=null
    LC_ALL=C
    TESSALY_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    TESSALY_STAGE_DIR=${TESSALY_STAGE_DIR}
    ${TESSALY_SANITIZER_TEST_ENVIRONMENT})
  # A test's own settings come last so they win over the defaults above.
  list(APPEND environment ${ARG_ENVIRONMENT})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${ARG_LABEL}.${name} PROPERTIES
    LABELS ${ARG_LABEL}
    ENVIRONMENT "${environment}"
    TIMEOUT ${ARG_TIMEOUT})
  set(environment_file ${CMAKE_BINARY_DIR}/tests/${ARG_LABEL}/${name}.environment)
  string(JOIN "\n" environment_lines ${environment})
  file(GENERATE OUTPUT ${environment_file} CONTENT "${environment_lines}\n")
  target_compile_definitions(${target} PRIVATE TESSALY_TEST_ENVIRONMENT_FILE="${environment_file}")
endfunction()

# tessaly_test_wrap_calls(<target> <call>...)
#
# Routes the test's calls of mkdirat, openat or unlinkat, its own and those of the code it links
# statically, through tests/support/callwraps.cpp, where a BeforeCall puts a step in front of them.
function(tessaly_test_wrap_calls target)
  target_sources(${target} PRIVATE ${TESSALY_TEST_SUPPORT_DIR}/callwraps.cpp)
  foreach(call IN LISTS ARGN)
    target_link_options(${target} PRIVATE -Wl,--wrap=${call})
  endforeach()
endfunction()
