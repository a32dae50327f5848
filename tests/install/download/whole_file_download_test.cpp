// The plain download: bodies without a declared length, bodies that end early, and the three
// attempts with their pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "install/download/whole_file_download.h"
#include "support/download_network.h"
#include "test_paths.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::ConnectionEnd;
using test_support::DownloadNetwork;
using test_support::file_reply;
using test_support::FixtureOptions;
using test_support::FixtureReply;
using test_support::ok_reply;
using test_support::RangedRequest;
using test_support::read_file;
using test_support::TempDir;
using test_support::varied_bytes;
using test_support::write_file;

const std::string status_line = "Скачиваем Corvane Launcher 2.5.0…\n";

// A server without range support answers the probe with a plain 200.
FixtureReply probe_without_ranges() { return ok_reply("no ranges here"); }

// Declares twice the bytes it sends, then closes the connection cleanly.
FixtureReply short_body()
{
    FixtureReply reply = ok_reply(std::string(100000, 's'));
    reply.declared_length = 200000;
    return reply;
}

// Declares twice the bytes it sends and resets the connection after them; the pause before
// the last byte lets the client take in the head and most of the body first.
FixtureReply reset_body()
{
    FixtureReply reply = ok_reply(std::string(100000, 'r'));
    reply.declared_length = 200000;
    reply.end = ConnectionEnd::reset;
    reply.stall_at = 99999;
    reply.stall = 200ms;
    return reply;
}

FixtureReply declared_over_limit()
{
    FixtureReply reply = ok_reply("tiny");
    reply.declared_length = 1073741825;
    return reply;
}

// Everything after the stage's status line; fails the test when the line is missing.
std::string after_status_line(const std::string& printed)
{
    EXPECT_TRUE(printed.starts_with(status_line)) << printed;
    return printed.starts_with(status_line) ? printed.substr(status_line.size()) : printed;
}

TEST(WholeFileDownload, WithoutDeclaredLengthNoProgressIsDrawn)
{
    TempDir files;
    const std::string bytes = varied_bytes(300000, 21);
    write_file(files / "launcher", bytes);
    FixtureReply unmeasured = file_reply(files / "launcher");
    unmeasured.omit_length = true;
    FixtureOptions options;
    options.routes["/launcher"] = {probe_without_ranges(), unmeasured};
    DownloadNetwork network(options);

    const auto downloaded = network.download("/launcher");

    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), bytes));
    EXPECT_EQ(network.console_text(), status_line);
}

TEST(WholeFileDownload, ThreeFailedAttemptsShowOnlyTheLastText)
{
    const struct {
        const char* name;
        std::vector<FixtureReply> attempts;
        std::string message;
    } cases[] = {
        {"ends short", {declared_over_limit(), test_support::status_reply(503), short_body()},
         "загрузка оборвалась на середине"},
        {"reset", {short_body(), test_support::status_reply(404), reset_body()},
         "загрузка оборвалась: request or response body error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureOptions options;
        options.routes["/launcher"] = {probe_without_ranges()};
        options.routes["/launcher"].insert(options.routes["/launcher"].end(), c.attempts.begin(), c.attempts.end());
        DownloadNetwork network(options);

        const auto started = std::chrono::steady_clock::now();
        const auto downloaded = network.download("/launcher");
        const auto elapsed = std::chrono::steady_clock::now() - started;

        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().message, c.message);
        // Two pauses of two seconds between the three attempts.
        EXPECT_GE(elapsed, 4s);
        const std::vector<RangedRequest> expected = {
            {"/launcher", "bytes=0-0"}, {"/launcher", ""}, {"/launcher", ""}, {"/launcher", ""}};
        EXPECT_EQ(network.requests(), expected);
        EXPECT_TRUE(network.work_entries().empty());
        // The attempts that got a body drew progress; nothing else is printed.
        EXPECT_TRUE(test_support::only_progress_lines(after_status_line(network.console_text())));
    }
}

TEST(WholeFileDownload, SecondAttemptSucceedsWithoutAWord)
{
    TempDir files;
    const std::string bytes = varied_bytes(300000, 22);
    write_file(files / "launcher", bytes);
    FixtureOptions options;
    options.routes["/launcher"] = {probe_without_ranges(), short_body(), file_reply(files / "launcher")};
    DownloadNetwork network(options);

    const auto started = std::chrono::steady_clock::now();
    const auto downloaded = network.download("/launcher");

    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    // The second attempt started from an empty file: nothing of the first one's bytes is left.
    EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), bytes));
    EXPECT_EQ(network.requests().size(), 3u);
    EXPECT_TRUE(test_support::only_progress_lines(after_status_line(network.console_text())));
}

// The maker's check gives its client a deadline: an attempt that it would refuse is not
// waited for.
TEST(WholeFileDownload, NoPauseForAnAttemptTheClientWouldRefuse)
{
    FixtureOptions options;
    options.routes["/launcher"] = {test_support::status_reply(503)};
    DownloadNetwork network(options);
    // Time for a second attempt after one pause, none for a third after another.
    const HttpClient client =
        HttpClient::create(HttpLimits {.deadline = std::chrono::steady_clock::now() + 3s}).value();
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> nowhere(std::fopen("/dev/null", "w"), &std::fclose);
    StatusConsole console(nowhere.get());
    const std::string address = std::string("https://") + test_paths::storage_host + "/launcher";

    const auto started = std::chrono::steady_clock::now();
    const auto downloaded = download_whole_file(console, client, address, network.work / "installer");
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, "сервер ответил 503 на " + address);
    EXPECT_EQ(network.requests().size(), 2u);
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 3s);
}

} // namespace
} // namespace corvane
