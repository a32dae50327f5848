# The hardening Debian 12 gives its packages built with hardening=+all, for every target of the
# tree: stack protector, _FORTIFY_SOURCE, format strings checked, position-independent
# executables, and relocations made read-only after start-up with every symbol bound at once;
# and stack clash protection on top. The release check (tests/release) holds the installer to
# it, stack clash aside.
#
# No -fcf-protection: it marks each object for IBT and SHSTK, but the linker keeps a mark
# only when every object it links carries it, and Debian 12's libsodium.a carries none. Our
# binaries would lack the property all the same and gain only endbr64 instructions that
# nothing enforces.
#
# _FORTIFY_SOURCE needs the optimiser to see buffer sizes, so it goes only into the optimised
# build types. The sanitizer and fuzzing builds go without it: fortified calls would pass by
# the sanitizers' own checks of the same C library functions.

add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
# As two options, the way Debian's own flags and blhc (which the release check runs) have them.
add_link_options(LINKER:-z,relro LINKER:-z,now)
if(NOT CORVANE_SANITIZE AND NOT CORVANE_FUZZ)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
