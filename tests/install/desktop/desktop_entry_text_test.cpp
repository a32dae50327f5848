/*
 * Checks the text of the desktop entry as a function of its three inputs: the AppImage path, an
 * optional icon path and the environment settings for the launch. The text is compared once in
 * full, then single lines are picked out of it for tables of awkward paths. No process is started
 * and no file is written, so the paths need not exist.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "install/desktop/desktop_entry.h"

namespace corvane {
namespace {

const std::span<const EnvironmentSetting> fuse_usable;
const std::span<const EnvironmentSetting> fuse_missing(no_fuse_environment);

// The line feed put before the key keeps it from matching in the middle of another line. The
// result has no line feed, and is empty when the key is absent.
std::string line_of(const std::string& text, std::string_view key)
{
    const auto start = text.find("\n" + std::string(key) + "=");
    if (start == std::string::npos)
        return "";
    // start is the line feed before the key, hence + 1 to skip it and - 1 to leave it out of the
    // length.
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
    // Raw strings show the bytes as they stand in the file: for the folder a$b the argument level
    // gives \$ and the string level \\$. The literals after \xff and \xBD are split because a
    // following b would be read as another hex digit.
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
    // These rows guard against applying the Exec rules to Icon: a single % must stay single, and a
    // quote must get no backslash. The backslash row still expects two, since string values are
    // unescaped once when read.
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

} // namespace
} // namespace corvane
