#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane {

// The numbers that decide how the installer file is downloaded.

// The smallest file, by Content-Range total, fetched in parallel chunks; a smaller one comes
// whole.
inline constexpr std::uint64_t parallel_threshold = 4194304;

// How many chunks, each on a thread and a connection of its own, a parallel download takes.
inline constexpr std::size_t chunk_count = 4;

// The largest installer file accepted, by declared length, by Content-Range total and by
// bytes actually received.
inline constexpr std::uint64_t installer_size_limit = 1073741824;

// How many times the whole-file download tries, and how long it waits between two tries.
inline constexpr int whole_file_attempts = 3;
inline constexpr std::chrono::seconds whole_file_retry_pause {2};

} // namespace corvane
