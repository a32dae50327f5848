#pragma once

#include <chrono>
#include <cstdint>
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

struct HttpLimits {
    // TCP connect, proxy tunnel and TLS handshake of one connection.
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    // From sending a request until its response head has arrived, and again for each wait
    // for body data while the caller reads.
    std::chrono::milliseconds request = std::chrono::seconds(7200);
};

// Why reading a response body failed: the client's short English description, either
// "request or response body error" (the connection broke) or "error decoding response body"
// (one wait for data outlasted the request limit). The caller puts it into its own message.
struct BodyReadError {
    std::string description;
};

} // namespace corvane
