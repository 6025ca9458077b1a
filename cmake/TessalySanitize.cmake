# TESSALY_SANITIZE=ON builds every program, library and test of the tree with AddressSanitizer and
# UndefinedBehaviorSanitizer; undefined behaviour aborts like a memory fault, so a test that meets
# either fails. Its tests run without leak detection: Mesa, libdbus and fontconfig keep memory to
# the end of the process. Run the suite so in a build folder of its own:
#   TESSALY_SANITIZE=ON TESSALY_BUILD_DIR=build-sanitize scripts/test
option(TESSALY_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# The instrumentation both the sanitized tree and the fuzz build compile with.
set(TESSALY_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# What a test's environment adds in the sanitized tree (empty elsewhere).
set(TESSALY_SANITIZER_TEST_ENVIRONMENT)
if(TESSALY_SANITIZE)
  add_compile_options(${TESSALY_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  set(TESSALY_SANITIZER_TEST_ENVIRONMENT
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
endif()
