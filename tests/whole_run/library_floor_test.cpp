// The installer's test build and the maker's check with a libcurl below the floor the client
// needs: one that says it is 7.73.0, and Debian's libcurl built on GnuTLS. Both end before the
// network is asked anything, with a text that names what is needed and what was found.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Debian's package libcurl3-gnutls; scripts/install-deps installs it.
constexpr char gnutls_libcurl[] = "/usr/lib/x86_64-linux-gnu/libcurl-gnutls.so.4";

TEST(LibraryFloor, BelowTheFloorNoClientIsMadeAndNothingIsAsked)
{
    ASSERT_TRUE(fs::exists(gnutls_libcurl)) << gnutls_libcurl << " is missing: run scripts/install-deps";
    // Our binaries ask for libcurl.so.4 by name and for no symbol version.
    const test_support::TempDir gnutls_folder;
    fs::create_symlink(gnutls_libcurl, gnutls_folder / "libcurl.so.4");
    const struct {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::regex message;
    } cases[] = {
        {"libcurl 7.73.0", {{"LD_PRELOAD", OLD_CURL_SHIM}},
         std::regex("не поднять сетевой клиент: нужна libcurl 7\\.74 или новее, а в системе libcurl 7\\.73\\.0")},
        {"libcurl on GnuTLS", {{"LD_LIBRARY_PATH", gnutls_folder.path().string()}},
         std::regex("не поднять сетевой клиент: нужна libcurl на OpenSSL 3, "
                    "а в системе libcurl [0-9]+\\.[0-9]+\\.[0-9]+ на GnuTLS/[0-9.]+")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::HttpsFixture fixture;
        const test_support::TempDir temporary;
        const test_support::Home home;
        test_support::ChildOptions installer = home.installer();
        test_support::ChildOptions check = test_support::installer_options(home.path);
        check.argv = {PUBLISH_TOOL, "check"};
        check.env["TMPDIR"] = temporary.path().string();
        for (test_support::ChildOptions* run : {&installer, &check}) {
            for (const auto& [name, value] : fixture.proxy_environment())
                run->env[name] = value;
            for (const auto& [name, value] : c.env)
                run->env[name] = value;
        }

        const test_support::ChildResult installed = test_support::run_child(installer);
        const test_support::ChildResult checked = test_support::run_child(check);

        EXPECT_EQ(installed.exit_code(), 1) << installed.err;
        EXPECT_EQ(installed.out, test_support::title_line);
        const std::string screen_start = "\nНе удалось установить Corvane Launcher.\n\n";
        ASSERT_TRUE(installed.err.starts_with(screen_start)) << installed.err;
        const std::size_t end = installed.err.find("\n\n", screen_start.size());
        const std::string message = installed.err.substr(screen_start.size(), end - screen_start.size());
        EXPECT_TRUE(std::regex_match(message, c.message)) << message;
        EXPECT_EQ(installed.err, test_support::error_screen(message));
        EXPECT_EQ(checked.exit_code(), 1) << checked.err;
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, message + "\n");
        // Not even the proxy was asked.
        EXPECT_TRUE(fixture.connects().empty());
        EXPECT_TRUE(test_support::empty_or_absent(home.setup_folder));
        EXPECT_TRUE(test_support::empty_or_absent(temporary.path()));
    }
}

} // namespace
} // namespace corvane
