# corvane_libcurl: what our code links for libcurl. By default the link goes against an
# unversioned stand-in with libcurl's soname (curl_link_stub.cpp), so that the binaries load
# with any distribution's libcurl.so.4; at run time the system's library is used.
option(CORVANE_UNVERSIONED_CURL "Link libcurl without symbol versions (portable binaries)" ON)

add_library(corvane_libcurl INTERFACE)
if(CORVANE_UNVERSIONED_CURL)
  set(stub "${CMAKE_BINARY_DIR}/curl-link-stub/libcurl.so")
  add_custom_command(OUTPUT "${stub}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/curl-link-stub"
    COMMAND ${CMAKE_CXX_COMPILER} -shared -fPIC -Wl,-soname,libcurl.so.4 -o "${stub}"
            "${PROJECT_SOURCE_DIR}/cmake/curl_link_stub.cpp"
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/curl_link_stub.cpp"
    VERBATIM)
  add_custom_target(corvane_curl_link_stub DEPENDS "${stub}")
  add_dependencies(corvane_libcurl corvane_curl_link_stub)
  target_link_libraries(corvane_libcurl INTERFACE "${stub}")
  target_include_directories(corvane_libcurl INTERFACE ${CURL_INCLUDE_DIRS})
  # The stand-in must never be found at run time.
  set(CMAKE_SKIP_BUILD_RPATH ON)
else()
  target_link_libraries(corvane_libcurl INTERFACE CURL::libcurl)
endif()
