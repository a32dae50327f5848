// How the size probe chooses between the parallel attempt and the plain download, seen on the
// wire: which requests carry which Range, where they go, and what ends up in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/text_format.h"
#include "install/download/installer_download.h"
#include "install/download/size_probe.h"
#include "support/download_network.h"
#include "test_paths.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// The chunk ranges of these tests all start with different digits, so text order is offset order.
void sort_by_range(std::vector<RangedRequest>::iterator first, std::vector<RangedRequest>::iterator last)
{
    std::sort(first, last, [](const RangedRequest& a, const RangedRequest& b) { return a.range < b.range; });
}

// The requests for one target, the four chunk requests (which race each other) sorted by Range.
std::vector<RangedRequest> requests_for(const DownloadNetwork& network, std::string_view target)
{
    std::vector<RangedRequest> found;
    // One network serves several rows of a test, so its log also holds the requests of other
    // targets.
    for (const RangedRequest& request : network.requests()) {
        if (request.target == target)
            found.push_back(request);
    }
    // Index 0 is the probe and stays first; 1 to 4 are the chunks, and a plain download after them
    // would keep its place. A shorter list, such as the probe and one plain request, has no set of
    // four chunks and keeps its order of arrival.
    if (found.size() >= 5)
        sort_by_range(found.begin() + 1, found.begin() + 5);
    return found;
}

// The log expected of a parallel download: the probe's one-byte range, then the chunks in offset
// order. The connection is not filled in, as comparing two requests looks at the target and the
// Range but not at the connection.
std::vector<RangedRequest> chunked(std::string_view target, std::vector<std::string> chunk_ranges)
{
    std::vector<RangedRequest> expected = {{std::string(target), "bytes=0-0"}};
    for (std::string& range : chunk_ranges)
        expected.push_back({std::string(target), std::move(range)});
    return expected;
}

// The log expected when the plain download follows the probe directly; an empty range stands for a
// request without a Range header.
std::vector<RangedRequest> plain(std::string_view target)
{
    return {{std::string(target), "bytes=0-0"}, {std::string(target), ""}};
}

// Both ends are inclusive, so each range is 1048576 bytes long and the last one ends at 4194303,
// one below the total.
const std::vector<std::string> four_mib_chunks = {"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-3145727",
                                                  "bytes=3145728-4194303"};

// Uses 10 MiB, far above the parallel threshold, so it is the 200 answer to the probe and not the
// size that leads to the plain download.
TEST(DownloadWithoutRanges, ProbeAnsweredWholeIsDroppedAndOnePlainRequestFollows)
{
    TempDir files;
    const std::string bytes = varied_bytes(10 * mib);
    write_file(files / "launcher", bytes);
    // The plain download's first TLS record is held back alone, so the first progress piece
    // is 16 KiB; every later piece is a whole number of 16 KiB records.
    FixtureReply whole = file_reply(files / "launcher", false);
    whole.stall_at = 16384;
    whole.stall = 300ms;
    FixtureOptions options;
    // Replies are handed out in order of arrival: the first goes to the probe, the stalled one to
    // the plain download.
    options.routes["/launcher"] = {file_reply(files / "launcher", false), whole};
    DownloadNetwork network(options);

    const auto downloaded = network.download("/launcher", "3.0.1");

    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(*downloaded, network.work.path() / "corvane-launcher.AppImage");
    EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), bytes));
    const std::vector<RangedRequest> seen = network.requests();
    EXPECT_EQ(seen, plain("/launcher"));
    // The probe's 200 body was not read to its end: its connection was not reused.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].connection, seen[1].connection);
    // A line appears for each further ten percent, and sizes are counted in units of 1048576
    // bytes, so each step here is 1.0. The 0% line comes from the first piece: 16384 of 10485760
    // bytes is about 0.16 percent.
    EXPECT_EQ(network.console_text(), "Скачиваем Corvane Launcher 3.0.1…\n"
                                      "  0%  0.0 из 10.0 МБ\n"
                                      "  10%  1.0 из 10.0 МБ\n"
                                      "  20%  2.0 из 10.0 МБ\n"
                                      "  30%  3.0 из 10.0 МБ\n"
                                      "  40%  4.0 из 10.0 МБ\n"
                                      "  50%  5.0 из 10.0 МБ\n"
                                      "  60%  6.0 из 10.0 МБ\n"
                                      "  70%  7.0 из 10.0 МБ\n"
                                      "  80%  8.0 из 10.0 МБ\n"
                                      "  90%  9.0 из 10.0 МБ\n"
                                      "  100%  10.0 из 10.0 МБ\n");
}

