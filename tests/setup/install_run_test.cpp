// Whole installer runs of the test build against the local HTTPS server: a build list, the
// stand-in AppImage signed with the test update key, the real desktop tools in a temporary
// home, and the stand-in launcher at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "desktop/fake_appimage.h"
#include "install/desktop/fuse_check.h"
#include "support/child_run.h"
#include "support/published_build.h"
#include "support/same_bytes.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::error_screen;
using testing::Home;
using testing::Publication;
using testing::PublishedBuild;
using testing::read_file;

constexpr char title[] = "Corvane Launcher — установка\n";
constexpr char download_status[] = "Скачиваем Corvane Launcher 3.1.4…\n";
constexpr char check_status[] = "Проверяем подпись…\n";

// Splits standard output at the download's status line and the signature check's: the text
// up to the first, the lines between them, and the rest. Empty when they are not there.
struct DownloadOutput {
    std::string before;
    std::vector<std::string> progress;
    std::string after;
};

std::optional<DownloadOutput> split_at_download(const std::string& out)
{
    const std::size_t start = out.find(download_status);
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t middle = start + std::strlen(download_status);
    const std::size_t end = out.find(check_status, middle);
    if (end == std::string::npos)
        return std::nullopt;
    DownloadOutput parts {out.substr(0, middle), {}, out.substr(end)};
    for (std::size_t line = middle; line < end;) {
        const std::size_t line_end = out.find('\n', line);
        parts.progress.push_back(out.substr(line, line_end - line));
        line = line_end + 1;
    }
    return parts;
}

// Progress lines of a non-terminal console for a file of `size` bytes: at least one, each
// showing the total, percentages rising by at least 10.
::testing::AssertionResult progress_of(const std::vector<std::string>& lines, std::size_t size)
{
    char total[32];
    std::snprintf(total, sizeof total, "%.1f", static_cast<double>(size) / 1048576);
    const std::regex pattern(std::string("  ([0-9]+)%  [0-9]+\\.[0-9] из ") + total + " МБ");
    if (lines.empty())
        return ::testing::AssertionFailure() << "no progress line";
    int last = -10;
    for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, pattern))
            return ::testing::AssertionFailure() << "not a progress line for " << total << " MB: " << line;
        const int percent = std::stoi(match[1]);
        if (percent < last + 10)
            return ::testing::AssertionFailure() << "percentage " << percent << " after " << last;
        last = percent;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix)
{
    std::vector<std::string> found;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (std::string_view(text).substr(start, end - start).starts_with(prefix))
            found.push_back(text.substr(start + prefix.size(), end - start - prefix.size()));
        start = end + 1;
    }
    return found;
}

