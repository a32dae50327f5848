/*
 * Runs the installer as a child process in a temporary home, against a fixture server with no
 * routes of its own, and pins down how it gives up: both output streams, the exit code, the number
 * of requests and the state of the disk afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

TEST(SetupRunBuildList, NoSourceAnswersWithAList)
{
    testing::HttpsFixture fixture;
    testing::TempDir home;
    testing::ChildOptions options = testing::installer_options(home.path());
    // The fixture's proxy settings go into the child's environment only; they send its requests to
    // the fixture.
    for (const auto& [name, value] : fixture.proxy_environment())
        options.env[name] = value;

    const testing::ChildResult result = testing::run_child(options);

    EXPECT_EQ(result.out, "Corvane Launcher — установка\nИщем последнюю версию…\n");
    EXPECT_EQ(result.err,
              "\nНе удалось установить Corvane Launcher.\n\n"
              "сервер ответил 404 на https://storage.corvane.test/v2/install.json; "
              "сервер ответил 404 на https://storage.corvane.test/v2/latest.json; "
              "сервер ответил 404 на https://corvane.test/launcher/v2/install.json\n\n"
              "Проверьте подключение к интернету и антивирус, затем запустите установщик ещё раз. "
              "Если не помогает — скачайте полный установщик на странице corvane.test/launcher.\n");
    EXPECT_EQ(result.exit_code(), 1);
    // One request for each address named in the message: a source that answers 404 is not asked
    // again.
    EXPECT_EQ(fixture.requests().size(), 3u);
    // Neither the lock file nor the working folder is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(home / ".cache/corvane/setup"));
}

} // namespace
} // namespace corvane
