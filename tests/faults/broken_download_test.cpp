// Whole runs against a server whose AppImage downloads break off on every attempt, stall for
// a while and then go on, or come from the wrong offset.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/published_build.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::ConnectionEnd;
using test_support::FixtureReply;
using test_support::Publication;
using test_support::WholeRun;

constexpr std::size_t mib = 1048576;
constexpr std::size_t large_padding = 5 * mib;  // over the 4 MiB from which ranges are fetched in parallel

// Half of `length` bytes, declared as all of them, then the connection ends as `end` says.
// Before a reset the last byte waits, so that the client has taken in the head and the
// rest first and sees the reset in the middle of the body.
FixtureReply broken_reply(int status, std::size_t length, ConnectionEnd end)
{
    FixtureReply reply = test_support::ok_reply(std::string(length / 2, 'b'));
    reply.status = status;
    reply.declared_length = length;
    reply.end = end;
    if (end == ConnectionEnd::reset) {
        reply.stall_at = length / 2 - 1;
        reply.stall = 200ms;
    }
    return reply;
}

// Every request for the AppImage breaks off in the middle of its body. With a file large
// enough for the parallel attempt, the probe learns the size first and the four chunks break
// off as well.
test_support::AppImageReplies breaking_every_attempt(std::size_t padding, ConnectionEnd end)
{
    return [padding, end](const std::filesystem::path& file) {
        const std::size_t size = std::filesystem::file_size(file);
        if (padding < large_padding)
            return std::vector<FixtureReply> {broken_reply(200, size, end)};
        FixtureReply probe;
        probe.file = file;
        const FixtureReply chunk = broken_reply(206, (size + 3) / 4, end);
        return std::vector<FixtureReply> {probe, chunk, chunk, chunk, chunk, broken_reply(200, size, end)};
    };
}

TEST(BrokenDownload, AConnectionThatBreaksOffEveryTimeFailsWithTheLastAttemptsText)
{
    const struct {
        const char* name;
        std::size_t padding;
        ConnectionEnd end;
        const char* message;
    } cases[] = {
        {"clean close, whole file", 0, ConnectionEnd::close, "загрузка оборвалась на середине"},
        {"reset, whole file", 0, ConnectionEnd::reset, "загрузка оборвалась: request or response body error"},
        {"reset, parallel first", large_padding, ConnectionEnd::reset,
         "загрузка оборвалась: request or response body error"},
    };
    const std::string previous = test_support::stand_in_appimage(3);
    std::vector<Publication> publications;
    for (const auto& row : cases)
        publications.push_back({.padding = row.padding, .replies = breaking_every_attempt(row.padding, row.end)});
    const auto runs = test_support::make_together<WholeRun>(publications);
    std::vector<ChildOptions> options;
    for (const auto& run : runs) {
        run->home.install_previous(previous);
        options.push_back(run->options);
    }

    const std::vector<ChildResult> results = test_support::run_together(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ChildResult& result = results[i];
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(result.err, test_support::error_screen(cases[i].message));
        EXPECT_TRUE(test_support::ended_in_download(result.out));
        // Three plain attempts after the probe (and the four chunks, when there were any).
        const std::vector<std::string> ranges = runs[i]->build.appimage_ranges();
        const std::size_t chunks = cases[i].padding < large_padding ? 0 : 4;
        ASSERT_EQ(ranges.size(), 1 + chunks + 3);
        EXPECT_EQ(ranges.front(), "bytes=0-0");
        for (std::size_t plain = 1 + chunks; plain < ranges.size(); ++plain)
            EXPECT_EQ(ranges[plain], "");
        EXPECT_TRUE(test_support::empty_or_absent(runs[i]->home.setup_folder));
        EXPECT_TRUE(test_support::intact_launcher(runs[i]->home.appimage, previous));
        EXPECT_FALSE(std::filesystem::exists(runs[i]->home.launcher_record));
    }
}

TEST(BrokenDownload, ABodyThatStallsAndGoesOnIsInstalled)
{
    const struct {
        const char* name;
        std::size_t padding;
    } cases[] = {
        {"whole file", 0},
        {"four chunks, each stalling", large_padding},
    };
    // An eighth of the file into every body: beyond the probe's single byte, inside the whole
    // file and inside each of the four chunks.
    const auto stalling = test_support::pausing_replies(8, 1500ms);
    std::vector<Publication> publications;
    for (const auto& row : cases)
        publications.push_back({.padding = row.padding, .replies = stalling});
    const auto runs = test_support::make_together<WholeRun>(publications);
    std::vector<ChildOptions> options;
    for (const auto& run : runs) {
        run->home.install_previous(test_support::stand_in_appimage(3));
        options.push_back(run->options);
    }

    const std::vector<ChildResult> results = test_support::run_together(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const WholeRun& run = *runs[i];
        EXPECT_TRUE(test_support::installed(results[i], run.home));
        // Nothing was retried: the probe, then the file in one piece or in four.
        EXPECT_EQ(run.build.appimage_ranges().size(), cases[i].padding < large_padding ? 2u : 5u);
        EXPECT_TRUE(test_support::intact_launcher(run.home.appimage, run.build.appimage()));
        EXPECT_TRUE(test_support::empty_or_absent(run.home.setup_folder));
    }
}

TEST(BrokenDownload, AMirrorThatServesEveryRangeFromTheStartIsInstalledWhole)
{
    // The probe's range starts at 0 and is answered rightly; every chunk gets the bytes from
    // the start of the file and a Content-Range that says so.
    const auto from_start = [](const std::filesystem::path& file) {
        FixtureReply reply;
        reply.file = file;
        reply.ranges = test_support::RangeAnswer::from_start;
        return std::vector<FixtureReply> {reply};
    };
    const WholeRun run(Publication {.padding = large_padding, .replies = from_start});

    const ChildResult result = test_support::run_child(run.options);

    EXPECT_TRUE(test_support::installed(result, run.home));
    // The probe, the four chunks, then the whole file in one plain request.
    const std::vector<std::string> ranges = run.build.appimage_ranges();
    ASSERT_EQ(ranges.size(), 6u);
    EXPECT_EQ(ranges.front(), "bytes=0-0");
    EXPECT_EQ(ranges.back(), "");
    EXPECT_TRUE(test_support::intact_launcher(run.home.appimage, run.build.appimage()));
    EXPECT_TRUE(test_support::empty_or_absent(run.home.setup_folder));
}

} // namespace
} // namespace corvane
