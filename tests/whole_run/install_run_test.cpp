// Whole installer runs of the test build against the local HTTPS server: a build list, the
// stand-in AppImage signed with the test update key, the real desktop tools in a temporary
// home, and the stand-in launcher at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/appimage/fuse_check.h"
#include "support/child_run.h"
#include "support/fake_appimage.h"
#include "support/fuse_sandbox.h"
#include "support/published_build.h"
#include "support/same_bytes.h"
#include "support/whole_run.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::check_status;
using test_support::download_status;
using test_support::error_screen;
using test_support::FixtureReply;
using test_support::Home;
using test_support::install_status;
using test_support::lines_starting;
using test_support::mode_of;
using test_support::Publication;
using test_support::read_file;
using test_support::title_line;
using test_support::WholeRun;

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

TEST(InstallRun, SmallAppImageIsDownloadedWholeInstalledRegisteredAndStarted)
{
    const WholeRun run;
    const Home& home = run.home;

    const ChildResult result = test_support::run_child(run.options);

    EXPECT_TRUE(test_support::installed(result, home));
    const auto output = split_at_download(result.out);
    ASSERT_TRUE(output) << result.out;
    EXPECT_EQ(output->before, std::string(title_line) + test_support::find_status + download_status);
    EXPECT_TRUE(progress_of(output->progress, run.build.appimage().size()));
    EXPECT_EQ(output->after, std::string(check_status) + install_status + "Готово: " + home.appimage.string() + "\n");
    EXPECT_EQ(run.build.appimage_ranges(), (std::vector<std::string> {"bytes=0-0", ""}));

    EXPECT_TRUE(test_support::same_bytes(read_file(home.appimage), run.build.appimage()));
    EXPECT_EQ(mode_of(home.appimage), 0755u);
    EXPECT_EQ(read_file(home.icon), fake_appimage::dir_icon_bytes);
    EXPECT_TRUE(fs::is_regular_file(home.entry_folder / "corvane-launcher.desktop"));
    // update-desktop-database indexed the entry, xdg-mime made it the scheme's handler.
    EXPECT_NE(read_file(home.entry_folder / "mimeinfo.cache").find("x-scheme-handler/corvane=corvane-launcher.desktop"),
              std::string::npos);
    ChildOptions query;
    query.argv = {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/corvane"};
    query.env = test_support::installer_options(home.path).env;
    EXPECT_EQ(test_support::run_child(query).out, "corvane-launcher.desktop\n");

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

// The build's address writes a percent-encoded triplet in lower case. The installer judges
// and sends it with upper-case hex, the form the newest libcurl sends whatever it is given,
// so a server that matches paths byte for byte gets, under every libcurl, the path judged.
TEST(InstallRun, TheServerGetsTheAppImagesPathAsJudged)
{
    const WholeRun run(Publication {
        .address = std::string("https://") + test_paths::storage_host + "/files/CorvaneLauncher%2d3.1.4.AppImage",
        .served_at = "/files/CorvaneLauncher%2D3.1.4.AppImage",
    });

    const ChildResult result = test_support::run_child(run.options);

    EXPECT_TRUE(test_support::installed(result, run.home));
    EXPECT_EQ(run.build.appimage_ranges(), (std::vector<std::string> {"bytes=0-0", ""}));
    EXPECT_TRUE(test_support::same_bytes(read_file(run.home.appimage), run.build.appimage()));
}

TEST(InstallRun, LargeAppImageComesInFourRangesAndALauncherThatExitsIsReported)
{
    const WholeRun run(Publication {.padding = 4 * 1048576}, "exit1");

    const ChildResult result = test_support::run_child(run.options);

    EXPECT_TRUE(test_support::installed(result, run.home));
    const auto output = split_at_download(result.out);
    ASSERT_TRUE(output) << result.out;
    EXPECT_TRUE(progress_of(output->progress, run.build.appimage().size()));
    EXPECT_EQ(output->after, std::string(check_status) + install_status + "Готово: " + run.home.appimage.string()
                                 + "\nЗапустить не удалось (лаунчер закрылся сразу после запуска (exit status: 1). "
                                   "На Arch поставьте fuse2: sudo pacman -S fuse2, на Ubuntu — libfuse2) — "
                                   "откройте Corvane Launcher вручную.\n");
    // The probe, then four ranges and no plain request.
    const std::vector<std::string> ranges = run.build.appimage_ranges();
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges.front(), "bytes=0-0");
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_TRUE(ranges[i].starts_with("bytes=") && ranges[i] != "bytes=0-0") << ranges[i];
    EXPECT_TRUE(test_support::same_bytes(read_file(run.home.appimage), run.build.appimage()));
    EXPECT_TRUE(fs::is_empty(run.home.setup_folder));
}

// FUSE is asked about once: when it appears or goes between the desktop entry and the start
// (here the stand-in xdg-mime, the last program run before the launcher, makes /dev/fuse or
// removes libfuse.so.2 in a mount namespace of the run's own), the entry and the start still
// agree on how the AppImage runs.
TEST(InstallRun, FuseChangingBeforeTheStartChangesNeitherTheEntryNorTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const struct {
        const char* name;
        test_support::FuseDevice device;
        const char* toggled;
        bool fuse_at_first;
    } cases[] = {
        {"FUSE appears", test_support::FuseDevice::absent, "/dev/fuse", false},
        {"FUSE goes", test_support::FuseDevice::present, "/usr/local/lib/libfuse.so.2", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.fuse_at_first && test_support::fuse2_outside_sandbox_reach()) {
            std::fprintf(stderr, "skipped: libfuse.so.2 lies outside /usr/local/lib on this machine\n");
            continue;
        }
        WholeRun run;
        const Home& home = run.home;
        const char* path = std::getenv("PATH");
        run.options.env["PATH"] = std::string(test_paths::fake_tools) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        run.options.env["CORVANE_FAKE_TOOL_LOG"] = (home.root / "tools.log").string();
        run.options.env["CORVANE_FAKE_XDG_MIME_TOGGLES"] = row.toggled;
        run.options.argv = test_support::in_fuse_sandbox(home.root / "scratch", row.device,
                                                         test_support::FuseLibrary::file, run.options.argv);

        const ChildResult result = test_support::run_child(run.options);

        EXPECT_TRUE(test_support::installed(result, home));
        const std::string no_fuse = "env APPIMAGE_EXTRACT_AND_RUN=1 NO_CLEANUP=1 ";
        const std::string entry = read_file(home.entry_folder / "corvane-launcher.desktop");
        EXPECT_NE(entry.find("\nExec=" + (row.fuse_at_first ? "" : no_fuse) + "\"" + home.appimage.string() + "\" %u\n"),
                  std::string::npos)
            << entry;
        const std::vector<std::string> environment = lines_starting(read_file(home.launcher_record), "env:");
        for (const char* setting : {"APPIMAGE_EXTRACT_AND_RUN=1", "NO_CLEANUP=1"}) {
            EXPECT_EQ(std::find(environment.begin(), environment.end(), setting) != environment.end(),
                      !row.fuse_at_first)
                << setting;
        }
    }
}

TEST(InstallRun, StartedProgramsGetOnlyTheStandardStreams)
{
    // Large enough for four parallel ranges, so that the client has had connections on
    // several threads before the programs start.
    WholeRun run(Publication {.padding = 4 * 1048576});
    const Home& home = run.home;
    // The stand-in desktop tools come first on the PATH; they, the icon extraction and the
    // launcher note the descriptors they were started with.
    const char* path = std::getenv("PATH");
    run.options.env["PATH"] = std::string(test_paths::fake_tools) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    run.options.env["CORVANE_FAKE_TOOL_LOG"] = (home.root / "tools.log").string();
    run.options.env["CORVANE_FAKE_DESCRIPTORS"] = (home.root / "descriptors").string();

    const ChildResult result = test_support::run_child(run.options);

    EXPECT_EQ(result.exit_code(), 0) << result.err;
    ASSERT_EQ(run.build.appimage_ranges().size(), 5u);
    EXPECT_EQ(read_file(home.root / "descriptors"), "appimage-extract: 0 1 2\n"
                                                   "update-desktop-database: 0 1 2\n"
                                                   "xdg-mime: 0 1 2\n"
                                                   "launcher: 0 1 2\n");
}

TEST(InstallRun, BadSignatureKeepsThePreviousAppImageAndLeavesNothingBehind)
{
    const WholeRun run(Publication {.padding = 0, .signed_instead = "some other file"});
    run.home.install_previous("previous launcher");

    const ChildResult result = test_support::run_child(run.options);

    EXPECT_EQ(result.exit_code(), 1);
    EXPECT_EQ(result.err, error_screen("подпись установщика не сошлась"));
    const auto output = split_at_download(result.out);
    ASSERT_TRUE(output) << result.out;
    EXPECT_EQ(output->after, check_status);
    EXPECT_EQ(read_file(run.home.appimage), "previous launcher");
    EXPECT_FALSE(fs::exists(run.home.launcher_record));
    EXPECT_TRUE(fs::is_empty(run.home.setup_folder));
}

// The ways to the build that a player's network and the mirrors may take, each installing
// the same AppImage.
TEST(InstallRun, AFailedAttemptARedirectAndAnHttpsProxyStillInstall)
{
    const std::string old_place = "/files/old/CorvaneLauncher-3.1.4.AppImage";
    const auto retried = [](const fs::path& file) {
        FixtureReply probe;
        probe.file = file;
        // Half the file declared whole, and a reset before the last byte sent.
        FixtureReply broken = test_support::ok_reply(std::string(fs::file_size(file) / 2, 'b'));
        broken.declared_length = fs::file_size(file);
        broken.end = test_support::ConnectionEnd::reset;
        broken.stall_at = fs::file_size(file) / 2 - 1;
        broken.stall = std::chrono::milliseconds(200);
        FixtureReply whole;
        whole.file = file;
        return std::vector<FixtureReply> {probe, broken, whole};
    };
    const struct {
        const char* name;
        Publication publication;
        std::vector<std::string> ranges;  // of the requests for the AppImage's place
    } cases[] = {
        {"a whole-file attempt broken off, then one that completes", {.replies = retried}, {"bytes=0-0", "", ""}},
        {"the build list's address redirected to the AppImage's place",
         {.address = std::string("https://") + test_paths::storage_host + old_place,
          .other_routes = {{old_place, {test_support::redirect_reply(302, test_support::appimage_target)}}}},
         {"bytes=0-0", ""}},
        {"an https proxy with the test CA's certificate", {.proxy_tls = test_support::TlsVersions::any},
         {"bytes=0-0", ""}},
    };
    std::vector<Publication> publications;
    for (const auto& row : cases)
        publications.push_back(row.publication);
    const auto runs = test_support::make_together<WholeRun>(publications);
    std::vector<ChildOptions> options;
    for (const auto& run : runs)
        options.push_back(run->options);

    const std::vector<ChildResult> results = test_support::run_together(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(test_support::installed(results[i], runs[i]->home));
        EXPECT_TRUE(test_support::intact_launcher(runs[i]->home.appimage, runs[i]->build.appimage()));
        EXPECT_EQ(runs[i]->build.appimage_ranges(), cases[i].ranges);
        EXPECT_TRUE(fs::is_empty(runs[i]->home.setup_folder));
    }
}

// A build the mirror places on a foreign host, or sends there, is not fetched: the proxy is
// never asked for that host, and the earlier installation stays.
TEST(InstallRun, AForeignHostIsRefusedAndNothingIsFetchedFromIt)
{
    const std::string foreign = "https://downloads.example.com/CorvaneLauncher.AppImage";
    const struct {
        const char* name;
        Publication publication;
        std::string message;
    } cases[] = {
        // The source is judged failed, and the others are asked.
        {"named by the build list", {.address = foreign},
         "адрес не с наших серверов: " + foreign + "; сервер ответил 404 на https://storage.corvane.test/v2/latest.json; "
                                                   "сервер ответил 404 на https://corvane.test/launcher/v2/install.json"},
        {"redirected to",
         {.replies = [&foreign](const fs::path&) {
             return std::vector<FixtureReply> {test_support::redirect_reply(302, foreign)};
         }},
         "адрес не с наших серверов: " + foreign},
    };
    std::vector<Publication> publications;
    for (const auto& row : cases)
        publications.push_back(row.publication);
    const auto runs = test_support::make_together<WholeRun>(publications);
    std::vector<ChildOptions> options;
    for (const auto& run : runs) {
        run->home.install_previous("previous launcher");
        options.push_back(run->options);
    }

    const std::vector<ChildResult> results = test_support::run_together(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].exit_code(), 1);
        EXPECT_EQ(results[i].err, error_screen(cases[i].message));
        for (const auto& connect : runs[i]->build.connects())
            EXPECT_TRUE(connect.allowed) << connect.target;
        EXPECT_EQ(read_file(runs[i]->home.appimage), "previous launcher");
        EXPECT_FALSE(fs::exists(runs[i]->home.launcher_record));
        EXPECT_TRUE(fs::is_empty(runs[i]->home.setup_folder));
    }
}

TEST(InstallRun, RunAfterAFailedOneTakesTheLockNormally)
{
    // No fixture: every build-list source fails at once at the closed proxy port.
    const Home home;
    const ChildResult first = test_support::run_child(home.installer());
    const ChildResult second = test_support::run_child(home.installer());

    for (const ChildResult* result : {&first, &second}) {
        EXPECT_EQ(result->exit_code(), 1);
        EXPECT_EQ(result->out, std::string(title_line) + test_support::find_status);
        EXPECT_TRUE(result->err.starts_with("\nНе удалось установить Corvane Launcher.\n\nне достучаться до "))
            << result->err;
    }
    EXPECT_EQ(second.err, first.err);
    EXPECT_TRUE(fs::is_empty(home.setup_folder));
}

} // namespace
} // namespace corvane
