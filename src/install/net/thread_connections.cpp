/*
 * Keeps one pool per thread in a thread-local pointer; both functions compare its session number
 * before they reuse, replace or drop it.
 */
#include "install/net/thread_connections.h"

namespace corvane {

namespace {

thread_local std::shared_ptr<ThreadConnections> this_thread_connections;

} // namespace

std::expected<std::shared_ptr<ThreadConnections>, CurlFailure> ThreadConnections::of_this_thread(
    std::uint64_t session_id)
{
    std::shared_ptr<ThreadConnections>& current = this_thread_connections;
    if (current && current->session_id_ == session_id)
        return current;
    // Made before the old pool is let go, so a failure here leaves that one in place.
    CurlMulti multi(curl_multi_init());
    if (!multi)
        return std::unexpected(CurlFailure {CurlFailure::Kind::builder});
    current.reset(new ThreadConnections(session_id, std::move(multi)));
    return current;
}

void ThreadConnections::release_on_this_thread(std::uint64_t session_id)
{
    std::shared_ptr<ThreadConnections>& current = this_thread_connections;
    if (current && current->session_id_ == session_id)
        current.reset();
}

} // namespace corvane
