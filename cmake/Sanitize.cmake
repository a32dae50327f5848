# Sanitizer and fuzzing builds. Both add their flags to every target of the tree, so that a
# test that runs the installer as a child process runs a sanitized installer too.
#
#   CORVANE_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer
#   CORVANE_SANITIZE=thread   ThreadSanitizer
#   CORVANE_FUZZ=ON           the libFuzzer targets of fuzz/ (clang 16 or later), everything
#                             they link built with ASan and UBSan and coverage instrumentation
#
# Undefined behaviour is fatal in both, so a finding fails the test or the fuzz run that met it.

set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, address (with undefined) or thread")
set_property(CACHE CORVANE_SANITIZE PROPERTY STRINGS "" address thread)
option(CORVANE_FUZZ "Build the libFuzzer targets under fuzz/ (needs clang 16 or later)" OFF)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 16 implements the concepts that libstdc++ 12's <expected> asks for but still
  # announces an older __cpp_concepts, which hides std::expected.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "CORVANE_FUZZ needs clang 16 or later (for example -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  if(CORVANE_SANITIZE)
    message(FATAL_ERROR "CORVANE_FUZZ already builds with ASan and UBSan; leave CORVANE_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(CORVANE_SANITIZE)
  message(FATAL_ERROR "CORVANE_SANITIZE must be empty, address or thread, not '${CORVANE_SANITIZE}'")
endif()
