// The download stage, run in this process against a server that fails every request in a
// different way, must close every descriptor it opened: files, connections, libcurl's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/status_console.h"
#include "install/build_list/build_entry.h"
#include "install/download/installer_download.h"
#include "install/net/http_client.h"
#include "support/client_process.h"
#include "support/https_fixture.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ConnectionEnd;
using test_support::FixtureOptions;
using test_support::FixtureReply;

constexpr std::size_t file_size = 5 * 1048576;
constexpr std::size_t chunk_size = file_size / 4;

// This process's open descriptors and what they refer to, but for the listing's own.
std::map<int, std::string> open_descriptors()
{
    const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::map<int, std::string> open;
    for (const auto& entry : fs::directory_iterator(listing)) {
        std::error_code gone;
        const fs::path target = fs::read_symlink(entry.path(), gone);
        if (!gone && target != listing)
            open[std::stoi(entry.path().filename().string())] = target.string();
    }
    return open;
}

std::string listed(const std::map<int, std::string>& descriptors)
{
    std::string text;
    for (const auto& [fd, target] : descriptors)
        text += " " + std::to_string(fd) + "->" + target;
    return text;
}

// `sent` bytes with the status and declared length given; the connection ends as `end` says,
// after a pause before the last byte so that a reset comes in the middle of the body.
FixtureReply failing(int status, std::size_t sent, std::uint64_t declared, ConnectionEnd end)
{
    FixtureReply reply = test_support::ok_reply(std::string(sent, 'f'));
    reply.status = status;
    reply.declared_length = declared;
    reply.end = end;
    if (sent > 0) {
        reply.stall_at = sent - 1;
        reply.stall = 100ms;
    }
    return reply;
}

TEST(DescriptorLeak, FailedParallelAndWholeFileAttemptsCloseWhatTheyOpened)
{
    test_support::TempDir files;
    test_support::write_file(files / "launcher", std::string(file_size, 'L'));
    FixtureReply probe;
    probe.file = files / "launcher";
    FixtureOptions options;
    // The probe learns the size; the four chunks (in whatever order their requests come) and
    // the three plain attempts fail, each in its own way, and every connection ends with them.
    options.routes["/launcher"] = {
        probe,
        failing(206, chunk_size / 2, chunk_size, ConnectionEnd::reset),
        failing(206, chunk_size / 2, chunk_size, ConnectionEnd::close),
        failing(206, chunk_size + 1, chunk_size + 1, ConnectionEnd::close),
        failing(200, 0, 0, ConnectionEnd::close),
        failing(200, 10, 1073741825, ConnectionEnd::close),
        failing(200, file_size / 2, file_size, ConnectionEnd::close),
        failing(200, file_size / 2, file_size, ConnectionEnd::reset),
    };
    test_support::HttpsFixture fixture(options);
    const test_support::ScopedEnvironment environment(fixture.proxy_environment());
    const HttpClient client = HttpClient::create().value();
    char* printed = nullptr;
    std::size_t printed_size = 0;
    std::FILE* out = ::open_memstream(&printed, &printed_size);
    ASSERT_NE(out, nullptr);
    const test_support::TempDir work;
    const BuildEntry build {"2.5.0", "https://" + std::string(test_paths::storage_host) + "/launcher", "unused"};

    const std::map<int, std::string> before = open_descriptors();
    {
        StatusConsole console(out);
        const auto downloaded = InstallerDownload::run(console, client, build, work.path());
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().message, "загрузка оборвалась: request or response body error");
    }
    const std::map<int, std::string> after = open_descriptors();

    EXPECT_EQ(fixture.requests().size(), 8u);
    EXPECT_EQ(after, before) << "before:" << listed(before) << "\nafter:" << listed(after);
    EXPECT_TRUE(fs::is_empty(work.path()));
    std::fclose(out);
    std::free(printed);
}

} // namespace
} // namespace corvane
