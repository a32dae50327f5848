/*
 * Feeds made-up version information to judge_curl_library and checks the verdict: either the forms
 * of newer settings the library has, or a refusal with its exact text. Rows that break two rules
 * at once also fix an order: the version is judged before the TLS library, and TLS before https.
 * No row depends on the libcurl installed on the machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "install/net/curl_library.h"

namespace corvane {
namespace {

// A null pointer ends the list, as in the protocols field of libcurl's own version information.
const char* const with_https[] = {"http", "https", nullptr};
const char* const without_https[] = {"file", "http", nullptr};

// Both bits are required of an accepted library: the rows that drop one are refused, for missing
// TLS or for a blocking resolver.
constexpr int ssl_and_async = CURL_VERSION_SSL | CURL_VERSION_ASYNCHDNS;

struct Case {
    const char* name;
    // One byte each for major, minor and patch, so 0x074c01 is 7.76.1 and 0x080e01 is 8.14.1. It
    // has to agree with the text in version, which is what the messages quote.
    unsigned int version_num;
    const char* version;
    int features;
    const char* ssl_version;
    const char* const* protocols;
    // For a library the client works with: the forms of the newer settings it has.
    CurlLibrary forms;
    // For one below the floor: the reason.
    std::string_view refusal;
};

// The accepted rows sit on both sides of each change: root_blobs appears at 7.77,
// protocols_as_text at 7.85, and quick_exit is absent at 7.85 but present at 7.88. The refused
// rows start from an acceptable library and spoil one or two things.
const Case cases[] = {
    {"Debian 11's 7.74 (the floor)", 0x074a00, "7.74.0", ssl_and_async, "OpenSSL/3.0.19", with_https, {}, {}},
    {"RHEL 9's 7.76", 0x074c01, "7.76.1", ssl_and_async, "OpenSSL/3.0.7", with_https, {}, {}},
    {"7.77, the blob options", 0x074d00, "7.77.0", ssl_and_async, "OpenSSL/3.0.0", with_https,
     {.root_blobs = true}, {}},
    {"Ubuntu 22.04's 7.81", 0x075100, "7.81.0", ssl_and_async, "OpenSSL/3.0.2", with_https,
     {.root_blobs = true}, {}},
    {"7.85, protocols as text", 0x075500, "7.85.0", ssl_and_async, "OpenSSL/3.0.5", with_https,
     {.protocols_as_text = true, .root_blobs = true}, {}},
    {"Debian 12's 7.88", 0x075801, "7.88.1", ssl_and_async, "OpenSSL/3.0.17", with_https,
     {.protocols_as_text = true, .root_blobs = true, .quick_exit = true}, {}},
    {"Debian 13's 8.14", 0x080e01, "8.14.1", ssl_and_async | CURL_VERSION_HTTP2, "OpenSSL/3.5.1", with_https,
     {.protocols_as_text = true, .root_blobs = true, .quick_exit = true}, {}},

    {"older than 7.74", 0x074900, "7.73.0", ssl_and_async, "OpenSSL/3.0.2", with_https, {},
     "нужна libcurl 7.74 или новее, а в системе libcurl 7.73.0"},
    // The version comes first: an old library on GnuTLS is told it is old.
    {"older and on GnuTLS", 0x074400, "7.68.0", ssl_and_async, "GnuTLS/3.6.13", with_https, {},
     "нужна libcurl 7.74 или новее, а в системе libcurl 7.68.0"},
    {"GnuTLS", 0x075801, "7.88.1", ssl_and_async, "GnuTLS/3.7.9", with_https, {},
     "нужна libcurl на OpenSSL 3, а в системе libcurl 7.88.1 на GnuTLS/3.7.9"},
    {"OpenSSL 1.1", 0x074a00, "7.74.0", ssl_and_async, "OpenSSL/1.1.1w", with_https, {},
     "нужна libcurl на OpenSSL 3, а в системе libcurl 7.74.0 на OpenSSL/1.1.1w"},
    {"LibreSSL", 0x075100, "7.81.0", ssl_and_async, "LibreSSL/3.8.2", with_https, {},
     "нужна libcurl на OpenSSL 3, а в системе libcurl 7.81.0 на LibreSSL/3.8.2"},
    {"no TLS at all", 0x075801, "7.88.1", CURL_VERSION_ASYNCHDNS, nullptr, without_https, {},
     "нужна libcurl на OpenSSL 3, а в системе libcurl 7.88.1 без TLS"},
    {"a TLS name but no TLS feature", 0x075801, "7.88.1", CURL_VERSION_ASYNCHDNS, "OpenSSL/3.0.17", with_https, {},
     "нужна libcurl на OpenSSL 3, а в системе libcurl 7.88.1 без TLS"},
    {"https left out", 0x075801, "7.88.1", ssl_and_async, "OpenSSL/3.0.17", without_https, {},
     "нужна libcurl с https, а в системе libcurl 7.88.1 без https"},
    {"no protocol list", 0x075801, "7.88.1", ssl_and_async, "OpenSSL/3.0.17", nullptr, {},
     "нужна libcurl с https, а в системе libcurl 7.88.1 без https"},
    {"a resolver that blocks", 0x075801, "7.88.1", CURL_VERSION_SSL, "OpenSSL/3.0.17", with_https, {},
     "нужна libcurl с асинхронным разрешением имён, а в системе libcurl 7.88.1 без него"},
};

TEST(CurlLibrary, FloorAndTheFormsOfNewerSettingsComeFromTheVersionInformation)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything not set below stays zero or null, so the verdict has to come from these five
        // fields.
        curl_version_info_data info {};
        info.version_num = c.version_num;
        info.version = c.version;
        info.features = c.features;
        info.ssl_version = c.ssl_version;
        info.protocols = c.protocols;

        const auto judged = judge_curl_library(info);

        // An empty refusal marks an accepted row. A refused one is done after its message, since
        // an error holds no forms to compare.
        if (!c.refusal.empty()) {
            ASSERT_FALSE(judged);
            EXPECT_EQ(judged.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(judged) << judged.error();
        EXPECT_EQ(judged->protocols_as_text, c.forms.protocols_as_text);
        EXPECT_EQ(judged->root_blobs, c.forms.root_blobs);
        EXPECT_EQ(judged->quick_exit, c.forms.quick_exit);
    }
}

} // namespace
} // namespace corvane