mode_t permission_bits(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(InstallRun, SmallAppImageIsDownloadedWholeInstalledRegisteredAndStarted)
{
    const PublishedBuild build(Publication {});
    const Home home;
    ChildOptions options = home.installer();
    build.route_through_proxy(options);

    const ChildResult result = testing::run_child(options);

    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto output = split_at_download(result.out);
    ASSERT_TRUE(output) << result.out;
    EXPECT_EQ(output->before, std::string(title) + "Ищем последнюю версию…\n" + download_status);
    EXPECT_TRUE(progress_of(output->progress, build.appimage().size()));
    EXPECT_EQ(output->after, std::string(check_status) + "Устанавливаем…\nГотово: " + home.appimage.string() + "\n");
    EXPECT_EQ(build.appimage_ranges(), (std::vector<std::string> {"bytes=0-0", ""}));

    EXPECT_TRUE(testing::same_bytes(read_file(home.appimage), build.appimage()));
    EXPECT_EQ(permission_bits(home.appimage), 0755u);
    EXPECT_EQ(read_file(home.icon), fake_appimage::dir_icon_bytes);
    EXPECT_TRUE(fs::is_regular_file(home.entry_folder / "corvane-launcher.desktop"));
    // update-desktop-database indexed the entry, xdg-mime made it the scheme's handler.
    EXPECT_NE(read_file(home.entry_folder / "mimeinfo.cache").find("x-scheme-handler/corvane=corvane-launcher.desktop"),
              std::string::npos);
    ChildOptions query;
    query.argv = {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/corvane"};
    query.env = testing::installer_options(home.path).env;
    EXPECT_EQ(testing::run_child(query).out, "corvane-launcher.desktop\n");

    // The launcher ran with the installer's environment, plus the no-FUSE settings when this
    // machine cannot mount the AppImage.
    const std::string record = read_file(home.launcher_record);
    const std::vector<std::string> environment = lines_starting(record, "env:");
    const auto has = [&](const std::string& entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("HOME=" + home.path.string())) << record;
    EXPECT_TRUE(has("CORVANE_FAKE_RUN=exit0")) << record;
    EXPECT_EQ(has("APPIMAGE_EXTRACT_AND_RUN=1"), !FuseCheck::usable()) << record;
    EXPECT_EQ(has("NO_CLEANUP=1"), !FuseCheck::usable()) << record;
    EXPECT_EQ(lines_starting(record, "fd1:"), std::vector<std::string> {"/dev/null"});

    // Neither the lock file nor the working folder is left.
    EXPECT_TRUE(fs::is_empty(home.setup_folder));
}

TEST(InstallRun, LargeAppImageComesInFourRangesAndALauncherThatExitsIsReported)
{
    const PublishedBuild build(Publication {.padding = 4 * 1048576, .signed_instead = std::nullopt});
    const Home home;
    ChildOptions options = home.installer("exit1");
    build.route_through_proxy(options);

    const ChildResult result = testing::run_child(options);

    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto output = split_at_download(result.out);
    ASSERT_TRUE(output) << result.out;
    EXPECT_TRUE(progress_of(output->progress, build.appimage().size()));
    EXPECT_EQ(output->after, std::string(check_status) + "Устанавливаем…\nГотово: " + home.appimage.string()
                                 + "\nЗапустить не удалось (лаунчер закрылся сразу после запуска (exit status: 1). "
                                   "На Arch поставьте fuse2: sudo pacman -S fuse2, на Ubuntu — libfuse2) — "
                                   "откройте Corvane Launcher вручную.\n");
    // The probe, then four ranges and no plain request.
    const std::vector<std::string> ranges = build.appimage_ranges();
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges.front(), "bytes=0-0");
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_TRUE(ranges[i].starts_with("bytes=") && ranges[i] != "bytes=0-0") << ranges[i];
    EXPECT_TRUE(testing::same_bytes(read_file(home.appimage), build.appimage()));
    EXPECT_TRUE(fs::is_empty(home.setup_folder));
}

TEST(InstallRun, StartedProgramsGetOnlyTheStandardStreams)
{
    // Large enough for four parallel ranges, so that the client has had connections on
    // several threads before the programs start.
    const PublishedBuild build(Publication {.padding = 4 * 1048576, .signed_instead = std::nullopt});
    const Home home;
    ChildOptions options = home.installer();
    build.route_through_proxy(options);
    // The stand-in desktop tools come first on the PATH; they, the icon extraction and the
    // launcher note the descriptors they were started with.
    const char* path = std::getenv("PATH");
    options.env["PATH"] = std::string(FAKE_TOOLS) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    options.env["CORVANE_FAKE_TOOL_LOG"] = (home.root / "tools.log").string();
    options.env["CORVANE_FAKE_DESCRIPTORS"] = (home.root / "descriptors").string();

    const ChildResult result = testing::run_child(options);

    EXPECT_EQ(result.exit_code(), 0) << result.err;
    ASSERT_EQ(build.appimage_ranges().size(), 5u);
    EXPECT_EQ(read_file(home.root / "descriptors"), "appimage-extract: 0 1 2\n"
                                                   "update-desktop-database: 0 1 2\n"
                                                   "xdg-mime: 0 1 2\n"
                                                   "launcher: 0 1 2\n");
}

TEST(InstallRun, BadSignatureKeepsThePreviousAppImageAndLeavesNothingBehind)
{
    const PublishedBuild build(Publication {.padding = 0, .signed_instead = "some other file"});
    const Home home;
    home.install_previous("previous launcher");
    ChildOptions options = home.installer();
    build.route_through_proxy(options);

    const ChildResult result = testing::run_child(options);

    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, error_screen("подпись установщика не сошлась"));
    const auto output = split_at_download(result.out);
    ASSERT_TRUE(output) << result.out;
    EXPECT_EQ(output->after, check_status);
    EXPECT_EQ(read_file(home.appimage), "previous launcher");
    EXPECT_FALSE(fs::exists(home.launcher_record));
    EXPECT_TRUE(fs::is_empty(home.setup_folder));
}

TEST(InstallRun, RunAfterAFailedOneTakesTheLockNormally)
{
    // No fixture: every build-list source fails at once at the closed proxy port.
    const Home home;
    const ChildResult first = testing::run_child(home.installer());
    const ChildResult second = testing::run_child(home.installer());

    for (const ChildResult* result : {&first, &second}) {
        EXPECT_EQ(result->exit_code(), 1);
        EXPECT_EQ(result->out, std::string(title) + "Ищем последнюю версию…\n");
        EXPECT_TRUE(result->err.starts_with("\nНе удалось установить Corvane Launcher.\n\nне достучаться до "))
            << result->err;
    }
    EXPECT_EQ(second.err, first.err);
    EXPECT_TRUE(fs::is_empty(home.setup_folder));
}

} // namespace
} // namespace corvane
