#include "install/net/curl_library.h"

#include <string_view>

#include "core/text_format.h"
#include "install/net/curl_failure.h"

namespace corvane {

namespace {

// libcurl's version numbers: 0xXXYYZZ for XX.YY.ZZ.
constexpr unsigned int floor_version = 0x074a00;           // 7.74.0
constexpr unsigned int root_blobs_version = 0x074d00;      // 7.77.0
constexpr unsigned int protocols_text_version = 0x075500;  // 7.85.0
constexpr unsigned int quick_exit_version = 0x075700;      // 7.87.0

bool has_protocol(const curl_version_info_data& info, std::string_view name)
{
    if (info.protocols == nullptr)
        return false;
    for (const char* const* protocol = info.protocols; *protocol != nullptr; ++protocol)
        if (name == *protocol)
            return true;
    return false;
}

} // namespace

std::expected<CurlLibrary, std::string> judge_curl_library(const curl_version_info_data& info)
{
    const std::string_view version = info.version != nullptr ? info.version : "?";
    const auto shortfall = [version](std::string_view needed, std::string_view found) {
        return std::unexpected(format_text("нужна libcurl {}, а в системе libcurl {}{}", {needed, version, found}));
    };
    if (info.version_num < floor_version)
        return shortfall("7.74 или новее", "");
    // The compiled-in roots go into OpenSSL 3's own certificate store where the library has
    // no blob options, and each TLS context libcurl makes must be one of that OpenSSL's.
    const std::string_view tls = (info.features & CURL_VERSION_SSL) != 0 && info.ssl_version != nullptr
        ? info.ssl_version
        : "";
    if (tls.empty())
        return shortfall("на OpenSSL 3", " без TLS");
    if (!tls.starts_with("OpenSSL/3."))
        return shortfall("на OpenSSL 3", " на " + std::string(tls));
    if (!has_protocol(info, "https"))
        return shortfall("с https", " без https");
    // Transfers are driven with a time limit and cut; a resolver that blocks the caller
    // would hold them up for the name server's own time-outs.
    if ((info.features & CURL_VERSION_ASYNCHDNS) == 0)
        return shortfall("с асинхронным разрешением имён", " без него");
    return CurlLibrary {
        .protocols_as_text = info.version_num >= protocols_text_version,
        .root_blobs = info.version_num >= root_blobs_version,
        .quick_exit = info.version_num >= quick_exit_version,
    };
}

const std::expected<CurlLibrary, std::string>& loaded_curl_library()
{
    static const std::expected<CurlLibrary, std::string> library = []() -> std::expected<CurlLibrary, std::string> {
        const std::string builder_failure(CurlFailure {CurlFailure::Kind::builder}.description());
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return std::unexpected(builder_failure);
        // Every library fills at least the fields of the first age, which are all that is read.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info == nullptr)
            return std::unexpected(builder_failure);
        return judge_curl_library(*info);
    }();
    return library;
}

} // namespace corvane