// The probe's reply is made up, while later requests get the real file. The bytes therefore come
// out right either way, and the request log is what shows which way was taken.
TEST(DownloadProbe, ContentRangeTotalDecidesTheWay)
{
    TempDir files;
    // Exactly the smallest size that goes in chunks, so a row with a readable total of 4194304
    // must take the parallel way.
    const std::string bytes = varied_bytes(4 * mib, 2);
    write_file(files / "launcher", bytes);
    const struct {
        // Nothing here means the header is left out altogether, not sent empty.
        std::optional<std::string> content_range;
        bool parallel;
    } cases[] = {
        {"bytes 0-0/*", false},
        {"bytes */*", false},
        {"bytes */4194304", true},  // only the text after the last slash counts
        {"bytes 0-0/0", false},
        {"bytes 0-0/1073741825", false},  // declared only; the plain download gets the real file
        {"4194304", true},                // no slash: the whole value is the total
        {"bytes 0-0/ +4194304\t", true},
        {"bytes 0-0/-4194304", false},
        {std::nullopt, false},
    };
    FixtureOptions options;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        FixtureReply probe = test_support::ok_reply("x");
        probe.status = 206;
        if (cases[i].content_range)
            probe.headers = {{"Content-Range", *cases[i].content_range}};
        // The first reply is used up by the probe; the second is repeated for what follows, be it
        // one plain request or four chunks.
        options.routes["/case" + std::to_string(i)] = {probe, file_reply(files / "launcher")};
    }
    DownloadNetwork network(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].content_range.value_or("(no Content-Range)"));
        const std::string target = "/case" + std::to_string(i);
        const auto downloaded = network.download(target);
        ASSERT_TRUE(downloaded) << downloaded.error().message;
        EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), bytes));
        EXPECT_EQ(requests_for(network, target), cases[i].parallel ? chunked(target, four_mib_chunks) : plain(target));
    }
}

// Calls the probe directly, without a download, to see the reason and detail of a miss, and asks
// goes_in_parts about the same result.
TEST(DownloadProbe, SaysWhyItGaveNoTotal)
{
    using Reason = SizeProbeMiss::Reason;
    // ok_reply comes with status 200, so the helper turns it into a 206, with or without a
    // Content-Range.
    const auto partial = [](std::optional<std::string> content_range) {
        FixtureReply reply = test_support::ok_reply("x");
        reply.status = 206;
        if (content_range)
            reply.headers = {{"Content-Range", *content_range}};
        return reply;
    };
    // The header carries a usable total, yet the row expects not_partial: the status is judged
    // first, and only a 206 gets its Content-Range read. The 203 reply below shows the same for
    // another success status.
    FixtureReply whole_with_range = test_support::ok_reply("x");
    whole_with_range.headers = {{"Content-Range", "bytes 0-0/4194304"}};
    FixtureReply accepted = partial("bytes 0-0/4194304");
    accepted.status = 203;
    const struct {
        const char* name;
        FixtureReply reply;
        std::optional<Reason> reason;  // nothing: a total
        // What the detail holds depends on the reason: the error text for a failed fetch, the
        // status for a reply that is not partial, the raw header value for an unusable total, and
        // the number itself for one out of range. The {} stands for the address, which is put
        // together in the loop.
        std::string detail;            // or the total, in decimal
        bool in_parts;
    } cases[] = {
        {"not served", test_support::status_reply(404), Reason::fetch_failed, "сервер ответил 404 на {}", false},
        {"range ignored", whole_with_range, Reason::not_partial, "200", false},
        {"another 2xx", accepted, Reason::not_partial, "203", false},
        {"no Content-Range", partial(std::nullopt), Reason::no_content_range, "", false},
        {"no total", partial("bytes 0-0/*"), Reason::no_usable_total, "bytes 0-0/*", false},
        {"signed total", partial("bytes 0-0/-5"), Reason::no_usable_total, "bytes 0-0/-5", false},
        {"nothing", partial("bytes 0-0/0"), Reason::total_out_of_range, "0", false},
        {"above 1 GiB", partial("bytes 0-0/1073741825"), Reason::total_out_of_range, "1073741825", false},
        {"1 GiB", partial("bytes 0-0/1073741824"), std::nullopt, "1073741824", true},
        {"a byte below 4 MiB", partial("bytes 0-0/4194303"), std::nullopt, "4194303", false},
        {"one byte", partial("bytes 0-0/1"), std::nullopt, "1", false},
    };
    FixtureOptions options;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        options.routes["/case" + std::to_string(i)] = {cases[i].reply};
    DownloadNetwork network(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string address = std::string("https://") + test_paths::storage_host + "/case" + std::to_string(i);
        const SizeProbe probe = probe_size(network.client, address);
        // Asked before the branch because it takes a failed probe too and must then say no. A
        // usable total is not enough for a yes: 4194303 passes the probe but is one byte short of
        // going in parts, while 1073741824, the upper limit, still does.
        EXPECT_EQ(InstallerDownload::goes_in_parts(probe), cases[i].in_parts);
        if (!cases[i].reason) {
            ASSERT_TRUE(probe) << probe.error().detail;
            EXPECT_EQ(std::to_string(probe->total), cases[i].detail);
            // No row redirects, so the final address must be the one asked for.
            EXPECT_EQ(probe->final_address.href(), address);
            continue;
        }
        ASSERT_FALSE(probe) << probe->total;
        EXPECT_EQ(probe.error().reason, *cases[i].reason);
        // Fills the address into the fetch error; the other details have no {} and come through
        // unchanged.
        EXPECT_EQ(probe.error().detail, format_text(cases[i].detail, {address}));
    }
}

