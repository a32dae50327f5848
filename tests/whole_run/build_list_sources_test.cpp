/*
 * Runs the installer against a local HTTPS server that publishes no build list, so that each run
 * fails while looking for the version. What differs is how far it gets: a 404 from a source proves
 * that the connection was accepted, while a "не достучаться до" message with no request recorded
 * proves that it was refused before any HTTP was sent. The tests build on that difference to check
 * the trusted roots and the lowest TLS version. Each run gets a fixture and a home of its own, and
 * the fixture's proxy variables lead the installer to it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

using test_support::TlsVersions;

// In the order the installer asks them: the tests join one message per source in this order and
// compare the whole error screen, so reordering breaks them.
const std::string sources[] = {
    "https://storage.corvane.test/v2/install.json",
    "https://storage.corvane.test/v2/latest.json",
    "https://corvane.test/launcher/v2/install.json",
};

// Debian's OpenSSL configuration refuses TLS older than 1.2 by itself; this one allows TLS 1.0
// and up, at the security level 0 that TLS 1.1 needs in OpenSSL 3, so that only a client's
// own setting stands in the way.
constexpr char permissive_openssl_config[] = R"(openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_section
[ssl_section]
system_default = system_default_section
[system_default_section]
MinProtocol = TLSv1
CipherString = DEFAULT@SECLEVEL=0
)";

// Whether OpenSSL's own client, under the configuration, completes a TLS 1.1 handshake with
// the test CA's certificate on the port.
::testing::AssertionResult openssl_speaks_tls_1_1(const std::filesystem::path& config, std::uint16_t port)
{
    // exec makes the exit status openssl's own, and the empty input ends the session once the
    // handshake is done. With -verify_return_error a certificate that does not verify fails the
    // command instead of only being reported.
    test_support::ChildOptions options;
    options.argv = {"/bin/sh", "-c",
                    "exec openssl s_client -brief -tls1_1 -connect 127.0.0.1:" + std::to_string(port)
                        + " -servername storage.corvane.test -CAfile " + test_paths::keys
                        + "/ca.pem -verify_return_error </dev/null"};
    options.env = {{"OPENSSL_CONF", config.string()}};
    const test_support::ChildResult result = test_support::run_child(options);
    // The brief summary goes to standard error. The version line is required as well as status 0,
    // so that success under another protocol version does not count.
    if (result.exit_code() != 0 || result.err.find("Protocol version: TLSv1.1") == std::string::npos)
        return ::testing::AssertionFailure() << "status " << result.exit_code() << ": " << result.err;
    return ::testing::AssertionSuccess();
}

// A source that answers 404 does not end the search: the next is asked, and the error screen names
// all three failures in order.
TEST(BuildListSources, NoSourceAnswersWithAList)
{
    test_support::HttpsFixture fixture;
    test_support::TempDir home;
    test_support::ChildOptions options = test_support::installer_options(home.path());
    for (const auto& [name, value] : fixture.proxy_environment())
        options.env[name] = value;

    const test_support::ChildResult result = test_support::run_child(options);

    // The output stops at the search status, so no download was announced.
    EXPECT_EQ(result.out, "Corvane Launcher — установка\nИщем последнюю версию…\n");
    EXPECT_EQ(result.err,
              "\nНе удалось установить Corvane Launcher.\n\n"
              "сервер ответил 404 на https://storage.corvane.test/v2/install.json; "
              "сервер ответил 404 на https://storage.corvane.test/v2/latest.json; "
              "сервер ответил 404 на https://corvane.test/launcher/v2/install.json\n\n"
              "Проверьте подключение к интернету и антивирус, затем запустите установщик ещё раз. "
              "Если не помогает — скачайте полный установщик на странице corvane.test/launcher.\n");
    EXPECT_EQ(result.exit_code(), 1);
    // One request per source, with no retry after a 404.
    EXPECT_EQ(fixture.requests().size(), 3u);
    // Neither the lock file nor the working folder is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(home / ".cache/corvane/setup"));
}

// The compiled-in roots are the only trust, whatever the library does with the system's
// store: a certificate from another issuer is refused even when the variables that OpenSSL
// and curl's tool read name that issuer, and so is one for another host.
TEST(BuildListSources, OnlyTheCompiledInRootsAreTrusted)
{
    const std::string untrusted_ca = std::string(test_paths::keys) + "/untrusted-ca.pem";
    std::string not_reached;
    for (const std::string& source : sources) {
        // Only the first source goes without the "; " in front, which gives the form "a; b; c".
        not_reached += (not_reached.empty() ? "" : "; ") + std::string("не достучаться до ") + source
                       + ": error sending request for url (" + source + ")";
    }
    // One certificate fails on its issuer, the other on its host name; both must end in the same
    // message.
    for (const auto certificate :
         {test_support::ServerCertificate::untrusted_issuer, test_support::ServerCertificate::other_host}) {
        SCOPED_TRACE(static_cast<int>(certificate));
        test_support::FixtureOptions fixture_options;
        fixture_options.certificate = certificate;
        test_support::HttpsFixture fixture(fixture_options);
        test_support::TempDir home;
        test_support::ChildOptions options = test_support::installer_options(home.path());
        for (const auto& [name, value] : fixture.proxy_environment())
            options.env[name] = value;
        // These three variables point at the other issuer's certificate or at the folder that
        // holds it. If the installer's TLS library took its roots from them, the untrusted_issuer
        // case would connect and get a 404.
        options.env["SSL_CERT_FILE"] = untrusted_ca;
        options.env["SSL_CERT_DIR"] = std::string(test_paths::keys);
        options.env["CURL_CA_BUNDLE"] = untrusted_ca;

        const test_support::ChildResult result = test_support::run_child(options);

        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(result.err, test_support::error_screen(not_reached));
        // The refusal has to come during the handshake, before a request reaches the server.
        EXPECT_TRUE(fixture.requests().empty());
    }
}

// Each refused case has a partner that differs only in allowing TLS 1.2. The partner must get its
// 404s, which shows that the set-up itself works and that the version alone causes the refusal.
TEST(BuildListSources, TlsOlderThan12IsRefusedWithTheServersAndWithAnHttpsProxy)
{
    test_support::TempDir folder;
    const std::filesystem::path config = folder / "openssl.cnf";
    test_support::write_file(config, permissive_openssl_config);
    std::string not_reached;
    std::string not_found;
    for (const std::string& source : sources) {
        // Taken before either text grows, so both get the same separator; not_reached is empty
        // only for the first source.
        const std::string separator = not_reached.empty() ? "" : "; ";
        not_reached += separator + "не достучаться до " + source + ": error sending request for url (" + source + ")";
        not_found += separator + "сервер ответил 404 на " + source;
    }
    const struct {
        const char* name;
        TlsVersions server;
        std::optional<TlsVersions> proxy;  // unset: a plain proxy
        // Selects the expected error screen and request count, and whether the TLS 1.1 check is
        // made first.
        bool refused;
    } cases[] = {
        {"server up to TLS 1.2", TlsVersions::up_to_1_2, std::nullopt, false},
        {"server with TLS 1.1 only", TlsVersions::only_1_1, std::nullopt, true},
        {"https proxy up to TLS 1.2", TlsVersions::any, TlsVersions::up_to_1_2, false},
        {"https proxy with TLS 1.1 only", TlsVersions::any, TlsVersions::only_1_1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FixtureOptions fixture_options;
        fixture_options.server_tls = c.server;
        fixture_options.proxy_tls = c.proxy;
        test_support::HttpsFixture fixture(fixture_options);
        // The port tried is the one limited to TLS 1.1 in that row: the proxy's when the row sets
        // proxy, otherwise the server's. Without this check, a fixture unable to speak TLS 1.1 at
        // all would look like a refusal by the installer.
        if (c.refused) {
            // OpenSSL's own client speaks TLS 1.1 there: only the installer's setting refuses it.
            EXPECT_TRUE(openssl_speaks_tls_1_1(config, c.proxy ? fixture.proxy_port() : fixture.server_port()));
        }
        test_support::TempDir home;
        test_support::ChildOptions options = test_support::installer_options(home.path());
        for (const auto& [name, value] : fixture.proxy_environment())
            options.env[name] = value;
        // The installer gets the same loosened configuration as the openssl client above, so the
        // system's defaults cannot be what refuses TLS 1.1.
        options.env["OPENSSL_CONF"] = config.string();

        const test_support::ChildResult result = test_support::run_child(options);

        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(result.err, test_support::error_screen(c.refused ? not_reached : not_found));
        // With an old proxy the count is 0 as well, since the tunnel to the server is never
        // opened.
        EXPECT_EQ(fixture.requests().size(), c.refused ? 0u : 3u);
    }
}

} // namespace
} // namespace corvane
