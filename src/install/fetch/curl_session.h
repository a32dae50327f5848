#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "install/fetch/curl_handles.h"
#include "install/fetch/http_client.h"

namespace corvane {

// What all transfers of one HttpClient share: the settings every request is made with and
// the pool of open connections (a libcurl share handle, locked per kind of data so that
// several threads can fetch at once). Transfers hold it by shared pointer, so it lives until
// the client and its last response are gone.
class CurlSession {
public:
    // nullptr when libcurl cannot be initialised or does not take the settings.
    [[nodiscard]] static std::shared_ptr<const CurlSession> create(HttpLimits limits);

    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Applies the fixed settings to a new easy handle and attaches it to the pool: HTTP/1.1
    // over https only, no automatic redirects, no compression, the compiled-in roots as the
    // only trust, proxies from the environment. False when libcurl refuses one.
    [[nodiscard]] bool configure(CURL* easy) const;

    [[nodiscard]] const HttpLimits& limits() const { return limits_; }

private:
    explicit CurlSession(HttpLimits limits) : limits_(limits) {}

    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* session);
    static void unlock(CURL* handle, curl_lock_data data, void* session);

    HttpLimits limits_;
    // Declared before the share handle: its clean-up still takes the locks.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    CurlShare share_;
};

} // namespace corvane
