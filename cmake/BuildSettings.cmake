# Build settings compiled into the installer. Outside tools set them by name:
#   cmake -S . -B build -DCORVANE_STORAGE_HOST=… -DCORVANE_SITE_HOST=… -DCORVANE_UPDATE_KEY=… -DCORVANE_CA_BUNDLE=…

set(CORVANE_STORAGE_HOST "storage.corvane.net" CACHE STRING
  "Host of the maker's file storage: two build lists and the AppImages (lower-case ASCII domain)")
set(CORVANE_SITE_HOST "corvane.net" CACHE STRING
  "Host of the maker's site: the third build list below /launcher/ and the download page (lower-case ASCII domain)")
set(CORVANE_UPDATE_KEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkQ2NjNFRDZCMjI1NEZENwpSV1RYVHlXeTFqNW0vUVNOYmZaSlBYUUR0MUFFNitZSnFCeFpRTnRKYnc4TE5XZWNEYW5FODM0cQo="
  CACHE STRING "Standard base64 (152 characters) of the minisign public-key file that signs the builds")

# Debian's copy of the Mozilla roots, never the machine's local additions.
set(corvane_mozilla_roots "${CMAKE_BINARY_DIR}/mozilla-roots.pem")
file(GLOB corvane_mozilla_files "/usr/share/ca-certificates/mozilla/*.crt")
list(SORT corvane_mozilla_files)
set(corvane_roots_text "")
foreach(f IN LISTS corvane_mozilla_files)
  file(READ "${f}" one)
  string(APPEND corvane_roots_text "${one}")
endforeach()
file(CONFIGURE OUTPUT "${corvane_mozilla_roots}" CONTENT "${corvane_roots_text}" @ONLY)
set(CORVANE_CA_BUNDLE "${corvane_mozilla_roots}" CACHE FILEPATH
  "PEM file of the root certificates the installer trusts (default: Debian's Mozilla roots)")

function(corvane_check_host name value)
  if(NOT value MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$")
    message(FATAL_ERROR "${name} must be a lower-case ASCII domain name, not '${value}'")
  endif()
endfunction()

# corvane_settings_library(target STORAGE_HOST h SITE_HOST h CA_BUNDLE file
#                          UPDATE_KEY base64 | UPDATE_KEY_FILE minisign.pub)
# An object library that defines the settings; link exactly one into each executable.
function(corvane_settings_library target)
  cmake_parse_arguments(arg "" "STORAGE_HOST;SITE_HOST;UPDATE_KEY;UPDATE_KEY_FILE;CA_BUNDLE" "" ${ARGN})
  corvane_check_host(STORAGE_HOST "${arg_STORAGE_HOST}")
  corvane_check_host(SITE_HOST "${arg_SITE_HOST}")
  if(arg_UPDATE_KEY AND NOT arg_UPDATE_KEY MATCHES "^[A-Za-z0-9+/]+=?$")
    message(FATAL_ERROR "the update key must be standard base64 of a minisign public-key file")
  endif()
  if(arg_UPDATE_KEY)
    string(LENGTH "${arg_UPDATE_KEY}" key_length)
    if(NOT key_length EQUAL 152)
      message(FATAL_ERROR "the update key must be 152 characters of base64, not ${key_length}")
    endif()
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(depends "${arg_CA_BUNDLE}")
  if(arg_UPDATE_KEY_FILE)
    list(APPEND depends "${arg_UPDATE_KEY_FILE}")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND}
      "-DOUT=${out}" "-DSTORAGE_HOST=${arg_STORAGE_HOST}" "-DSITE_HOST=${arg_SITE_HOST}"
      "-DUPDATE_KEY=${arg_UPDATE_KEY}" "-DUPDATE_KEY_FILE=${arg_UPDATE_KEY_FILE}"
      "-DCA_BUNDLE=${arg_CA_BUNDLE}"
      -P "${PROJECT_SOURCE_DIR}/cmake/write_build_settings.cmake"
    DEPENDS ${depends} "${PROJECT_SOURCE_DIR}/cmake/write_build_settings.cmake"
    VERBATIM)
  add_library(${target} OBJECT "${out}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
