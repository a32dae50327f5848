#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/setup_error.h"
#include "install/net/http_response.h"
#include "install/net/http_types.h"
#include "install/net/transfer_watch.h"
#include "platform/url/url.h"

namespace corvane {

class CurlSession;

// How many redirects one fetch follows; the next one fails it.
inline constexpr int max_redirects = 5;

struct FetchedResponse {
    HttpResponse response;
    url::Url final_address;  // the address that answered, after all redirects
};

// The installer's only way onto the network: HTTPS GET requests with HTTP/1.1 over TLS 1.2 or
// newer, the compiled-in root certificates as the only trust, proxies from the environment
// (HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower-case forms) and connections kept for
// reuse within the run. Its sockets are closed on exec: programs started while it is alive
// inherit none of its connections.
//
// Threads: safe to use from several threads at once; each fetch blocks its calling thread.
// The threads share the DNS cache and the TLS sessions, so that a connection made on one
// thread resumes the session of an earlier one to the same host instead of a full handshake.
// They share no connection: libcurl does not support one connection cache used by concurrent
// threads, so every thread keeps its own open connections and reuses them for its own later
// requests (the download workers each open their own). Hence a response belongs to the
// thread that fetched it and must be read and dropped on that thread. Once the client and
// its last response are gone, the thread where that happened closes its connections at once;
// another thread's close when that thread ends.
class HttpClient {
public:
    // Fails with "не поднять сетевой клиент: {}" when the loaded libcurl cannot serve, {}
    // naming what is needed and what was found (older than 7.74, TLS not by OpenSSL 3, no
    // https, no asynchronous resolver), or reading "builder error" when it cannot be set up
    // with these settings. The process must ignore SIGPIPE, as prepare_process makes it: an
    // older libcurl (7.74 does) writes to its TLS connections through OpenSSL's own socket
    // writes, which raise it once the server has gone. A watch learns of each connection the
    // client makes, with the chain it verified, and of each transfer that the deadline or the
    // speed floor cut; the first cut ends the client's time, so no fetch starts after it.
    // Without a watch and a deadline, as the installer makes it, the client waits as long as
    // its connect and request limits allow.
    [[nodiscard]] static Result<HttpClient> create(HttpLimits limits = {},
                                                   std::shared_ptr<TransferWatch> watch = nullptr);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // GET `address` after it has passed the address policy, following up to max_redirects
    // redirects whose targets pass it as well, and failing with "слишком много
    // перенаправлений" at the one after; every request carries Cache-Control: no-cache when
    // asked and Range: bytes=F-L when a range is given. Returns a 2xx response with its body
    // unread. Without a range, a declared length above `size_limit` is refused before any
    // body byte is read; with a range any 2xx is returned untested. Failures carry the
    // complete user-facing message. Never retries.
    [[nodiscard]] Result<FetchedResponse> fetch(std::string_view address, std::uint64_t size_limit, CacheControl cache,
                                                std::optional<ByteRange> range) const;
    // The same without a range, dropping the final address.
    [[nodiscard]] Result<HttpResponse> fetch(std::string_view address, std::uint64_t size_limit,
                                             CacheControl cache) const;

    // Sends the GET of `address`, which must pass the address policy, to the address `ip` of
    // its host itself (numeric, as host_addresses gives it), past any proxy, on a connection
    // of its own that is verified for the host's name as every connection is, and ends it
    // once the response head has come, whatever its status: for a watch, which server
    // answers at that address and with which chain. Fails with the fetch's texts: the
    // policy's, or "не достучаться до {}: {}".
    [[nodiscard]] Result<void> reach_at(std::string_view address, const std::string& ip) const;

    // Whether a fetch started `wait` from now would be let through: always without a
    // deadline and a cut, never once the deadline has passed by then or a watched transfer
    // has been cut.
    [[nodiscard]] bool may_fetch_after(std::chrono::nanoseconds wait) const;

private:
    explicit HttpClient(std::shared_ptr<const CurlSession> session);

    // Shared with the responses, which may outlive the client.
    std::shared_ptr<const CurlSession> session_;
};

} // namespace corvane
