#include "install/net/address_policy.h"

#include <array>
#include <optional>

#include "core/build_settings.h"
#include "core/text_format.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/text/white_space.h"

namespace corvane {

namespace {

struct TrustedOrigin {
    std::string_view host;
    std::string_view path_prefix;
};

// An encoded "/" or "\": a server such as nginx decodes it before it resolves "..", so
// "/launcher/..%2fx" would be served from outside "/launcher/".
bool has_encoded_separator(std::string_view path)
{
    const std::string folded = ascii_lowercase(path);
    return folded.find("%2f") != std::string::npos || folded.find("%5c") != std::string::npos;
}

// Whether the path lies in the origin's area. An area narrower than the whole host holds
// only paths that the server cannot take out of it.
bool within(const TrustedOrigin& origin, std::string_view path)
{
    if (!path.starts_with(origin.path_prefix))
        return false;
    return origin.path_prefix == "/" || !has_encoded_separator(path);
}

} // namespace

Result<url::Url> check_address(std::string_view text)
{
    const auto refuse = [text](std::string_view pattern) { return fail(format_text(pattern, {lossy_utf8(text)})); };

    // Parse the text without its surrounding white space, as an absolute URL.
    const std::optional<url::Url> parsed = url::parse(trim_white_space(text));
    if (!parsed)
        return refuse("непонятный адрес: {}");
    // Judged and sent with the hex digits of its percent-encoded triplets in upper case, the
    // form libcurl 8.22 and later put on the wire even when told to send the path as it is:
    // so under every library the server gets the path judged. Their case decides nothing
    // here: the area prefixes hold no "%", and an encoded separator is found in either case.
    url::Url address = parsed->with_upper_case_triplets();
    if (address.scheme() != "https")
        return refuse("адрес не по https: {}");
    if (!address.username().empty() || !address.password().empty())
        return refuse("в адресе есть логин или пароль: {}");
    // The parser has already dropped an explicit 443.
    if (address.port())
        return refuse("адрес с нестандартным портом: {}");
    if (!address.host() || address.host()->kind != url::HostKind::domain)
        return refuse("адрес не с наших серверов: {}");

    const std::string host = ascii_lowercase(address.host()->serialized);
    // Exact host names only (no sub-domains, no trailing dot); the path is the serialized
    // one, with dot segments already resolved but percent-encoding kept.
    const std::array<TrustedOrigin, 2> trusted = {{
        {build_settings::storage_host, "/"},
        {build_settings::site_host, "/launcher/"},
    }};
    const std::string path = address.pathname();
    for (const auto& origin : trusted)
        if (host == origin.host && within(origin, path))
            return address;
    return refuse("адрес не с наших серверов: {}");
}

} // namespace corvane
