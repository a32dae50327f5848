#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A URL record and its parser, after the WHATWG URL Standard (https://url.spec.whatwg.org/):
// the basic URL parser without state override, for absolute input and for input against a
// base, and the URL serializer.
namespace corvane::url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

// A parsed host in its serialized form: a lower-case ASCII domain, dotted-decimal IPv4,
// bracketed compressed IPv6, a percent-encoded opaque host, or "" for the empty host.
struct Host {
    HostKind kind;
    std::string serialized;

    friend bool operator==(const Host&, const Host&) = default;
};

class Url {
public:
    // Lower-case ASCII, without the trailing ':'.
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    // Percent-encoded; empty when there is none.
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    // nullopt is the null host (for example "mailto:x"); the empty host is HostKind::empty.
    [[nodiscard]] const std::optional<Host>& host() const { return host_; }
    // nullopt when no port was given or it was the scheme's default port.
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
    // The serialized path: "/"-joined segments, or the opaque path as it is.
    [[nodiscard]] std::string pathname() const;
    // Without the leading '?' / '#'; nullopt when absent, "" when present but empty.
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }

    // The URL serializer (with the fragment).
    [[nodiscard]] std::string href() const;

    // The same URL with the two hex digits of each percent-encoded triplet of its path and
    // its query in upper case ("%2e" as "%2E"): the normal form of RFC 3986, which names
    // the same resource. The parser keeps the case it was given.
    [[nodiscard]] Url with_upper_case_triplets() const;

    // http, https, ws, wss, ftp and file are the special schemes.
    [[nodiscard]] bool is_special() const;
    // True for URLs such as "mailto:x" whose path is one opaque string, not segments.
    [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
    // The path segments, percent-encoded; empty for an opaque path (see pathname()).
    [[nodiscard]] const std::vector<std::string>& path_segments() const { return path_; }

private:
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses arbitrary bytes as a URL, resolving relative input against `base` when given.
// Returns nullopt on failure. Input is treated as UTF-8; ill-formed sequences count as
// U+FFFD. Never throws; linear in the input length.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

} // namespace corvane::url
