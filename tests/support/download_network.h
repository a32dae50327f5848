#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/net/http_client.h"
#include "support/client_process.h"
#include "support/https_fixture.h"
#include "support/same_bytes.h"
#include "support/temp_home.h"

namespace corvane::test_support {

// Sizes in these tests are counted in MiB, as the download's chunk thresholds are.
inline constexpr std::size_t mib = 1048576;

// `size` bytes that differ from one offset to the next, so that a byte landing at the wrong
// place shows.
[[nodiscard]] std::string varied_bytes(std::size_t size, unsigned seed = 1);

// Serves `file`; with `ranges` a Range request gets 206 and Content-Range, without it 200
// and the whole file.
[[nodiscard]] FixtureReply file_reply(const std::filesystem::path& file, bool ranges = true);

// A request as the download sees it: its target and its Range value ("" without one). The
// connection it came on is kept for tests that look at it, but not compared.
struct RangedRequest {
    std::string target;
    std::string range;
    int connection = 0;

    bool operator==(const RangedRequest& other) const { return target == other.target && range == other.range; }
};

// The fixture server with the given routes, this process's HTTPS routed through its proxy, a
// client, an empty working folder and a console that writes into memory (not a terminal).
class DownloadNetwork {
public:
    explicit DownloadNetwork(FixtureOptions options);
    DownloadNetwork(const DownloadNetwork&) = delete;
    DownloadNetwork& operator=(const DownloadNetwork&) = delete;
    ~DownloadNetwork();

    // The download stage for the storage host's `path`, with the given version text.
    [[nodiscard]] Result<std::filesystem::path> download(std::string_view path, std::string version = "2.5.0");

    // Everything the console has written so far.
    [[nodiscard]] std::string console_text();
    [[nodiscard]] std::vector<RangedRequest> requests() const;
    // Names of what the working folder holds.
    [[nodiscard]] std::vector<std::string> work_entries() const;

    HttpsFixture fixture;
    ScopedEnvironment environment;
    HttpClient client;
    TempDir work;

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_;
    StatusConsole console_;
};

// True when every line is a progress line of the non-terminal console ("  P%  D из T МБ").
[[nodiscard]] bool only_progress_lines(std::string_view text);

} // namespace corvane::test_support