// Tries real files one byte below, at and one byte above the threshold, and checks the ranges sent
// as well as the choice.
TEST(DownloadProbe, FourMebibytesIsTheSmallestParallelTotal)
{
    const struct {
        std::size_t size;
        // For 4 MiB + 1 the chunk size rounds up to 1048577, so each range starts one byte later
        // than the one before would suggest from an even split, and the last is three bytes
        // shorter than the others.
        std::vector<std::string> chunk_ranges;  // empty: the plain download
    } cases[] = {
        {4 * mib - 1, {}},
        {4 * mib, four_mib_chunks},
        {4 * mib + 1,
         {"bytes=0-1048576", "bytes=1048577-2097153", "bytes=2097154-3145730", "bytes=3145731-4194304"}},
    };
    TempDir files;
    FixtureOptions options;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::filesystem::path file = files / ("launcher" + std::to_string(i));
        // The seed depends on the row, so the files differ in content too, and the same call
        // further down rebuilds the expected bytes.
        write_file(file, varied_bytes(cases[i].size, 3 + i));
        // The chunk replies wait until all four requests are in: they must be in flight at once.
        FixtureReply together = file_reply(file);
        together.gather = 4;
        // The probe comes alone, and so does the plain request of the smallest file. Neither may
        // get the gathering reply, which waits for four requests.
        options.routes["/case" + std::to_string(i)] = {file_reply(file), cases[i].chunk_ranges.empty() ? file_reply(file)
                                                                                                       : together};
    }
    DownloadNetwork network(options);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].size);
        const std::string target = "/case" + std::to_string(i);
        const auto downloaded = network.download(target);
        ASSERT_TRUE(downloaded) << downloaded.error().message;
        EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), varied_bytes(cases[i].size, 3 + i)));
        const std::vector<RangedRequest> seen = requests_for(network, target);
        if (cases[i].chunk_ranges.empty()) {
            EXPECT_EQ(seen, plain(target));
            continue;
        }
        EXPECT_EQ(seen, chunked(target, cases[i].chunk_ranges));
        // Starts from index 1 to leave out the probe, whose connection is not part of this check.
        // Four distinct numbers mean that no two chunks shared a connection.
        std::set<int> connections;
        for (std::size_t chunk = 1; chunk < seen.size(); ++chunk)
            connections.insert(seen[chunk].connection);
        EXPECT_EQ(connections.size(), 4u);
    }
}

// The chunks go straight to the address where the probe ended up, without passing the redirect
// again. The plain download begins at the original address and is redirected anew.
TEST(DownloadProbe, ChunksFollowTheProbesRedirectAndThePlainDownloadStartsOver)
{
    TempDir files;
    const std::string bytes = varied_bytes(4 * mib, 7);
    write_file(files / "launcher", bytes);
    // Honours a Range, so the same reply can serve the probe, a chunk and, when no Range is sent,
    // the whole file.
    const FixtureReply chunk = file_reply(files / "launcher");
    FixtureOptions options;
    // Serves both passes through this address, the probe's and the plain download's.
    options.routes["/start"] = {test_support::redirect_reply(302, "/moved")};
    // One chunk request is answered with the whole file, so the plain download follows.
    options.routes["/moved"] = {chunk, chunk, chunk, chunk, file_reply(files / "launcher", false), chunk};
    DownloadNetwork network(options);

    const auto downloaded = network.download("/start");

    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_TRUE(test_support::same_bytes(read_file(*downloaded), bytes));
    std::vector<RangedRequest> seen = network.requests();
    // Two requests for the redirected probe, four chunks, and two for the redirected plain
    // download.
    ASSERT_EQ(seen.size(), 8u);
    // The chunks sit at indexes 2 to 5, after both probe requests. requests_for does not fit here,
    // since it keeps a single target and this check needs the order across two.
    sort_by_range(seen.begin() + 2, seen.begin() + 6);
    const std::vector<RangedRequest> expected = {
        {"/start", "bytes=0-0"},          {"/moved", "bytes=0-0"},
        {"/moved", four_mib_chunks[0]},   {"/moved", four_mib_chunks[1]},
        {"/moved", four_mib_chunks[2]},   {"/moved", four_mib_chunks[3]},
        {"/start", ""},                   {"/moved", ""},
    };
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace corvane
