#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The small value types that the client's layers pass to one another: what a request asks
// for, the limits it runs under and why reading a body failed.
namespace corvane {

// A byte range of a file, both ends inclusive.
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
};

enum class CacheControl { normal, no_cache };

// The slowest a transfer may go: fewer than `bytes_per_second` for `time` on end is too slow.
struct SpeedFloor {
    std::uint32_t bytes_per_second;
    std::chrono::seconds time;
};

struct HttpLimits {
    // TCP connect, proxy tunnel and TLS handshake of one connection.
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    // From sending a request until its response head has arrived, and again for each wait
    // for body data while the caller reads.
    std::chrono::milliseconds request = std::chrono::seconds(7200);
    // Unset, the client waits as long as the limits above allow, as the installer does. A
    // transfer still running at the deadline is cut there and none starts after it; one
    // that stays below the floor for the floor's time is cut then.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
    std::optional<SpeedFloor> speed_floor = std::nullopt;
};

// Why reading a response body failed: the client's short English description, either
// "request or response body error" (the connection broke, or stayed below the speed floor)
// or "error decoding response body" (one wait for data outlasted the request limit or reached
// the deadline). The caller puts it into its own message.
struct BodyReadError {
    std::string description;
};

} // namespace corvane
