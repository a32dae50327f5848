#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The certificates a host presented in a full TLS handshake, in the order it sent them, its
// own first.
struct ServedChain {
    std::string host;
    // Each certificate's end of validity; nothing for one whose date could not be read.
    std::vector<std::optional<std::chrono::sys_seconds>> expiries;
};

// The chain in libcurl's certificate information of a transfer (CURLINFO_CERTINFO, null when
// there is none): the "Expire date:" line of each certificate, read by certificate_time.
// Without certificates when libcurl gave none, as for a reused connection or a resumed TLS
// session.
[[nodiscard]] ServedChain read_served_chain(std::string host, const curl_certinfo* info);

// A certificate time as OpenSSL prints it into that information, "Dec 18 19:24:21 2026 GMT"
// (a day below 10 padded with a space), in UTC. Nothing for any other text or for a date or
// time of day that does not exist.
[[nodiscard]] std::optional<std::chrono::sys_seconds> certificate_time(std::string_view text);

} // namespace corvane
