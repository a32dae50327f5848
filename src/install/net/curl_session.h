#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "install/net/curl_handles.h"
#include "install/net/curl_library.h"
#include "install/net/http_types.h"
#include "install/net/transfer_watch.h"

namespace corvane {

// What all transfers of one HttpClient share, on every thread: the settings every request is
// made with, the DNS cache and the TLS sessions, held in a libcurl share handle that is
// locked per kind of data. Connections are not in it: each thread keeps its own
// (ThreadConnections), since libcurl does not support sharing them between concurrent
// threads. Transfers hold the session by shared pointer, so it lives until the client and
// its last response are gone.
class CurlSession {
public:
    // Fails with the reason as "не поднять сетевой клиент: {}" quotes it: the loaded
    // libcurl's shortfall (loaded_curl_library), or "builder error" when libcurl cannot be
    // initialised or does not take the settings. The calling thread's connection pool is made
    // here too, so that its failure shows at creation rather than at the first request.
    [[nodiscard]] static std::expected<std::shared_ptr<const CurlSession>, std::string> create(
        HttpLimits limits, std::shared_ptr<TransferWatch> watch);

    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;
    // Closes the connections the destroying thread keeps for this session.
    ~CurlSession();

    // Applies the fixed settings to a new easy handle and attaches it to the shared caches:
    // HTTP/1.1 over https only, TLS 1.2 or newer, no automatic redirects, no compression, the
    // compiled-in roots as the only trust, proxies from the environment, sockets closed on
    // exec, a transfer let go at once even while its host name is being resolved (where the
    // library can); the speed floor, and no TLS session resumed in a watched session. Each in
    // the form the loaded library has. False when libcurl refuses one.
    [[nodiscard]] bool configure(CURL* easy) const;

    [[nodiscard]] const HttpLimits& limits() const { return limits_; }
    // Null for a session nobody watches, such as the installer's.
    [[nodiscard]] TransferWatch* watch() const { return watch_.get(); }
    // Whether a transfer may start `wait` from now: not once the deadline has passed by then,
    // nor once a transfer of a watched session has been cut, which ends the session's time.
    [[nodiscard]] bool may_start_after(std::chrono::nanoseconds wait) const;
    // When a wait that begins now, for a response head or for body data, gives up: once the
    // request limit has passed, and at the deadline at the latest.
    [[nodiscard]] std::chrono::steady_clock::time_point wait_end() const;
    // Tells this session's connection pools from those of earlier and later sessions.
    [[nodiscard]] std::uint64_t id() const { return id_; }

private:
    CurlSession(HttpLimits limits, std::shared_ptr<TransferWatch> watch, CurlLibrary library, std::uint64_t id)
        : limits_(limits), watch_(std::move(watch)), library_(library), id_(id)
    {
    }

    // https alone, for requests and for redirects.
    [[nodiscard]] bool set_https_only(CURL* easy) const;
    // The compiled-in roots as the only trust, for the servers and for a proxy over https.
    [[nodiscard]] bool set_roots(CURL* easy) const;

    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* session);
    static void unlock(CURL* handle, curl_lock_data data, void* session);

    HttpLimits limits_;
    std::shared_ptr<TransferWatch> watch_;
    CurlLibrary library_;
    std::uint64_t id_;
    // Declared before the share handle: its clean-up still takes the locks.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    CurlShare share_;
};

} // namespace corvane
