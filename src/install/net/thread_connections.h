#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <memory>

#include "install/net/curl_failure.h"
#include "install/net/curl_handles.h"

namespace corvane {

// The connections one thread keeps open for one session: a libcurl multi handle, whose
// connection cache keeps the connection of a transfer that ended cleanly for the thread's
// next transfer to the same host. libcurl does not support a connection cache used by
// concurrent threads, so every thread has one of its own, and a transfer is driven, read and
// ended on the thread that started it.
//
// Lifetime: a thread holds its pool through a thread-local pointer, and every transfer holds
// the pool it runs in, so the multi handle outlives its transfers. The pool closes its
// connections once both have let go: when the thread ends (the workers of a parallel
// download), when its session ends on this thread (the client dropped where it was made),
// or when the thread turns to a newer session. A pool still held at process exit goes with
// the main thread's other thread-local objects, which glibc destroys before it runs the exit
// handlers (OpenSSL's among them) and the destructors of static objects.
class ThreadConnections {
public:
    // This thread's pool for the session numbered `session_id`: the one it has, or a new one
    // that replaces the pool of an earlier session. Fails when libcurl cannot make one.
    [[nodiscard]] static std::expected<std::shared_ptr<ThreadConnections>, CurlFailure> of_this_thread(
        std::uint64_t session_id);

    // Lets go of this thread's pool if it belongs to that session; transfers still running
    // in it keep it until they end.
    static void release_on_this_thread(std::uint64_t session_id);

    ThreadConnections(const ThreadConnections&) = delete;
    ThreadConnections& operator=(const ThreadConnections&) = delete;

    [[nodiscard]] CURLM* multi() const { return multi_.get(); }

private:
    ThreadConnections(std::uint64_t session_id, CurlMulti multi) : session_id_(session_id), multi_(std::move(multi)) {}

    std::uint64_t session_id_;
    CurlMulti multi_;
};

} // namespace corvane
