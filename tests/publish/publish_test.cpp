#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const fs::path keys = test_paths::keys;

// The installer's output without its progress lines, whose count depends on timing.
std::string without_progress(const std::string& out)
{
    std::string kept;
    std::size_t start = 0;
    while (start < out.size()) {
        // One past the line's break. A last line without one gives npos, which min turns into
        // size() - 1: for "a\nb" the ends are 2 and 3. The loop condition keeps size() - 1 from
        // wrapping on empty output.
        const std::size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
        if (out.compare(start, 2, "  ") != 0)
            kept.append(out, start, end - start);
        start = end;
    }
    return kept;
}

// A launcher build ready to be published: the stand-in AppImage under its release name.
class PublishTool : public ::testing::Test {
protected:
    PublishTool() { fs::copy_file(FAKE_APPIMAGE, appimage); }

    // Runs the test build of the publishing tool with its own HOME, whose setup folder it
    // uses for the signature and must leave empty.
    test_support::ChildResult publish(const std::vector<std::string>& arguments)
    {
        test_support::ChildOptions options;
        options.argv = {PUBLISH_TOOL};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        // nullopt removes the variable from the child: an inherited XDG_CACHE_HOME could put the
        // cache outside this HOME, where the check below would not look.
        options.env = {{"HOME", home.path().string()}, {"XDG_CACHE_HOME", std::nullopt}, {"TMPDIR", std::nullopt}};
        test_support::ChildResult result = test_support::run_child(options);
        const fs::path setup_folder = home / ".cache/corvane/setup";
        // A folder that was never made passes too. EXPECT is needed here because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(!fs::exists(setup_folder) || fs::is_empty(setup_folder)) << "the signing folder was left behind";
        return result;
    }

    // Declared before appimage, whose initialiser uses it; members are built in declaration order,
    // and the constructor's copy comes after them.
    test_support::TempDir folder;
    test_support::TempDir home;
    const fs::path appimage = folder / "CorvaneLauncher-2.5.0.AppImage";
};

TEST_F(PublishTool, InstallerInstallsThePublishedBuild)
{
    const std::string target = "/builds/CorvaneLauncher-2.5.0.AppImage";
    // The version is given with a leading v, yet the installer's output below has to show plain
    // 2.5.0.
    const test_support::ChildResult published =
        publish({appimage.string(), "v2.5.0", (keys / "update.key").string(), "https://storage.corvane.test" + target});
    ASSERT_EQ(published.exit_code(), 0) << published.err;

    test_support::FixtureReply file_reply;
    file_reply.file = appimage;
    test_support::HttpsFixture fixture({.routes = {{"/v2/install.json", {test_support::ok_reply(published.out)}},
                                              {target, {file_reply}}}});
    test_support::TempDir player_home;
    test_support::ChildOptions options = test_support::installer_options(player_home.path());
    // Has to follow installer_options(), which points HTTPS_PROXY at a closed port; the fixture's
    // proxy settings are laid over it.
    for (const auto& [name, value] : fixture.proxy_environment())
        options.env[name] = value;
    // The stand-in launcher ends at once instead of outliving the test.
    options.env["CORVANE_FAKE_RUN"] = "exit0";

    const test_support::ChildResult result = test_support::run_child(options);

    const fs::path installed = player_home / ".local/share/corvane-launcher/CorvaneLauncher.AppImage";
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(without_progress(result.out), "Corvane Launcher — установка\n"
                          "Ищем последнюю версию…\n"
                          "Скачиваем Corvane Launcher 2.5.0…\n"
                          "Проверяем подпись…\n"
                          "Устанавливаем…\n"
                          "Готово: " + installed.string() + "\n");
    EXPECT_EQ(test_support::read_file(installed), test_support::read_file(appimage));
}

TEST_F(PublishTool, RefusesWhatTheInstallerWouldRefuse)
{
    const std::string update_key = (keys / "update.key").string();
    struct Case {
        const char* name;
        std::string secret_key;
        std::string url;
        bool signs;       // whether minisign gets to sign before the refusal
        std::string last_line;
    };
    const Case cases[] = {
        {"foreign host", update_key, "https://downloads.example.com/CorvaneLauncher.AppImage", false,
         "адрес не с наших серверов: https://downloads.example.com/CorvaneLauncher.AppImage\n"},
        {"site host outside /launcher/", update_key, "https://corvane.test/files/CorvaneLauncher.AppImage", false,
         "адрес не с наших серверов: https://corvane.test/files/CorvaneLauncher.AppImage\n"},
        {"plain http", update_key, "http://storage.corvane.test/CorvaneLauncher.AppImage", false,
         "адрес не по https: http://storage.corvane.test/CorvaneLauncher.AppImage\n"},
        {"signed by the other key", (keys / "other.key").string(),
         "https://storage.corvane.test/CorvaneLauncher.AppImage", true, "подпись установщика не сошлась\n"},
        {"secret key missing", (folder / "no.key").string(), "https://storage.corvane.test/CorvaneLauncher.AppImage",
         true, "minisign не подписал " + appimage.string() + "\n"},
    };
    for (const Case& c : cases) {
        const test_support::ChildResult result = publish({appimage.string(), "2.5.0", c.secret_key, c.url});
        EXPECT_EQ(result.exit_code(), 1) << c.name;
        // No build list may come out of a refused run, where it could be mistaken for a good one.
        EXPECT_EQ(result.out, "") << c.name;
        // Once signing has begun only the start and the last line are fixed; what stands between
        // them is not compared.
        if (c.signs) {
            EXPECT_TRUE(result.err.starts_with("Подписываем " + appimage.string() + "…\n")) << c.name << ": " << result.err;
            EXPECT_TRUE(result.err.ends_with(c.last_line)) << c.name << ": " << result.err;
        } else {
            // Comparing the whole text also proves that the signing line was not printed, so the
            // address was refused first.
            EXPECT_EQ(result.err, c.last_line) << c.name;
        }
    }
}

} // namespace
} // namespace corvane
