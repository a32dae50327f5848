#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/status_console.h"
#include "platform/url/url.h"

namespace corvane {

class HttpClient;

// One byte range of the file, both ends inclusive, fetched by one worker.
struct ChunkRange {
    std::uint64_t first;
    std::uint64_t last;
};

// The ranges for a file of `total` bytes: ceil(total / chunk_count) bytes each, the last one
// shorter.
[[nodiscard]] std::vector<ChunkRange> split_into_chunks(std::uint64_t total);

struct ParallelFailure {
    std::string text;  // what went wrong first; the installer shows it to no one
};

// Pre-sizes the file and fetches its chunks from `address` at the same time, one worker
// thread per chunk, each writing at its own offsets; the calling thread reports progress
// every 100 ms. There is no cancellation: the attempt ends when every worker has ended. A
// worker that cannot be started counts as a failed chunk, and so does an answer other than a
// 206 whose Content-Range names exactly the chunk's bytes and `total`. On failure the file is
// left for the caller to remove.
[[nodiscard]] std::expected<void, ParallelFailure> download_in_parallel(StatusConsole& console, const HttpClient& client,
                                                                        const url::Url& address, std::uint64_t total,
                                                                        const std::filesystem::path& file);

} // namespace corvane
