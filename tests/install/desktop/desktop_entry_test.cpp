// The desktop entry's text, then as the installation stage writes it, with the icon it found
// and in mount namespaces that show or hide FUSE.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "core/setup_error.h"
#include "core/text_format.h"
#include "install/desktop/desktop_entry.h"
#include "platform/appimage/fuse_check.h"
#include "support/fuse_sandbox.h"
#include "support/install_folders.h"

namespace corvane {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// An empty span means the launch needs no extra environment, so Exec begins straight with the
// quoted path. The other span views no_fuse_environment, whose settings appear as the "env
// APPIMAGE_EXTRACT_AND_RUN=1 NO_CLEANUP=1" prefix.
const std::span<const EnvironmentSetting> fuse_usable;
const std::span<const EnvironmentSetting> fuse_missing(no_fuse_environment);

// Finds the key only at the start of a line, because the search text begins with the line feed
// before it. The very first line of the text can therefore not be found. An absent key gives an
// empty string, which matches none of the expected lines below.
std::string line_of(const std::string& text, std::string_view key)
{
    const auto start = text.find("\n" + std::string(key) + "=");
    if (start == std::string::npos)
        return "";
    // In "A\nIcon=x\n" start is 1 and the next line feed is at 8, so 8 - 1 - 1 = 6 characters from
    // index 2 give "Icon=x". Without a closing line feed the count becomes huge and substr stops
    // at the end of the text.
    return text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

TEST(DesktopEntryText, IsTwelveLinesEachEndedByALineFeed)
{
    EXPECT_EQ(desktop_entry_text("/home/user/.local/share/corvane-launcher/CorvaneLauncher.AppImage",
                                 "/home/user/.local/share/corvane-launcher/icon.png", fuse_missing),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Corvane Launcher\n"
              "Comment=Лаунчер Minecraft от Corvane\n"
              "Exec=env APPIMAGE_EXTRACT_AND_RUN=1 NO_CLEANUP=1 "
              "\"/home/user/.local/share/corvane-launcher/CorvaneLauncher.AppImage\" %u\n"
              "Icon=/home/user/.local/share/corvane-launcher/icon.png\n"
              "Terminal=false\n"
              "Categories=Game;\n"
              "StartupNotify=true\n"
              "StartupWMClass=Corvane Launcher\n"
              "MimeType=x-scheme-handler/corvane;\n");
}

TEST(DesktopEntryText, ExecQuotesThePathForBothLevelsOfUnescaping)
{
    // The path is escaped twice: first as a quoted Exec argument, then as a string value that
    // doubles each backslash. A quote thus turns into \" and then \\", and one backslash ends up
    // as four. A percent sign is doubled so that "%ub" in a folder name is not read as the %u
    // field code. Line feed and tab need only the second level, and the invalid UTF-8 byte 0xff
    // becomes U+FFFD, bytes EF BF BD.
    const struct {
        const char* appimage;
        bool with_fuse;
        const char* exec_line;
    } cases[] = {
        {"/home/u/A.AppImage", true, R"(Exec="/home/u/A.AppImage" %u)"},
        {"/home/u/A.AppImage", false, R"(Exec=env APPIMAGE_EXTRACT_AND_RUN=1 NO_CLEANUP=1 "/home/u/A.AppImage" %u)"},
        {"/home/a b/A", true, R"(Exec="/home/a b/A" %u)"},
        {"/home/a\"b/A", true, R"(Exec="/home/a\\"b/A" %u)"},
        {"/home/a\\b/A", true, R"(Exec="/home/a\\\\b/A" %u)"},
        {"/home/a$b/A", true, R"(Exec="/home/a\\$b/A" %u)"},
        {"/home/a`b/A", true, R"(Exec="/home/a\\`b/A" %u)"},
        {"/home/a%ub/A", true, R"(Exec="/home/a%%ub/A" %u)"},
        {"/home/a\nb\tc/A", true, R"(Exec="/home/a\nb\tc/A" %u)"},
        {"/home/a\xff" "b/A", true, "Exec=\"/home/a\xEF\xBF\xBD" "b/A\" %u"},
    };
    for (const auto& row : cases) {
        const std::string text =
            desktop_entry_text(row.appimage, std::nullopt, row.with_fuse ? fuse_usable : fuse_missing);
        EXPECT_EQ(line_of(text, "Exec"), row.exec_line) << "path " << row.appimage;
    }
}

TEST(DesktopEntryText, IconIsThePathAsAStringValueOrTheIconName)
{
    // Icon is a plain string value without the quoting level of Exec, so quote, dollar, percent
    // and backquote stay as they are. Only the backslash is doubled and the line feed written as
    // \n. Without a path the line falls back to the theme name corvane-launcher.
    const struct {
        std::optional<std::filesystem::path> icon;
        const char* icon_line;
    } cases[] = {
        {std::nullopt, "Icon=corvane-launcher"},
        {"/home/u/icon.png", "Icon=/home/u/icon.png"},
        {"/home/a\"b $c%d`e/icon.png", "Icon=/home/a\"b $c%d`e/icon.png"},
        {"/home/a\\b/icon.png", R"(Icon=/home/a\\b/icon.png)"},
        {"/home/a\nb/icon.png", R"(Icon=/home/a\nb/icon.png)"},
    };
    for (const auto& row : cases) {
        const std::string text = desktop_entry_text("/home/u/A", row.icon, fuse_usable);
        EXPECT_EQ(line_of(text, "Icon"), row.icon_line);
    }
}

// The two placeholders are filled in order, first the whole Exec value, then the Icon value.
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

TEST(DesktopEntry, TheStageWritesTheExactTextForTheIconAndTheFuseStateOfTheRun)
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
        // Such a row needs libfuse.so.2 hidden, which the sandbox cannot do here. Using continue
        // drops that row alone, so the rows with usable FUSE still run.
        if (!row.fuse_usable && fuse2_outside_sandbox_reach()) {
            std::fprintf(stderr, "skipped: libfuse.so.2 lies outside /usr/local/lib on this machine\n");
            continue;
        }
        // New folders for each row keep an entry written by an earlier row from satisfying the
        // checks.
        InstallFolders folders;
        ChildOptions options = folders.install_options(row.icon_mode);
        // The driver command is wrapped, not replaced: the sandbox receives the old argv and
        // returns the one that runs it inside the mount namespace.
        options.argv = in_fuse_sandbox(folders.scratch, row.device, row.library, options.argv);
        const ChildResult result = run_child(options);
        ASSERT_EQ(result.exit_code(), 0) << result.err;

        const std::string prefix = row.fuse_usable ? "" : "env APPIMAGE_EXTRACT_AND_RUN=1 NO_CLEANUP=1 ";
        // The path goes in unescaped, so this comparison holds only while the scratch location has
        // no character that Exec would escape.
        const std::string exec = prefix + "\"" + folders.appimage.string() + "\" %u";
        const std::string icon = std::string(row.icon_mode) == "missing" || std::string(row.icon_mode) == "fail"
                                     ? "corvane-launcher"
                                     : folders.icon.string();
        EXPECT_EQ(read_file(folders.entry), format_text(entry_pattern, {exec, icon}));
        // After a successful run no file with the .new suffix may remain beside the entry.
        EXPECT_FALSE(fs::exists(folders.entry.string() + ".new"));
        expect_valid_desktop_entry(folders.entry);
    }
}

