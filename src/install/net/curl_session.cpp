#include "install/net/curl_session.h"

#include <algorithm>
#include <atomic>

#include "core/build_settings.h"
#include "install/net/compiled_roots.h"
#include "install/net/curl_failure.h"
#include "install/net/thread_connections.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

constexpr char user_agent[] = "CorvaneLauncherSetup/1";

// libcurl 7.88 opens its sockets without close-on-exec, so a program started while a
// connection is open would inherit it.
curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) noexcept
{
    OsResult<UniqueFd> socket = open_socket(address->family, address->socktype, address->protocol);
    return socket ? socket->release() : CURL_SOCKET_BAD;
}

} // namespace

std::expected<std::shared_ptr<const CurlSession>, std::string> CurlSession::create(HttpLimits limits,
                                                                                  std::shared_ptr<TransferWatch> watch)
{
    const std::expected<CurlLibrary, std::string>& library = loaded_curl_library();
    if (!library)
        return std::unexpected(library.error());
    const std::string builder_failure(CurlFailure {CurlFailure::Kind::builder}.description());
    if (!library->root_blobs && !compiled_roots_ready())
        return std::unexpected(builder_failure);
    static std::atomic<std::uint64_t> sessions_made = 0;
    std::shared_ptr<CurlSession> session(new CurlSession(limits, std::move(watch), *library, ++sessions_made));
    session->share_.reset(curl_share_init());
    CURLSH* share = session->share_.get();
    // Only what libcurl supports sharing between threads that use it at once.
    if (share == nullptr || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlSession::lock) != CURLSHE_OK
        || curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlSession::unlock) != CURLSHE_OK
        || curl_share_setopt(share, CURLSHOPT_USERDATA, session.get()) != CURLSHE_OK
        || curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK
        || curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        return std::unexpected(builder_failure);
    // Every setting is tried once now, so that a libcurl that lacks one fails here, not at
    // the first request.
    const CurlEasy probe(curl_easy_init());
    if (!probe || !session->configure(probe.get()) || !ThreadConnections::of_this_thread(session->id_))
        return std::unexpected(builder_failure);
    return session;
}

CurlSession::~CurlSession() { ThreadConnections::release_on_this_thread(id_); }

bool CurlSession::may_start_after(std::chrono::nanoseconds wait) const
{
    if (watch_ && watch_->cut())
        return false;
    return !limits_.deadline || std::chrono::steady_clock::now() + wait < *limits_.deadline;
}

std::chrono::steady_clock::time_point CurlSession::wait_end() const
{
    const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + limits_.request;
    return limits_.deadline ? std::min(end, *limits_.deadline) : end;
}

bool CurlSession::configure(CURL* easy) const
{
    const auto set = [easy](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value) == CURLE_OK; };
    return set(CURLOPT_SHARE, share_.get())
        // Several threads: no signals, libcurl's resolver runs in its own thread.
        && set(CURLOPT_NOSIGNAL, 1L)
        // A transfer ended while its host name is still being resolved is let go at once:
        // the resolver's thread finishes the lookup on its own, instead of holding up the
        // end of the transfer for the name server's own time-outs. An older library ends
        // such a transfer only once the lookup is over: with the C library's defaults, up to
        // 5 s for each of 2 tries at each name server.
        && (!library_.quick_exit || set(CURLOPT_QUICK_EXIT, 1L))
        && set_https_only(easy)
        && set(CURLOPT_FOLLOWLOCATION, 0L)
        // Only http/1.1 in the TLS handshake, so parallel requests use parallel connections.
        && set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        && set(CURLOPT_USERAGENT, user_agent)
        && set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
        && set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()))
        // No CURLOPT_PROXY: libcurl itself reads the proxy from the environment for every
        // connection (https_proxy, HTTPS_PROXY, then all_proxy, ALL_PROXY; no_proxy, NO_PROXY
        // exempt hosts), and tunnels through it with CONNECT. A proxy's own "200 Connection
        // established" is not part of the response head.
        && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        && set_roots(easy)
        && set(CURLOPT_SSL_VERIFYPEER, 1L)
        && set(CURLOPT_SSL_VERIFYHOST, 2L)
        // Older protocol versions are refused even where the system's OpenSSL allows them.
        && set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        && set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        && set(CURLOPT_OPENSOCKETFUNCTION, &open_socket_closed_on_exec)
        // The address policy judged the serialized path; send exactly that.
        && set(CURLOPT_PATH_AS_IS, 1L)
        // libcurl checks the speed only once the request is under way: the connect limit
        // covers what comes before.
        && (!limits_.speed_floor
            || (set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits_.speed_floor->bytes_per_second))
                && set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.speed_floor->time.count()))))
        // A watch learns the chain each connection verified, which a resumed TLS session
        // skips: a session ticket of one server would stand for another's certificate.
        && (!watch_ || set(CURLOPT_SSL_SESSIONID_CACHE, 0L));
}

bool CurlSession::set_https_only(CURL* easy) const
{
    // Redirects are followed by fetch, never by libcurl; its redirect protocols are narrowed
    // all the same.
    if (library_.protocols_as_text)
        return curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
            && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    // The same one protocol as a bit mask, the form libcurl has deprecated since the text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
#pragma GCC diagnostic pop
}

bool CurlSession::set_roots(CURL* easy) const
{
    const auto set = [easy](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value) == CURLE_OK; };
    // No file and no folder of the system's certificate store, for the servers and for a
    // proxy reached over https alike: libcurl then loads none of its own.
    if (!set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)) || !set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
        || !set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr))
        || !set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr)))
        return false;
    if (!library_.root_blobs)
        // One callback serves the server's and the proxy's TLS context.
        return set(CURLOPT_SSL_CTX_FUNCTION, &trust_only_compiled_roots);
    // The roots are compiled in and live as long as the process: libcurl need not copy them.
    curl_blob roots {};
    roots.data = const_cast<char*>(build_settings::ca_bundle_pem.data());
    roots.len = build_settings::ca_bundle_pem.size();
    roots.flags = CURL_BLOB_NOCOPY;
    return set(CURLOPT_CAINFO_BLOB, &roots) && set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
}

void CurlSession::lock(CURL*, curl_lock_data data, curl_lock_access, void* session)
{
    static_cast<const CurlSession*>(session)->locks_[data].lock();
}

void CurlSession::unlock(CURL*, curl_lock_data data, void* session)
{
    static_cast<const CurlSession*>(session)->locks_[data].unlock();
}

} // namespace corvane
