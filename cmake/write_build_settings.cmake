# Script mode: writes the C++ source that defines the build settings.
if(UPDATE_KEY_FILE)
  file(READ "${UPDATE_KEY_FILE}" key_hex HEX)
  # base64 of the key file, computed here so the file's exact bytes are what is compiled in
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${key_hex}" hex_length)
  set(UPDATE_KEY "")
  set(i 0)
  while(i LESS hex_length)
    set(group "")
    set(bytes 0)
    foreach(k 0 1 2)
      math(EXPR pos "${i} + ${k} * 2")
      if(pos LESS hex_length)
        string(SUBSTRING "${key_hex}" ${pos} 2 byte)
        string(APPEND group "${byte}")
        math(EXPR bytes "${bytes} + 1")
      else()
        string(APPEND group "00")
      endif()
    endforeach()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 symbol)
      list(APPEND symbols "${symbol}")
    endforeach()
    list(LENGTH symbols count)
    if(bytes EQUAL 1)
      list(REMOVE_AT symbols -1 -2)
      list(APPEND symbols "=" "=")
    elseif(bytes EQUAL 2)
      list(REMOVE_AT symbols -1)
      list(APPEND symbols "=")
    endif()
    list(JOIN symbols "" chunk)
    string(APPEND UPDATE_KEY "${chunk}")
    set(symbols "")
    math(EXPR i "${i} + 6")
  endwhile()
endif()

file(READ "${CA_BUNDLE}" ca_text)
if(NOT ca_text MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${CA_BUNDLE} holds no PEM certificate")
endif()
if(ca_text MATCHES "\\)pem\"")
  message(FATAL_ERROR "${CA_BUNDLE} cannot be embedded as it is")
endif()

file(WRITE "${OUT}.tmp" "// Generated from the build settings; do not edit.
#include \"core/build_settings.h\"

namespace corvane::build_settings {

const std::string_view storage_host = \"${STORAGE_HOST}\";
const std::string_view site_host = \"${SITE_HOST}\";
const std::string_view update_key_base64 = \"${UPDATE_KEY}\";
const std::string_view ca_bundle_pem = R\"pem(${ca_text})pem\";

} // namespace corvane::build_settings
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
