#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace corvane {

class HttpClient;

struct ProbedSize {
    std::uint64_t total;
    url::Url final_address;  // where the chunk requests go, after the probe's redirects
};

// Why the size probe learnt no total, with what it saw. The installer only needs to know that
// there is none; the reason and the detail are for a caller that shows them.
struct SizeProbeMiss {
    enum class Reason {
        fetch_failed,        // detail: the fetch's own failure text
        not_partial,         // detail: the status the server answered instead of 206, in decimal
        no_content_range,    // a 206 without a Content-Range field; detail empty
        no_usable_total,     // detail: the Content-Range value, which names no total
        total_out_of_range,  // detail: the total, in decimal, outside 1 byte to the size limit
    };

    Reason reason;
    std::string detail;
};

using SizeProbe = std::expected<ProbedSize, SizeProbeMiss>;

// Asks for byte 0 only and learns the file's total size from a 206 answer's Content-Range
// (content_range_total). No total when the fetch fails, the server ignores ranges, or the
// total is not between 1 byte and the installer size limit; the reasons are checked in the
// order of SizeProbeMiss::Reason. The probe's body is never read.
[[nodiscard]] SizeProbe probe_size(const HttpClient& client, std::string_view address);

} // namespace corvane
