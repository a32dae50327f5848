#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "install/net/address_policy.h"

namespace corvane {
namespace {

// The test build trusts storage.corvane.test (any path) and corvane.test (below /launcher/).
struct Case {
    std::string_view text;
    // For an accepted address: the serialized URL returned. For a refused one: the message.
    std::string_view accepted_href;
    std::string_view refusal;
};

constexpr Case cases[] = {
    // Accepted, and normalised by the parser.
    {"https://storage.corvane.test/builds/list.json", "https://storage.corvane.test/builds/list.json", {}},
    {"https://storage.corvane.test", "https://storage.corvane.test/", {}},
    {"  https://storage.corvane.test/a\n", "https://storage.corvane.test/a", {}},
    {"\u00A0\u3000https://storage.corvane.test/a\u2028\u0085", "https://storage.corvane.test/a", {}},
    {"HTTPS://STORAGE.Corvane.TEST/A", "https://storage.corvane.test/A", {}},
    {"https://storage.corvane.test:443/x", "https://storage.corvane.test/x", {}},
    {"https://storage.corvane.test/x?q=1#top", "https://storage.corvane.test/x?q=1#top", {}},
    {"https://corvane.test/launcher/", "https://corvane.test/launcher/", {}},
    {"https://corvane.test/launcher/v2/install.json", "https://corvane.test/launcher/v2/install.json", {}},
    {"https://corvane.test/launcher/a/../b", "https://corvane.test/launcher/b", {}},
    {"https://corvane.test\\launcher\\x", "https://corvane.test/launcher/x", {}},
    // Full-width letters map to ASCII under UTS #46.
    {"https://\uFF53\uFF54\uFF4F\uFF52\uFF41\uFF47\uFF45.corvane.test/x", "https://storage.corvane.test/x", {}},
    // Encoded characters other than "/" and "\" stay inside the launcher area; the hex digits
    // of a triplet in the path and the query come back in upper case, the fragment's as given.
    {"https://corvane.test/launcher/a%2eb", "https://corvane.test/launcher/a%2Eb", {}},
    {"https://corvane.test/launcher/%e2%82%ac?q=%2f%Zz#%2f", "https://corvane.test/launcher/%E2%82%AC?q=%2F%Zz#%2f", {}},
    {"https://corvane.test/launcher/my%20build.json", "https://corvane.test/launcher/my%20build.json", {}},
    {"https://corvane.test/launcher/%2", "https://corvane.test/launcher/%2", {}},
    // The storage host has no area to leave.
    {"https://storage.corvane.test/a/..%2fb%5Cc", "https://storage.corvane.test/a/..%2Fb%5Cc", {}},
    // A cut UTF-8 sequence at the end is not white space: it stays, as U+FFFD, in the path.
    {"https://storage.corvane.test/a\xE2\x80", "https://storage.corvane.test/a%EF%BF%BD", {}},

    // Not an absolute URL.
    {"", {}, "непонятный адрес: "},
    {" \t\r\n\u3000", {}, "непонятный адрес:  \t\r\n\u3000"},
    {"/launcher/install.json", {}, "непонятный адрес: /launcher/install.json"},
    {"storage.corvane.test/x", {}, "непонятный адрес: storage.corvane.test/x"},
    {"https://storage.corvane.test:99999/", {}, "непонятный адрес: https://storage.corvane.test:99999/"},
    {"https://exa mple/", {}, "непонятный адрес: https://exa mple/"},
    {"\xC2https://storage.corvane.test/", {}, "непонятный адрес: \uFFFDhttps://storage.corvane.test/"},

    // Wrong scheme; the scheme is checked before credentials and port.
    {"  http://storage.corvane.test/a ", {}, "адрес не по https:   http://storage.corvane.test/a "},
    {"http://user:pw@storage.corvane.test/", {}, "адрес не по https: http://user:pw@storage.corvane.test/"},
    {"http://storage.corvane.test:8443/", {}, "адрес не по https: http://storage.corvane.test:8443/"},
    {"ftp://storage.corvane.test/", {}, "адрес не по https: ftp://storage.corvane.test/"},
    {"mailto:x", {}, "адрес не по https: mailto:x"},

    // Credentials, checked before the port.
    {"https://user@storage.corvane.test/", {}, "в адресе есть логин или пароль: https://user@storage.corvane.test/"},
    {"https://:pw@storage.corvane.test/", {}, "в адресе есть логин или пароль: https://:pw@storage.corvane.test/"},
    {"https://user:pw@storage.corvane.test/", {}, "в адресе есть логин или пароль: https://user:pw@storage.corvane.test/"},
    {"https://u@storage.corvane.test:8443/", {}, "в адресе есть логин или пароль: https://u@storage.corvane.test:8443/"},

    // Explicit ports other than 443, checked before the host.
    {"https://storage.corvane.test:8443/x", {}, "адрес с нестандартным портом: https://storage.corvane.test:8443/x"},
    {"https://storage.corvane.test:80/x", {}, "адрес с нестандартным портом: https://storage.corvane.test:80/x"},
    {"https://127.0.0.1:8443/", {}, "адрес с нестандартным портом: https://127.0.0.1:8443/"},

    // Hosts and paths outside the trusted origins.
    {"https://corvane.test/launcher", {}, "адрес не с наших серверов: https://corvane.test/launcher"},
    {"https://corvane.test/launcher2/x", {}, "адрес не с наших серверов: https://corvane.test/launcher2/x"},
    {"https://corvane.test/launcher/../x", {}, "адрес не с наших серверов: https://corvane.test/launcher/../x"},
    {"https://corvane.test/launcher/%2E%2e/x", {}, "адрес не с наших серверов: https://corvane.test/launcher/%2E%2e/x"},
    {"https://corvane.test/", {}, "адрес не с наших серверов: https://corvane.test/"},
    // Servers decode an encoded "/" or "\" before they resolve "..": no such path on the site.
    {"https://corvane.test/launcher/..%2fsecret.txt", {}, "адрес не с наших серверов: https://corvane.test/launcher/..%2fsecret.txt"},
    {"https://corvane.test/launcher/..%2Fsecret.txt", {}, "адрес не с наших серверов: https://corvane.test/launcher/..%2Fsecret.txt"},
    {"https://corvane.test/launcher/a%2fb", {}, "адрес не с наших серверов: https://corvane.test/launcher/a%2fb"},
    {"https://corvane.test/launcher/..%5csecret.txt", {}, "адрес не с наших серверов: https://corvane.test/launcher/..%5csecret.txt"},
    {"https://corvane.test/launcher/..%5Csecret.txt", {}, "адрес не с наших серверов: https://corvane.test/launcher/..%5Csecret.txt"},
    {"https://cdn.storage.corvane.test/x", {}, "адрес не с наших серверов: https://cdn.storage.corvane.test/x"},
    {"https://www.corvane.test/launcher/x", {}, "адрес не с наших серверов: https://www.corvane.test/launcher/x"},
    {"https://storage.corvane.test.evil/x", {}, "адрес не с наших серверов: https://storage.corvane.test.evil/x"},
    {"https://storage.corvane.test./x", {}, "адрес не с наших серверов: https://storage.corvane.test./x"},
    {"https://corvane.test./launcher/x", {}, "адрес не с наших серверов: https://corvane.test./launcher/x"},
    {"https://127.0.0.1/x", {}, "адрес не с наших серверов: https://127.0.0.1/x"},
    {"https://0x7f.1/x", {}, "адрес не с наших серверов: https://0x7f.1/x"},
    {"https://[::1]/x", {}, "адрес не с наших серверов: https://[::1]/x"},
};

TEST(CheckAddress, AcceptsOnlyTrustedOrigins)
{
    for (const auto& c : cases) {
        const auto result = check_address(c.text);
        if (c.refusal.empty() && !result)
            ADD_FAILURE() << c.text << " refused: " << result.error().message;
        else if (c.refusal.empty())
            EXPECT_EQ(result->href(), c.accepted_href) << c.text;
        else if (result)
            ADD_FAILURE() << c.text << " accepted as " << result->href();
        else
            EXPECT_EQ(result.error().message, c.refusal) << c.text;
    }
}

} // namespace
} // namespace corvane
