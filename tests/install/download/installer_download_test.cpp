// The download stage's choice of way and its installer file: a parallel attempt that fails in
// one chunk gives way to the plain download without a word, and either way makes the
// installer file new, whatever stood at its name before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/download_network.h"

namespace corvane {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

FixtureReply partial_reply(std::string body, std::string content_range = "bytes 0-1048575/4194304")
{
    FixtureReply reply = test_support::ok_reply(std::move(body));
    reply.status = 206;
    if (!content_range.empty())
        reply.headers = {{"Content-Range", std::move(content_range)}};
    return reply;
}

FixtureReply with_ranges(FixtureReply reply, RangeAnswer ranges)
{
    reply.ranges = ranges;
    return reply;
}

TEST(ParallelDownloadFallback, OneBadChunkGivesWayToThePlainDownloadSilently)
{
    TempDir files;
    const std::string bytes = varied_bytes(4 * mib, 11);
    write_file(files / "launcher", bytes);
    const FixtureReply good = file_reply(files / "launcher");
    const struct {
        const char* name;
        FixtureReply bad;
    } cases[] = {
        {"200 with the whole file", file_reply(files / "launcher", false)},
        {"one byte more than the chunk", partial_reply(std::string(mib + 1, 'z'))},
        {"less than the chunk", partial_reply(std::string(1000, 'z'))},
        // The right number of bytes, but not said to be the chunk's.
        {"no Content-Range", partial_reply(std::string(mib, 'z'), "")},
        {"a Content-Range of another file", partial_reply(std::string(mib, 'z'), "bytes 0-1048575/4194305")},
        // Answers made from the request's own range, whichever chunk asked: the bytes asked
        // for, said to be of a longer file; and as many bytes from a neighbouring offset, said
        // to start there.
        {"the chunk's range in another file", with_ranges(good, RangeAnswer::other_total)},
        {"the chunk's last offset from another first one", with_ranges(good, RangeAnswer::other_first)},
    };
    FixtureOptions options;
    // The probe, three good chunks, one bad one (whichever request comes fourth), then the
    // plain download.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        options.routes["/case" + std::to_string(i)] = {good, good, good, good, cases[i].bad, good};
    DownloadNetwork network(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string target = "/case" + std::to_string(i);
        const std::string before = network.console_text();
        const auto downloaded = network.download(target);
        ASSERT_TRUE(downloaded) << downloaded.error().message;
        EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), bytes));

        std::vector<RangedRequest> seen;
        for (const RangedRequest& request : network.requests()) {
            if (request.target == target)
                seen.push_back(request);
        }
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen.front().range, "bytes=0-0");
        EXPECT_EQ(seen.back().range, "");
        for (std::size_t chunk = 1; chunk < 5; ++chunk)
            EXPECT_TRUE(seen[chunk].range.starts_with("bytes=") && seen[chunk].range != "bytes=0-0");

        const std::string printed = network.console_text().substr(before.size());
        const std::string status = "Скачиваем Corvane Launcher 2.5.0…\n";
        ASSERT_TRUE(printed.starts_with(status)) << printed;
        EXPECT_TRUE(test_support::only_progress_lines(std::string_view(printed).substr(status.size()))) << printed;
    }
}

TEST(InstallerDownload, ALinkAtItsNameIsReplacedNeverWrittenThrough)
{
    TempDir files;
    const std::string small = varied_bytes(300000, 31);
    const std::string large = varied_bytes(5 * mib, 32);
    write_file(files / "small", small);
    write_file(files / "large", large);
    const struct {
        const char* name;
        const char* path;
        const std::string& bytes;
        bool dangling;  // the link points at a file that does not exist
    } cases[] = {
        {"whole-file download", "/small", small, false},
        {"whole-file download, dangling link", "/small", small, true},
        {"parallel download", "/large", large, false},
        {"parallel download, dangling link", "/large", large, true},
    };
    FixtureOptions options;
    options.routes["/small"] = {file_reply(files / "small", false)};
    options.routes["/large"] = {file_reply(files / "large")};
    DownloadNetwork network(options);

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir elsewhere;
        const fs::path victim = elsewhere / "victim";
        if (!row.dangling)
            write_file(victim, "not to be touched");
        const fs::path installer = network.work / "corvane-launcher.AppImage";
        fs::remove(installer);
        fs::create_symlink(victim, installer);

        const auto downloaded = network.download(row.path);

        ASSERT_TRUE(downloaded) << downloaded.error().message;
        EXPECT_FALSE(fs::is_symlink(*downloaded));
        EXPECT_TRUE(same_bytes(read_file(*downloaded), row.bytes));
        if (row.dangling)
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        else
            EXPECT_EQ(read_file(victim), "not to be touched");
    }
}

} // namespace
} // namespace corvane
