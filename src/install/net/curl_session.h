#pragma once

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>

#include "install/net/curl_failure.h"
#include "install/net/curl_handles.h"
#include "install/net/http_types.h"

namespace corvane {

// What all transfers of one HttpClient share, on every thread: the settings every request is
// made with, the DNS cache and the TLS sessions, held in a libcurl share handle that is
// locked per kind of data. Connections are not in it: each thread keeps its own
// (ThreadConnections), since libcurl does not support sharing them between concurrent
// threads. Transfers hold the session by shared pointer, so it lives until the client and
// its last response are gone.
class CurlSession {
public:
    // Fails with the builder kind when libcurl cannot be initialised or does not take the
    // settings. The calling thread's connection pool is made here too, so that its failure
    // shows at creation rather than at the first request.
    [[nodiscard]] static std::expected<std::shared_ptr<const CurlSession>, CurlFailure> create(HttpLimits limits);

    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;
    // Closes the connections the destroying thread keeps for this session.
    ~CurlSession();

    // Applies the fixed settings to a new easy handle and attaches it to the shared caches:
    // HTTP/1.1 over https only, TLS 1.2 or newer, no automatic redirects, no compression, the
    // compiled-in roots as the only trust, proxies from the environment, sockets closed on
    // exec. False when libcurl refuses one.
    [[nodiscard]] bool configure(CURL* easy) const;

    [[nodiscard]] const HttpLimits& limits() const { return limits_; }
    // Tells this session's connection pools from those of earlier and later sessions.
    [[nodiscard]] std::uint64_t id() const { return id_; }

private:
    CurlSession(HttpLimits limits, std::uint64_t id) : limits_(limits), id_(id) {}

    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* session);
    static void unlock(CURL* handle, curl_lock_data data, void* session);

    HttpLimits limits_;
    std::uint64_t id_;
    // Declared before the share handle: its clean-up still takes the locks.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    CurlShare share_;
};

} // namespace corvane
