#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.h"

namespace corvane::test_support {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// How the server leaves the connection after a reply.
enum class ConnectionEnd {
    automatic,  // keep it when the declared length was sent, otherwise close it cleanly
    keep,       // keep it for the next request
    close,      // TLS close_notify, then FIN
    reset,      // TCP reset
};

// How a reply from a file answers a request with "Range: bytes=…".
enum class RangeAnswer {
    whole_file,  // 200 and the whole file
    as_asked,    // 206, the bytes asked for and a Content-Range naming them
    from_start,  // 206 with as many bytes, but from offset 0, and a Content-Range saying so
    other_total, // 206, the bytes asked for, and a Content-Range naming them in a longer file
    // 206 with as many bytes from one byte further (one earlier for a range not at 0), and a
    // Content-Range naming that first offset with the last offset and the size asked about.
    other_first,
};

// An informational (1xx) head sent before the reply's own.
struct InterimHead {
    int status = 100;
    HeaderFields headers;
};

// One scripted reply of the fixture server.
struct FixtureReply {
    int status = 200;
    HeaderFields headers;  // sent as given (raw bytes), in order
    std::vector<InterimHead> interim;  // sent first, in order
    std::string body;
    std::filesystem::path file;  // when set, the body comes from this file instead
    RangeAnswer ranges = RangeAnswer::as_asked;  // with a file
    bool omit_length = false;    // no Content-Length: the body ends when the connection closes
    std::optional<std::uint64_t> declared_length;  // Content-Length as given, whatever is sent
    ConnectionEnd end = ConnectionEnd::automatic;
    std::chrono::milliseconds head_delay {0};  // before the head
    std::chrono::milliseconds body_delay {0};  // between the head and the body
    std::optional<std::uint64_t> stall_at;     // after this many body bytes …
    std::chrono::milliseconds stall {0};       // … wait this long
    std::chrono::milliseconds drip {0};  // when set, the body goes one byte at a time, this long apart
    int gather = 0;  // hold the reply until this many requests for the path wait together
};

[[nodiscard]] FixtureReply ok_reply(std::string body);
[[nodiscard]] FixtureReply status_reply(int status);
[[nodiscard]] FixtureReply redirect_reply(int status, std::string location);

// The certificate the server presents.
enum class ServerCertificate {
    test_hosts,        // for both test hosts, issued by the test CA (the test build's only trust)
    untrusted_issuer,  // for both test hosts, issued by a CA the test build does not trust
    other_host,        // issued by the test CA, for another host name only
    short_root,        // for both test hosts, issued by the test build's root that ends soonest
};

// The TLS versions a server speaks.
enum class TlsVersions {
    any,
    up_to_1_2,
    only_1_1,  // at OpenSSL's security level 0, which TLS 1.1 needs
};

struct FixtureOptions {
    // Request target (path and query) -> replies; the n-th request gets the n-th reply and the
    // last one repeats. Other targets get 404.
    std::map<std::string, std::vector<FixtureReply>> routes;
    ServerCertificate certificate = ServerCertificate::test_hosts;
    // When set, instead of `certificate`: one for both test hosts that the test CA issues as
    // the server starts, valid from then for this long.
    std::optional<std::chrono::days> certificate_lifetime = std::nullopt;
    // With certificate_lifetime: the common name of that certificate's subject, instead of
    // the storage host.
    std::optional<std::string> certificate_common_name = std::nullopt;
    // Also sends, after its own certificate, the test CA's root cross-signed by the untrusted
    // CA, which ends 3 days after the keys were made: on no path the test build verifies.
    bool sends_stale_cross = false;
    TlsVersions server_tls = TlsVersions::any;
    // Unset: a plain proxy. Otherwise an https proxy, speaking these TLS versions with a
    // certificate the test CA issued for 127.0.0.1.
    std::optional<TlsVersions> proxy_tls = std::nullopt;
    // The server ends itself after this long even if the test never stops it.
    std::chrono::seconds max_lifetime {300};
    // Where the server listens: by default 127.0.0.1 on a free port. A port of its own, such
    // as 443, belongs in a network namespace of the test's own (NetworkNamespace::path),
    // which the server and the proxy then run in.
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    std::optional<std::filesystem::path> network_namespace = std::nullopt;
};

struct LoggedRequest {
    std::string method;
    std::string target;
    std::string host;
    HeaderFields headers;
    int connection = 0;  // connections are numbered from 1 in the order they were accepted
    std::string alpn;    // the protocol the TLS handshake agreed on
    bool resumed = false;  // the connection resumed an earlier TLS session

    // Values of every field of that name (ASCII case ignored), in order.
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
};

struct LoggedConnect {
    std::string method;
    std::string target;  // host:port
    bool allowed = false;
};

// The local HTTPS server for both test hosts and the CONNECT proxy in front of it (see
// fixture/https_fixture.py). Clients reach it with HTTPS_PROXY set to proxy_url(); the proxy
// refuses any other destination. The server process stops with this object, and by itself
// when the test process is gone or its maximum lifetime has passed.
class HttpsFixture {
public:
    explicit HttpsFixture(FixtureOptions options = {});
    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;
    ~HttpsFixture();

    [[nodiscard]] std::string proxy_url() const;
    // The PEM file of the certificate the server presents.
    [[nodiscard]] const std::filesystem::path& served_certificate() const { return certificate_; }
    // Where the HTTPS server itself listens on 127.0.0.1, for clients that bypass the proxy.
    [[nodiscard]] std::uint16_t server_port() const { return server_port_; }
    [[nodiscard]] std::uint16_t proxy_port() const { return proxy_port_; }
    // Environment changes that route a client's HTTPS through the proxy and nowhere else.
    [[nodiscard]] std::map<std::string, std::optional<std::string>> proxy_environment() const;

    // Logged before the server answers, so complete once a client has seen the answers.
    [[nodiscard]] std::vector<LoggedRequest> requests() const;
    [[nodiscard]] std::vector<LoggedConnect> connects() const;

private:
    void stop();

    TempDir folder_;
    std::filesystem::path certificate_;
    pid_t pid_ = -1;
    int control_fd_ = -1;  // the server's standard input: closing it stops the server
    std::uint16_t server_port_ = 0;
    std::uint16_t proxy_port_ = 0;
    bool https_proxy_ = false;
};

// The end of validity (notAfter) of the first certificate in a PEM file.
[[nodiscard]] std::chrono::sys_seconds certificate_not_after(const std::filesystem::path& pem);

// Applies environment changes (nullopt unsets) to this process and undoes them on destruction.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& changes);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace corvane::test_support
