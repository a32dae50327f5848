# The hardening Debian builds its own packages with, for every target of the tree: stack
# protector, stack clash protection, control-flow protection, position-independent
# executables, and relocations made read-only after start-up with every symbol bound at once.
# The release check (tests/release) holds the installer to it.
#
# _FORTIFY_SOURCE needs the optimiser to see buffer sizes, so it goes only into the optimised
# build types. The sanitizer and fuzzing builds go without it: fortified calls would pass by
# the sanitizers' own checks of the same C library functions.

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_link_options(LINKER:-z,relro,-z,now)
if(NOT CORVANE_SANITIZE AND NOT CORVANE_FUZZ)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
