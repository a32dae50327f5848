// The desktop tools called once the entry is in place: stand-ins that note their calls, none
// at all, and the real ones in a home of their own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/install_folders.h"

namespace corvane::test_support {
namespace {

namespace fs = std::filesystem;

TEST(UrlSchemeRegistration, RegistersWithBothToolsOnceTheEntryIsInPlace)
{
    InstallFolders folders;
    const ChildResult result = run_child(folders.install_options());
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, "Устанавливаем…\n");
    EXPECT_EQ(read_file(folders.tool_log),
              "update-desktop-database " + folders.entry_folder.string() + " (entry present)\n"
              "xdg-mime default corvane-launcher.desktop x-scheme-handler/corvane (entry present)\n");
}

TEST(UrlSchemeRegistration, MissingDesktopToolsAreNoFailure)
{
    InstallFolders folders;
    const fs::path empty_bin = folders.root / "bin";
    fs::create_directories(empty_bin);
    ChildOptions options = folders.install_options();
    // PATH now holds a single empty folder, so neither tool can be found.
    options.env["PATH"] = empty_bin.string();
    const ChildResult result = run_child(options);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.out, "Устанавливаем…\n");
    // Standard error has just the driver's closing line, so the absent tools must not add a
    // message.
    EXPECT_EQ(result.err, "installed: " + folders.appimage.string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(folders.entry));
}

TEST(UrlSchemeRegistration, RealDesktopToolsMakeItTheCorvaneUrlHandler)
{
    InstallFolders folders;
    ChildOptions options = folders.install_options();
    const std::map<std::string, std::optional<std::string>> desktop_environment = {
        {"PATH", "/usr/bin:/bin"},
        {"XDG_CONFIG_HOME", (folders.home / ".config").string()},
        {"XDG_DATA_HOME", (folders.home / ".local/share").string()},
        {"XDG_DATA_DIRS", (folders.home / ".local/share").string()},
        {"XDG_CONFIG_DIRS", (folders.home / ".config").string()},
        {"XDG_CURRENT_DESKTOP", std::nullopt},
        {"DESKTOP_SESSION", std::nullopt},
        {"KDE_FULL_SESSION", std::nullopt},
        {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    for (const auto& [name, value] : desktop_environment)
        options.env[name] = value;
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, "Устанавливаем…\n");
    expect_valid_desktop_entry(folders.entry);
    // update-desktop-database builds this cache from the MimeType lines, so the match shows that
    // it ran on the entry's folder.
    EXPECT_NE(read_file(folders.entry_folder / "mimeinfo.cache").find("x-scheme-handler/corvane=corvane-launcher.desktop;"),
              std::string::npos);

    ChildOptions query;
    query.argv = {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/corvane"};
    // The query needs the same environment as the installation, otherwise it would look up the
    // handler in other configuration folders.
    query.env = options.env;
    const ChildResult answer = run_child(query);
    EXPECT_EQ(answer.exit_code(), 0) << answer.err;
    EXPECT_EQ(answer.out, "corvane-launcher.desktop\n");
}

} // namespace
} // namespace corvane::test_support
