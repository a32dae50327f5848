#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/url/url.h"

namespace corvane {

class HttpClient;

struct ProbedSize {
    std::uint64_t total;
    url::Url final_address;  // where the chunk requests go, after the probe's redirects
};

// Asks for byte 0 only and learns the file's total size from a 206 answer's Content-Range.
// Nothing when the fetch fails, the server ignores ranges, or the total is not between
// 1 byte and the installer size limit. The probe's body is never read.
[[nodiscard]] std::optional<ProbedSize> probe_size(const HttpClient& client, std::string_view address);

} // namespace corvane
