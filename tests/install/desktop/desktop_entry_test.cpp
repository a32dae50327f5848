#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/fill_in.h"
#include "core/setup_error.h"
#include "install_folders.h"
#include "support/fuse_sandbox.h"

namespace corvane::test_support {
namespace {

namespace fs = std::filesystem;

constexpr char entry_pattern[] = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Version=1.0\n"
                                 "Name=Corvane Launcher\n"
                                 "Comment=Лаунчер Minecraft от Corvane\n"
                                 "Exec={}\n"
                                 "Icon={}\n"
                                 "Terminal=false\n"
                                 "Categories=Game;\n"
                                 "StartupNotify=true\n"
                                 "StartupWMClass=Corvane Launcher\n"
                                 "MimeType=x-scheme-handler/corvane;\n";

void expect_valid_entry(const fs::path& entry)
{
    ChildOptions validate;
    validate.argv = {"/usr/bin/desktop-file-validate", entry.string()};
    const ChildResult result = run_child(validate);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.out + result.err, "");
}

TEST(DesktopEntry, ExactTextFollowsTheIconAndTheFuseStateOfTheMoment)
{
    const struct {
        const char* name;
        FuseDevice device;
        FuseLibrary library;
        bool fuse_usable;
        const char* icon_mode;
    } cases[] = {
        {"FUSE usable, icon", FuseDevice::present, FuseLibrary::file, true, "file"},
        {"FUSE usable, no icon", FuseDevice::present, FuseLibrary::link_to_file, true, "missing"},
        {"no /dev/fuse, icon", FuseDevice::absent, FuseLibrary::file, false, "relative"},
        {"FUSE 3 only, no icon", FuseDevice::present, FuseLibrary::fuse3_only, false, "fail"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (!row.fuse_usable && fuse2_outside_sandbox_reach()) {
            std::fprintf(stderr, "skipped: libfuse.so.2 lies outside /usr/local/lib on this machine\n");
            continue;
        }
        InstallFolders folders;
        ChildOptions options = folders.install_options(row.icon_mode);
        options.argv = in_fuse_sandbox(folders.scratch, row.device, row.library, options.argv);
        const ChildResult result = run_child(options);
        ASSERT_EQ(result.exit_code(), 0) << result.err;

        const std::string prefix = row.fuse_usable ? "" : "env APPIMAGE_EXTRACT_AND_RUN=1 NO_CLEANUP=1 ";
        const std::string exec = prefix + "\"" + folders.appimage.string() + "\" %u";
        const std::string icon = std::string(row.icon_mode) == "missing" || std::string(row.icon_mode) == "fail"
                                     ? "corvane-launcher"
                                     : folders.icon.string();
        EXPECT_EQ(read_file(folders.entry), fill_in(entry_pattern, {exec, icon}));
        EXPECT_FALSE(fs::exists(folders.entry.string() + ".new"));
        expect_valid_entry(folders.entry);
    }
}

TEST(DesktopEntry, PathsWithCharactersSpecialToTheEntryAreEscaped)
{
    InstallFolders folders;
    const fs::path home = folders.root / "we\"ird\\ho me$x%y";
    fs::create_directories(home);
    ChildOptions options = folders.install_options();
    options.env["HOME"] = home.string();
    options.argv = in_fuse_sandbox(folders.scratch, FuseDevice::present, FuseLibrary::file, options.argv);
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;

    const std::string root = folders.root.path().string();
    const std::string entry = read_file(home / ".local/share/applications/corvane-launcher.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + root + R"(/we\\"ird\\\\ho me\\$x%%y/.local/share/corvane-launcher/CorvaneLauncher.AppImage" %u)" + "\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=" + root + R"(/we"ird\\ho me$x%y/.local/share/corvane-launcher/icon.png)" + "\n"),
              std::string::npos)
        << entry;
    expect_valid_entry(home / ".local/share/applications/corvane-launcher.desktop");
}

TEST(DesktopEntry, RegistersWithBothToolsOnceTheEntryIsInPlace)
{
    InstallFolders folders;
    const ChildResult result = run_child(folders.install_options());
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, "Устанавливаем…\n");
    EXPECT_EQ(read_file(folders.tool_log),
              "update-desktop-database " + folders.entry_folder.string() + " (entry present)\n"
              "xdg-mime default corvane-launcher.desktop x-scheme-handler/corvane (entry present)\n");
}

TEST(DesktopEntry, MissingDesktopToolsAreNoFailure)
{
    InstallFolders folders;
    const fs::path empty_bin = folders.root / "bin";
    fs::create_directories(empty_bin);
    ChildOptions options = folders.install_options();
    options.env["PATH"] = empty_bin.string();
    const ChildResult result = run_child(options);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.out, "Устанавливаем…\n");
    EXPECT_EQ(result.err, "installed: " + folders.appimage.string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(folders.entry));
}

TEST(DesktopEntry, RealDesktopToolsMakeItTheCorvaneUrlHandler)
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
    expect_valid_entry(folders.entry);
    EXPECT_NE(read_file(folders.entry_folder / "mimeinfo.cache").find("x-scheme-handler/corvane=corvane-launcher.desktop;"),
              std::string::npos);

    ChildOptions query;
    query.argv = {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/corvane"};
    query.env = options.env;
    const ChildResult answer = run_child(query);
    EXPECT_EQ(answer.exit_code(), 0) << answer.err;
    EXPECT_EQ(answer.out, "corvane-launcher.desktop\n");
}

} // namespace
} // namespace corvane::test_support
