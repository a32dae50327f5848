/*
 * Runs the installer download against a local HTTPS fixture and exposes what happened for tests to
 * compare. A download goes out through the fixture's proxy settings into the working folder, while
 * console output collects in a memory stream; the request log, folder listing and console text are
 * then read back separately.
 */
#include "support/download_network.h"

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "install/build_list/build_entry.h"
#include "install/download/installer_download.h"
#include "test_paths.h"

namespace corvane::test_support {

std::string varied_bytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same bytes on each
        // run. The top byte is taken because the lowest one would repeat every 256 steps, hiding a
        // chunk misplaced by a multiple of 256.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

FixtureReply file_reply(const std::filesystem::path& file, bool ranges)
{
    FixtureReply reply;
    reply.file = file;
    reply.ranges = ranges ? RangeAnswer::as_asked : RangeAnswer::whole_file;
    return reply;
}

namespace {

std::FILE* memory_stream(char** buffer, std::size_t* size)
{
    std::FILE* stream = ::open_memstream(buffer, size);
    if (stream == nullptr)
        throw std::runtime_error("open_memstream failed");
    return stream;
}

} // namespace

// Members initialize in declaration order: the proxy environment is set before the client is
// created, and buffer_ and size_ are zeroed before open_memstream receives their addresses.
DownloadNetwork::DownloadNetwork(FixtureOptions options)
    : fixture(std::move(options)), environment(fixture.proxy_environment()), client(HttpClient::create().value()),
      out_(memory_stream(&buffer_, &size_)), console_(out_)
{
}

DownloadNetwork::~DownloadNetwork()
{
    // Closing flushes into buffer_ and may still reallocate it, so the free has to come second.
    std::fclose(out_);
    std::free(buffer_);
}

Result<std::filesystem::path> DownloadNetwork::download(std::string_view path, std::string version)
{
    const BuildEntry build {std::move(version), "https://" + std::string(test_paths::storage_host) + std::string(path),
                            "unused"};
    return InstallerDownload::run(console_, client, build, work.path());
}

std::string DownloadNetwork::console_text()
{
    // buffer_ and size_ are only current after a flush, and later writes may move the buffer,
    // hence the returned copy.
    std::fflush(out_);
    return std::string(buffer_, size_);
}

std::vector<RangedRequest> DownloadNetwork::requests() const
{
    std::vector<RangedRequest> seen;
    for (const LoggedRequest& request : fixture.requests()) {
        const std::vector<std::string> ranges = request.values("Range");
        seen.push_back({request.target, ranges.empty() ? "" : ranges.front(), request.connection});
    }
    return seen;
}

std::vector<std::string> DownloadNetwork::work_entries() const
{
    std::vector<std::string> names;
    // Iteration order is unspecified and subfolders aren't entered.
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        names.push_back(entry.path().filename().string());
    return names;
}

bool only_progress_lines(std::string_view text)
{
    static const std::regex line("  [0-9]+%  [0-9]+\\.[0-9] из [0-9]+\\.[0-9] МБ");
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // An unterminated last line fails, while empty text passes; "  50%  1.0 из 2.0 МБ" plus a
        // newline matches.
        if (end == std::string_view::npos || !std::regex_match(text.begin(), text.begin() + end, line))
            return false;
        text.remove_prefix(end + 1);
    }
    return true;
}

} // namespace corvane::test_support
