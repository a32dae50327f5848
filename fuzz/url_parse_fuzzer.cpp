// The URL parser on arbitrary bytes. The input is split at its first NUL byte: without one,
// the whole input is parsed as an absolute URL; with one, the bytes before it are the base
// and the bytes after it are parsed both on their own and against that base.
//
// Whatever parses must serialize to printable ASCII that parses again, with and without the
// base, to the same URL: the address policy and the redirect handling compare and show that
// serialized form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/url/url.h"

namespace {

using corvane::fuzz::require;
using corvane::url::HostKind;
using corvane::url::Url;

bool same_record(const Url& a, const Url& b)
{
    return a.scheme() == b.scheme() && a.username() == b.username() && a.password() == b.password()
        && a.host() == b.host() && a.port() == b.port() && a.pathname() == b.pathname()
        && a.has_opaque_path() == b.has_opaque_path() && a.query() == b.query() && a.fragment() == b.fragment();
}

bool is_scheme(std::string_view scheme)
{
    if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z')
        return false;
    for (const char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

void check(const Url& url, const Url* base)
{
    const std::string href = url.href();
    require(corvane::fuzz::is_printable_ascii(href));
    require(is_scheme(url.scheme()) && href.starts_with(url.scheme() + ":"));
    require(!url.port() || *url.port() != default_port(url.scheme()));
    if (url.is_special()) {
        require(url.host().has_value() && !url.has_opaque_path() && url.pathname().starts_with('/'));
        require(url.host()->kind != HostKind::opaque);
        require(url.scheme() == "file" || url.host()->kind != HostKind::empty);
    }
    if (url.host() && url.host()->kind == HostKind::domain) {
        const std::string& domain = url.host()->serialized;
        require(!domain.empty());
        for (const char c : domain)
            require(!(c >= 'A' && c <= 'Z') && c != '/' && c != '@' && c != ':' && c != '%');
    }
    // A dot segment never survives in a hierarchical path, not even percent-encoded.
    for (std::string segment : url.path_segments()) {
        for (char& c : segment)
            if (c == 'E')
                c = 'e';
        require(segment != "." && segment != ".." && segment != "%2e" && segment != "%2e%2e" && segment != ".%2e"
                && segment != "%2e.");
    }

    const auto again = corvane::url::parse(href);
    require(again && again->href() == href && same_record(*again, url));
    if (base) {
        const auto against_base = corvane::url::parse(href, base);
        require(against_base && against_base->href() == href);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string_view input = nul == std::string_view::npos ? bytes : bytes.substr(nul + 1);

    if (const auto url = corvane::url::parse(input))
        check(*url, nullptr);
    if (nul == std::string_view::npos)
        return 0;
    const auto base = corvane::url::parse(bytes.substr(0, nul));
    if (!base)
        return 0;
    check(*base, nullptr);
    if (const auto url = corvane::url::parse(input, &*base))
        check(*url, &*base);
    return 0;
}
