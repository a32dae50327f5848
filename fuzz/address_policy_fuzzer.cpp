// The address policy on arbitrary text. An accepted address is https on a trusted origin
// with nothing that could change where the request goes (credentials, a port, a dot segment
// that climbs out of /launcher/, an encoded "/" or "\" in a path on the site host), its
// percent-encoded triplets in upper-case hex, and the policy accepts its serialized form
// again. A refused one gets exactly one of the five messages, quoting the text as it came, as
// valid UTF-8.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "core/path_text.h"
#include "fuzz_check.h"
#include "install/net/address_policy.h"

namespace {

using corvane::fuzz::require;

constexpr std::string_view refusals[] = {
    "непонятный адрес: ",
    "адрес не по https: ",
    "в адресе есть логин или пароль: ",
    "адрес с нестандартным портом: ",
    "адрес не с наших серверов: ",
};

void check_refusal(std::string_view text, const std::string& message)
{
    require(corvane::fuzz::is_utf8(message));
    const std::string quoted = corvane::lossy_utf8(text);
    bool known = false;
    for (const std::string_view prefix : refusals)
        known = known || message == std::string(prefix) + quoted;
    require(known);
}

void check_acceptance(const corvane::url::Url& url)
{
    namespace settings = corvane::build_settings;
    require(url.scheme() == "https" && url.username().empty() && url.password().empty() && !url.port());
    require(url.host() && url.host()->kind == corvane::url::HostKind::domain);
    const std::string& host = url.host()->serialized;
    const std::string path = url.pathname();
    require(host == settings::storage_host || (host == settings::site_host && path.starts_with("/launcher/")));
    if (host != settings::storage_host) {
        std::string folded = path;
        for (char& c : folded)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        require(folded.find("%2f") == std::string::npos && folded.find("%5c") == std::string::npos);
    }
    for (const std::string& segment : url.path_segments())
        require(segment != "." && segment != "..");
    // What is sent is what was judged: percent-encoded triplets with upper-case hex, as the
    // newest libcurl would send them anyway.
    for (const std::string& part : {path, url.query().value_or("")})
        for (std::size_t i = 0; i + 2 < part.size(); ++i)
            if (part[i] == '%' && std::isxdigit(static_cast<unsigned char>(part[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(part[i + 2])))
                require(!std::islower(static_cast<unsigned char>(part[i + 1]))
                        && !std::islower(static_cast<unsigned char>(part[i + 2])));

    const std::string href = url.href();
    require(corvane::fuzz::is_printable_ascii(href));
    const auto again = corvane::check_address(href);
    require(again && again->href() == href);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = corvane::check_address(text);
    if (result)
        check_acceptance(*result);
    else
        check_refusal(text, result.error().message);
    return 0;
}
