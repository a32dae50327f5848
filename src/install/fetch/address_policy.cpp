#include "install/fetch/address_policy.h"

#include <array>

#include "main/build_settings.h"
#include "main/path_text.h"

namespace corvane {

namespace {

// The characters with the Unicode White_Space property, UTF-8 encoded. A lead byte never
// continues an earlier sequence, so a text that begins or ends with one of these complete
// sequences begins or ends with that character, whatever bytes stand beside it; invalid
// UTF-8 matches none of them.
constexpr std::array<std::string_view, 25> white_space = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::string_view trim_white_space(std::string_view text)
{
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const auto space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

struct TrustedOrigin {
    std::string_view host;
    std::string_view path_prefix;
};

} // namespace

Result<url::Url> check_address(std::string_view text)
{
    const auto refuse = [text](std::string_view pattern) { return fail(fill_in(pattern, {lossy_utf8(text)})); };

    // Parse the text without its surrounding white space, as an absolute URL.
    auto parsed = url::parse(trim_white_space(text));
    if (!parsed)
        return refuse("непонятный адрес: {}");
    const url::Url& address = *parsed;
    if (address.scheme() != "https")
        return refuse("адрес не по https: {}");
    if (!address.username().empty() || !address.password().empty())
        return refuse("в адресе есть логин или пароль: {}");
    // The parser has already dropped an explicit 443.
    if (address.port())
        return refuse("адрес с нестандартным портом: {}");
    if (!address.host() || address.host()->kind != url::HostKind::domain)
        return refuse("адрес не с наших серверов: {}");

    std::string host = address.host()->serialized;
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Exact host names only (no sub-domains, no trailing dot); the path is the serialized
    // one, with dot segments already resolved.
    const std::array<TrustedOrigin, 2> trusted = {{
        {build_settings::storage_host, "/"},
        {build_settings::site_host, "/launcher/"},
    }};
    const std::string path = address.pathname();
    for (const auto& origin : trusted)
        if (host == origin.host && path.starts_with(origin.path_prefix))
            return std::move(*parsed);
    return refuse("адрес не с наших серверов: {}");
}

} // namespace corvane
