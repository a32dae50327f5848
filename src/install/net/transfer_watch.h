#pragma once

#include <optional>
#include <string>

#include "platform/url/url.h"

namespace corvane {

// Which of the client's own limits (HttpLimits) cut a transfer short.
enum class CutRule {
    deadline,     // still running at the deadline, or started after it
    speed_floor,  // below the speed floor for the floor's whole time
};

// How a connection reached its host: at one of the host's own addresses, or through a proxy,
// which made the connection on to the host as it saw fit.
struct ConnectionRoute {
    std::string address;  // the host's address (numeric), or the proxy's "address:port"
    bool through_proxy = false;

    bool operator==(const ConnectionRoute&) const = default;
};

// What a client's transfers show beyond their outcomes, to whoever watches them (a watched
// client is one created with a watch): the transfers that the client's deadline or speed
// floor cut, and each connection the client makes, with its TLS state. Called from every
// thread that uses the client, so an implementation must be safe to use from several at
// once.
class TransferWatch {
public:
    virtual ~TransferWatch() = default;

    // A cut, as it happens; the first one ends the client's time (HttpClient::create).
    virtual void note_cut(CutRule rule) = 0;
    // The first cut noted, if any.
    [[nodiscard]] virtual std::optional<CutRule> cut() const = 0;
    // A connection that a transfer for `url` made (not one it reused from the pool), as its
    // response head begins, or as the wait for that head ends without it. `tls` is the
    // connection's OpenSSL SSL after the handshake, valid during the call only.
    virtual void note_connection(const url::Url& url, const ConnectionRoute& route, void* tls) = 0;
};

} // namespace corvane
