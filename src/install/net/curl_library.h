#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace corvane {

// What the libcurl this process loaded offers beyond the oldest one the client works with
// (7.74 with TLS by OpenSSL 3, https and the asynchronous resolver), as its own version
// information says. Each setting that has a newer form is given in the form chosen here,
// once, and never by trying an option to see whether the library knows it.
struct CurlLibrary {
    // CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR (7.85); else the bit masks
    // CURLOPT_PROTOCOLS and CURLOPT_REDIR_PROTOCOLS, which allow the same one protocol.
    bool protocols_as_text = false;
    // CURLOPT_CAINFO_BLOB and CURLOPT_PROXY_CAINFO_BLOB (7.77); else the compiled-in roots
    // become the store of each TLS context through CURLOPT_SSL_CTX_FUNCTION.
    bool root_blobs = false;
    // CURLOPT_QUICK_EXIT (7.87); nothing replaces it.
    bool quick_exit = false;
};

// Judges a library by its version information. The reason it cannot serve is the first
// of: older than 7.74, TLS not by OpenSSL 3, no https, no asynchronous resolver; worded as
// "не поднять сетевой клиент: {}" quotes it, naming what is needed and what was found, as
// "нужна libcurl 7.74 или новее, а в системе libcurl 7.73.0". Pure.
[[nodiscard]] std::expected<CurlLibrary, std::string> judge_curl_library(const curl_version_info_data& info);

// The loaded libcurl, set up for the process (curl_global_init) and judged once, on the
// first call from whichever thread makes it. "builder error" when it cannot be set up.
[[nodiscard]] const std::expected<CurlLibrary, std::string>& loaded_curl_library();

} // namespace corvane