TEST(DesktopEntry, PathsWithCharactersSpecialToTheEntryAreEscaped)
{
    InstallFolders folders;
    // The folder is really named we"ird\ho me$x%y, which puts a quote, backslash, space, dollar
    // and percent sign into one path.
    const fs::path home = folders.root / "we\"ird\\ho me$x%y";
    fs::create_directories(home);
    ChildOptions options = folders.install_options();
    // This must follow install_options, which sets HOME to the default home. The entry is then
    // looked up under the new home, not through folders.entry.
    options.env["HOME"] = home.string();
    options.argv = in_fuse_sandbox(folders.scratch, FuseDevice::present, FuseLibrary::file, options.argv);
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;

    const std::string root = folders.root.path().string();
    const std::string entry = read_file(home / ".local/share/applications/corvane-launcher.desktop");
    // The line feeds on both sides pin the whole line, which also proves that no env prefix was
    // added while FUSE is usable.
    EXPECT_NE(entry.find("\nExec=\"" + root + R"(/we\\"ird\\\\ho me\\$x%%y/.local/share/corvane-launcher/CorvaneLauncher.AppImage" %u)" + "\n"),
              std::string::npos)
        << entry;
    // The same folder name appears here with only its backslash doubled.
    EXPECT_NE(entry.find("\nIcon=" + root + R"(/we"ird\\ho me$x%y/.local/share/corvane-launcher/icon.png)" + "\n"),
              std::string::npos)
        << entry;
    expect_valid_desktop_entry(home / ".local/share/applications/corvane-launcher.desktop");
}

} // namespace
} // namespace corvane
